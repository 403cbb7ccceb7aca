#include "inventory/nodessh.h"

#include <sys/stat.h>

#include <cstdlib>

namespace tarnfold {

namespace {

constexpr const char* clusterFilesystem = "/etc/pve";

std::string clusterFilesystemRoot() {
  const char* root = std::getenv("TARNFOLD_CLUSTER_FS");
  return root && *root ? root : clusterFilesystem;
}

bool isFile(const std::string& path) {
  struct stat file;
  return ::stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode);
}

}  // namespace

std::string nodeKnownHostsFile(const std::string& node) {
  return clusterFilesystemRoot() + "/nodes/" + node + "/ssh_known_hosts";
}

std::vector<std::string> sshToNode(const std::string& node, const std::string& address,
                                   int connectSeconds, const std::vector<std::string>& command) {
  std::vector<std::string> args = {
      "-e", "none", "-o", "BatchMode=yes", "-o", "HostKeyAlias=" + node};
  // Named only when it is there: ssh told to trust a file that does not
  // exist trusts nothing, and the system-wide file of an older cluster is
  // then the one that knows the node.
  const std::string knownHosts = nodeKnownHostsFile(node);
  if (isFile(knownHosts))
    args.insert(args.end(),
                {"-o", "UserKnownHostsFile=" + knownHosts, "-o", "GlobalKnownHostsFile=none"});
  args.insert(args.end(),
              {"-o", "ConnectTimeout=" + std::to_string(connectSeconds), "root@" + address, "--"});
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

}  // namespace tarnfold

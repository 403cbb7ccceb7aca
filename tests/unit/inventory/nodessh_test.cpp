// The ssh form that reaches another node: the platform's, with the node's own
// known-hosts file named only where the cluster file system has it.
#include "inventory/nodessh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/clusterfiles.h"

namespace tarnfold {
namespace {

using testing::ElementsAreArray;
using testkit::scopedClusterFiles;

TEST(sshToNode, NamesTheNodesKnownHostsFileOnlyWhereItExists) {
  struct {
    const char* Name;
    const char* FileOf;  // the node whose known-hosts file exists; "" none
    bool AsDirectory;    // the path is there, but as a directory
    bool Named;          // the two known-hosts options are given
  } cases[] = {
      {"TheNodesFile", "pve2", false, true},
      {"NoFileAsOnAnOlderCluster", "", false, false},
      {"OnlyAnotherNodesFile", "pve1", false, false},
      {"ADirectoryInItsPlace", "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    scopedClusterFiles files;
    if (*c.FileOf) files.addKnownHosts(c.FileOf);
    if (c.AsDirectory)
      std::filesystem::create_directories(files.root() + "/nodes/pve2/ssh_known_hosts");
    const std::string knownHosts = files.root() + "/nodes/pve2/ssh_known_hosts";
    EXPECT_EQ(nodeKnownHostsFile("pve2"), knownHosts);
    std::vector<std::string> expected = {
        "-e", "none", "-o", "BatchMode=yes", "-o", "HostKeyAlias=pve2"};
    if (c.Named)
      expected.insert(expected.end(), {"-o", "UserKnownHostsFile=" + knownHosts, "-o",
                                       "GlobalKnownHostsFile=none"});
    expected.insert(expected.end(),
                    {"-o", "ConnectTimeout=10", "root@10.10.10.12", "--", "pct", "unlock", "201"});
    EXPECT_THAT(sshToNode("pve2", "10.10.10.12", 10, {"pct", "unlock", "201"}),
                ElementsAreArray(expected));
  }
}

// Only the simulator's runs point the console elsewhere.
TEST(sshToNode, TheClusterFileSystemIsTheNodesOwnByDefault) {
  if (std::getenv("TARNFOLD_CLUSTER_FS") != nullptr) GTEST_SKIP() << "pointed elsewhere";
  EXPECT_EQ(nodeKnownHostsFile("pve2"), "/etc/pve/nodes/pve2/ssh_known_hosts");
}

}  // namespace
}  // namespace tarnfold

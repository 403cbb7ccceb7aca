// How the console reaches another node of the cluster with ssh: the way the
// platform itself does, so that it works where the cluster keeps each
// node's host key only in that node's own file of the cluster file system.
#pragma once

#include <string>
#include <vector>

namespace tarnfold {

// The node's own known-hosts file: NODE's ssh_known_hosts under the cluster
// file system's nodes directory (/etc/pve unless TARNFOLD_CLUSTER_FS names
// another place, which only the simulator's runs do).
std::string nodeKnownHostsFile(const std::string& node);

// The arguments of `ssh` that run `command` as root on `node`, reached at
// `address`: batch mode (no prompt), no escape character, the host key
// looked up under the node's name, in the node's own file when that exists
// (older clusters keep every key in one merged file instead), a connection
// time limit of `connectSeconds`, and "--" before the remote command.
std::vector<std::string> sshToNode(const std::string& node, const std::string& address,
                                   int connectSeconds, const std::vector<std::string>& command);

}  // namespace tarnfold

// A private stand-in for the cluster file system (/etc/pve on a node) for
// one test: the console is pointed at a fresh directory, in which the test
// puts the nodes' own files it needs, and the directory goes with the scope.
#pragma once

#include <string>

namespace tarnfold::testkit {

class scopedClusterFiles {
 public:
  scopedClusterFiles();
  ~scopedClusterFiles();
  scopedClusterFiles(const scopedClusterFiles&) = delete;
  scopedClusterFiles& operator=(const scopedClusterFiles&) = delete;

  const std::string& root() const { return root_; }
  // Writes NODE's ssh_known_hosts under nodes/NODE.
  void addKnownHosts(const std::string& node) const;

 private:
  std::string root_;
  std::string saved_;
  bool hadSaved_ = false;
};

}  // namespace tarnfold::testkit

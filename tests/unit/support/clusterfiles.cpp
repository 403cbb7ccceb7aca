/*
 * Points TARNFOLD_CLUSTER_FS at a new directory while the object lives, then restores the variable
 * and removes the directory.
 */
#include "support/clusterfiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace tarnfold::testkit {

namespace fs = std::filesystem;

namespace {
constexpr const char* variable = "TARNFOLD_CLUSTER_FS";
}

scopedClusterFiles::scopedClusterFiles() {
  std::string pattern = (fs::temp_directory_path() / "clusterfs-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  root_ = pattern;
  // The value is copied before setenv can invalidate the pointer, and the flag tells a variable
  // set to empty from one not set.
  if (const char* previous = ::getenv(variable)) {
    saved_ = previous;
    hadSaved_ = true;
  }
  ::setenv(variable, root_.c_str(), 1);
}

scopedClusterFiles::~scopedClusterFiles() {
  if (hadSaved_)
    ::setenv(variable, saved_.c_str(), 1);
  else
    ::unsetenv(variable);
  // With the error_code a failed removal does not throw out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void scopedClusterFiles::addKnownHosts(const std::string& node) const {
  const fs::path dir = fs::path(root_) / "nodes" / node;
  fs::create_directories(dir);
  std::ofstream(dir / "ssh_known_hosts") << node << " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAItest\n";
}

}  // namespace tarnfold::testkit

// The state directory of one simulated cluster: state.json (the cluster),
// calls.log (every tool call, one JSON array of strings a line), lock (the
// flock that serialises calls) and sequence (the number of calls so far,
// kept apart so that a read need not rewrite a large state file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model.h"
#include "result.h"

namespace sim {

// Names the environment variable that every tool reads.
inline constexpr const char* stateDirVariable = "TARNFOLD_SIM_DIR";

// Where the state directory keeps the files of the cluster file system
// (/etc/pve on a node) that clients check for themselves: DIR/pve.
inline std::string clusterFilesRoot(const std::string& stateDirPath) {
  return stateDirPath + "/pve";
}

class stateDir {
 public:
  explicit stateDir(std::string path) : path_(std::move(path)) {}
  stateDir(const stateDir&) = delete;
  stateDir& operator=(const stateDir&) = delete;
  ~stateDir();

  const std::string& path() const { return path_; }

  // Appends one line; done before the lock is taken, so a call that hangs
  // or waits for the lock is on record. One write keeps lines whole.
  attempt appendCall(const std::vector<std::string>& argv);

  // Exclusive lock on DIR/lock; released by unlock(), by the destructor or by
  // the process's death.
  attempt lock();
  void unlock();

  result<clusterState> load();
  // Writes a temporary file and renames it over state.json.
  attempt save(const clusterState& cluster);
  // Counts this call and returns its number (1 for the first); under the lock.
  uint64_t nextSequence();

  attempt clearCalls();

 private:
  std::string file(const char* name) const { return path_ + "/" + name; }

  std::string path_;
  int lockFd_ = -1;
};

// Creates DIR (and missing parents) and writes a fresh cluster into it.
attempt initStateDir(const std::string& path, const clusterState& cluster);

}  // namespace sim

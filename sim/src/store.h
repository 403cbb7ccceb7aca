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
inline constexpr const char* kStateDirVariable = "TARNFOLD_SIM_DIR";

class StateDir {
 public:
  explicit StateDir(std::string path) : path_(std::move(path)) {}
  StateDir(const StateDir&) = delete;
  StateDir& operator=(const StateDir&) = delete;
  ~StateDir();

  const std::string& path() const { return path_; }

  // Appends one line; done before the lock is taken, so a call that hangs
  // or waits for the lock is on record. One write keeps lines whole.
  Status appendCall(const std::vector<std::string>& argv);

  // Exclusive lock on DIR/lock; released by unlock(), by the destructor or by
  // the process's death.
  Status lock();
  void unlock();

  Result<Cluster> load();
  // Writes a temporary file and renames it over state.json.
  Status save(const Cluster& cluster);
  // Counts this call and returns its number (1 for the first); under the lock.
  uint64_t nextSequence();

  Status clearCalls();

 private:
  std::string file(const char* name) const { return path_ + "/" + name; }

  std::string path_;
  int lockFd_ = -1;
};

// Creates DIR (and missing parents) and writes a fresh cluster into it.
Status initStateDir(const std::string& path, const Cluster& cluster);

}  // namespace sim

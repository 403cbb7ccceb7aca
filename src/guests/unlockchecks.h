// What decides whether a guest's lock may be removed: a task of the guest
// that still runs holds its lock for a reason, and some locks mark an
// operation left half-done, which the admin must look at first.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "inventory/guest.h"

namespace tarnfold {

struct runningTask {
  std::string UPID;
  std::string Type;     // vzdump, qmigrate, ...
  double StartTime = 0;  // seconds since the epoch; 0 when not given
};

// The newest task of `g` in its node's list of running tasks; nothing when
// none runs.
result<std::optional<runningTask>> runningTaskOf(const guest& g);

// One line naming the task: its type, its UPID and when it started.
std::string describeTask(const runningTask& t);

// What the lock means and what to check before removing it, for the locks
// that mark an operation left half-done; empty for the others.
std::string halfDoneLockNote(const guest& g, const std::string& lock);

}  // namespace tarnfold

// The requests and tasks the program is watching at this moment (waiting for,
// following, or collecting in a bulk run), so that an end by a signal can log
// each of them as left running, in the words every other way of leaving one
// uses. An entry is named by its UPID once that is known, before that by its
// request's command line. It goes when its outcome has been logged (settled)
// or its handle goes.
#pragma once

#include <string>

namespace tarnfold {

class watchedTask {
 public:
  watchedTask() = default;
  explicit watchedTask(std::string name);
  watchedTask(watchedTask&& o) noexcept;
  watchedTask& operator=(watchedTask&& o) noexcept;
  watchedTask(const watchedTask&) = delete;
  watchedTask& operator=(const watchedTask&) = delete;
  ~watchedTask();

  // The UPID, once it is known. Const: the entry lives in the list, not in
  // the handle, and a read-only view of a request may learn its task.
  void rename(std::string name) const;
  // The outcome has been logged; nothing is left to say about it.
  void settle() const;

 private:
  long id_ = 0;
};

// Settles every entry of that name (a UPID whose end or abandonment has just
// been logged).
void settleWatched(const std::string& name);

// The one spelling of the event for a request or task given up while it may
// still run: "task: NAME still running, no longer followed", NAME being its
// UPID or, before that is known, its request's command line.
void logLeftRunning(const std::string& name);

// Logs "task: NAME still running, no longer followed" once for each name
// still watched, in the order they were first watched, and settles them.
void logWatchesLeftRunning();

}  // namespace tarnfold

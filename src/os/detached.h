// Children that must outlive every wait of the program: a request that starts
// a cluster task runs the task inside it on a real node, so ending the request
// ends the task. Such a child gets a session of its own (no controlling
// terminal: neither Ctrl-C nor a hangup of the program's terminal reaches it),
// standard input from /dev/null, and standard output and error in files of
// the run's temporary directory, never pipes, so that nothing breaks under it
// when the program stops reading or ends. It has no deadline and is never
// signalled: the program only observes it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "os/process.h"

namespace tarnfold {

class detachedChild {
 public:
  detachedChild() = default;
  detachedChild(detachedChild&& o) noexcept;
  detachedChild& operator=(detachedChild&& o) noexcept;
  detachedChild(const detachedChild&) = delete;
  detachedChild& operator=(const detachedChild&) = delete;
  // A child still running is handed to the list of unfinished children
  // (reapUnfinished); its files are unlinked, which it does not notice.
  ~detachedChild();

  explicit operator bool() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The raw wait status once the child has ended; never blocks.
  std::optional<int> tryWait();
  bool ended() { return tryWait().has_value(); }
  // Waits until the child has ended or `deadline` has passed; an interrupt
  // signal does not end the wait. SIGTERM and SIGHUP end the program here
  // as at every wait (os/termination.h), although the child is not signalled.
  std::optional<int> waitUntil(std::chrono::steady_clock::time_point deadline);
  // Readable once the child has ended (a pidfd), for a poll() that also
  // waits for other things; -1 where the kernel offers none, and then the
  // caller looks with tryWait at short intervals.
  int endFd() const { return endFd_.get(); }

  // What the child has written to standard output so far, from byte
  // `offset` on (at most `limit` bytes of it), how much it has written, and
  // all of its standard error.
  std::string stdoutFrom(size_t offset, size_t limit = SIZE_MAX) const;
  size_t stdoutSize() const;
  std::string stderrText() const;
  // Whether a write to the output files may have failed: their file system
  // has next to no room left (a write that met a full disk is not seen in
  // the file), or it cannot be asked.
  bool outputMayBeCut() const;

 private:
  friend result<detachedChild> startDetached(const std::string&, const std::vector<std::string>&);
  void adoptIfRunning();
  void letGo();
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  uniqueFd endFd_;
  std::string stdoutPath_, stderrPath_;
};

// Starts `name` (looked up on PATH) with `args` as described above, its
// output files in the run's temporary directory. A start failure has the
// text a runner command would give.
result<detachedChild> startDetached(const std::string& name, const std::vector<std::string>& args);

// Reaps, without blocking, the children whose handles were dropped while
// they ran, and returns how many of them are still running.
int reapUnfinished();

// How many of the program's detached children still run, those whose
// handles are held included (the program is ending without unwinding them,
// on a signal); the held ones are looked at without being reaped.
int detachedStillRunning();

}  // namespace tarnfold

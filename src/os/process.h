// Owning handles for descriptors and child processes, and the one place where
// children are started. Every descriptor the program opens is close-on-exec;
// a child receives exactly the descriptors named in its spawnSpec, with
// default signal dispositions and an empty signal mask.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tarnfold {

// A descriptor that closes itself. close() is never retried.
class uniqueFd {
 public:
  uniqueFd() = default;
  explicit uniqueFd(int fd) : fd_(fd) {}
  uniqueFd(uniqueFd&& o) noexcept : fd_(o.release()) {}
  uniqueFd& operator=(uniqueFd&& o) noexcept;
  uniqueFd(const uniqueFd&) = delete;
  uniqueFd& operator=(const uniqueFd&) = delete;
  ~uniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct pipePair {
  uniqueFd Read;
  uniqueFd Write;
};

// pipe2(O_CLOEXEC); empty on failure.
std::optional<pipePair> makePipe();

// What a child gets. A descriptor of -1 means "inherit the program's own"
// for 0, 1 and 2, and "none" for 3.
struct spawnSpec {
  std::string Path;               // executable to run, as found by lookPath
  std::vector<std::string> Argv;  // Argv[0] included
  bool NullStdin = false;         // standard input from /dev/null
  int Stdin = -1;
  int Stdout = -1;
  int Stderr = -1;
  int Fd3 = -1;  // becomes descriptor 3 of the child
  // A session of its own: no controlling terminal, so neither Ctrl-C nor a
  // hangup of the program's terminal reaches the child, and the program does
  // not end it when it ends on SIGHUP or SIGTERM (os/termination.h). For a
  // request that starts a cluster task, which belongs to the cluster once
  // sent; every other child is ended with the program.
  bool NewSession = false;
};

// A started child. Destroying a child that was never waited for kills it with
// SIGKILL and reaps it, so no path leaves a zombie or a runaway process.
class childProcess {
 public:
  childProcess() = default;
  explicit childProcess(pid_t pid) : pid_(pid) {}
  childProcess(childProcess&& o) noexcept : pid_(o.pid_), reaped_(o.reaped_), status_(o.status_) {
    o.pid_ = -1;
  }
  childProcess& operator=(childProcess&&) = delete;
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;
  ~childProcess();

  pid_t pid() const { return pid_; }
  // Blocks until the child has ended (EINTR retried); returns the raw wait status.
  int wait();
  // Non-blocking check; the wait status once ended.
  std::optional<int> tryWait();
  // Waits until the child has ended or `deadline` has passed; empty when it
  // is still running at the deadline.
  std::optional<int> waitUntil(std::chrono::steady_clock::time_point deadline);
  void kill();  // SIGKILL; the child must still be waited for
  // Gives up the child without ending it, for a child that must outlive its
  // handle; the caller becomes responsible for reaping the returned pid.
  pid_t release();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Starts a child. On failure returns the start failure ("exec: "name": ..."),
// never a half-started process.
result<childProcess> spawnChild(const spawnSpec& launch);

// The system's description of an errno value in lower case ("no such file or
// directory"), independent of the locale.
std::string systemErrorText(int errnum);

// The failure text of a raw wait status: empty for exit 0, "exit status N",
// or "signal: killed" and the like.
std::string waitStatusText(int waitStatus);

}  // namespace tarnfold

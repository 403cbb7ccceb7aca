#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/poll.h"
#include "os/termination.h"

extern char** environ;

namespace tarnfold {

namespace {

// waitpid can only fail for a child we own when someone else reaped it (for
// example SIGCHLD set to SIG_IGN). Its real ending is then unknowable; report
// it as a failure rather than as success.
constexpr int lostWaitStatus = 255 << 8;

std::string lowerASCII(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

struct fileActions {
  posix_spawn_file_actions_t Actions;
  bool Ready = false;
  ~fileActions() {
    if (Ready) posix_spawn_file_actions_destroy(&Actions);
  }
};

struct spawnAttributes {
  posix_spawnattr_t Attributes;
  bool Ready = false;
  ~spawnAttributes() {
    if (Ready) posix_spawnattr_destroy(&Attributes);
  }
};

// Reaps `pid` (blocking unless `flags` has WNOHANG) and takes it off the
// termination handler's list in one step: with the ending signals held off,
// the handler can never signal a pid that has been reaped and reused.
pid_t reapTracked(pid_t pid, int* status, int flags) {
  sigset_t hold, before;
  termination::holdEndingSignals(hold);
  ::sigprocmask(SIG_BLOCK, &hold, &before);
  pid_t r;
  do {
    r = ::waitpid(pid, status, flags);
  } while (r < 0 && errno == EINTR);
  if (r != 0) termination::untrack(pid);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return r;
}

}  // namespace

uniqueFd& uniqueFd::operator=(uniqueFd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

void uniqueFd::reset(int fd) {
  // close() is not retried: on Linux the descriptor is gone even when it
  // reports EINTR, and a retry could close a descriptor another thread opened.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

std::optional<pipePair> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return pipePair{uniqueFd(fds[0]), uniqueFd(fds[1])};
}

childProcess::~childProcess() {
  if (pid_ > 0 && !reaped_) {
    kill();
    wait();
  }
}

int childProcess::wait() {
  if (pid_ <= 0 || reaped_) return status_;
  // Waiting without reaping lets a hang-up interrupt the wait (the handler
  // has signalled the child by then) while the pid stays ours.
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) break;
    termination::checkpoint();
  }
  int status = 0;
  pid_t r = reapTracked(pid_, &status, 0);
  reaped_ = true;
  status_ = r == pid_ ? status : lostWaitStatus;
  termination::checkpoint();
  return status_;
}

std::optional<int> childProcess::tryWait() {
  if (pid_ <= 0 || reaped_) return status_;
  int status = 0;
  pid_t r = reapTracked(pid_, &status, WNOHANG);
  if (r == 0) return std::nullopt;
  reaped_ = true;
  status_ = r == pid_ ? status : lostWaitStatus;
  termination::checkpoint();
  return status_;
}

std::optional<int> childProcess::waitUntil(std::chrono::steady_clock::time_point deadline) {
  using clock = std::chrono::steady_clock;
  if (auto status = tryWait()) return status;
  // A pidfd becomes readable when the child ends, so the wait is exact. The
  // pid cannot be reused meanwhile: the child is ours and not yet reaped.
  // Called through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage.
  uniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (clock::now() >= deadline) return tryWait();
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      // Falls back to looking at intervals, below.
      if (pollUntil({&p, 1}, deadline) == pollEnd::failed) pidfd.reset();
    } else {
      // Kernels or sandboxes without pidfd_open: look again at growing
      // intervals, bounded by the deadline.
      pollUntil({}, std::min(deadline, clock::now() + pause));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    if (auto status = tryWait()) return status;
  }
}

pid_t childProcess::release() {
  pid_t pid = reaped_ ? -1 : pid_;
  pid_ = -1;
  return pid;
}

void childProcess::kill() {
  // Safe while the child is not reaped: its pid cannot belong to anyone else.
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

std::string systemErrorText(int errnum) {
  // strerror() follows the locale; the texts shown and logged must not.
  const char* d = ::strerrordesc_np(errnum);
  if (d == nullptr) return "error " + std::to_string(errnum);
  return lowerASCII(d);
}

result<childProcess> spawnChild(const spawnSpec& launch) {
  auto failWith = [&](const std::string& why) {
    return fail("exec: \"" + launch.Path + "\": " + why);
  };
  // Nothing new starts once the program has been told to end.
  termination::checkpoint();
  if (launch.Path.empty()) return failWith("no executable named");
  if (launch.Argv.empty()) return failWith("empty argument vector");

  struct placement {
    int Source;
    int Target;
  };
  const placement wanted[] = {
      {launch.Stdin, 0}, {launch.Stdout, 1}, {launch.Stderr, 2}, {launch.Fd3, 3}};

  // A source among 0..3 is moved out of the way first. It might be the
  // target of another placement (and be overwritten before it is copied), or
  // its own target, where dup2 is a no-op that leaves close-on-exec set and
  // the child would not get it. The copies are close-on-exec, so they vanish
  // from the child once they have been duplicated onto 0..3.
  std::vector<uniqueFd> moved;
  placement actual[4];
  for (int i = 0; i < 4; ++i) {
    actual[i] = wanted[i];
    if (wanted[i].Source >= 0 && wanted[i].Source <= 3) {
      int high = ::fcntl(wanted[i].Source, F_DUPFD_CLOEXEC, 4);
      if (high < 0) return failWith(systemErrorText(errno));
      moved.emplace_back(high);
      actual[i].Source = high;
    }
  }

  fileActions fa;
  int errorNumber = posix_spawn_file_actions_init(&fa.Actions);
  if (errorNumber != 0) return failWith(systemErrorText(errorNumber));
  fa.Ready = true;
  if (launch.Stdin < 0 && launch.NullStdin) {
    errorNumber = posix_spawn_file_actions_addopen(&fa.Actions, 0, "/dev/null", O_RDONLY, 0);
    if (errorNumber != 0) return failWith(systemErrorText(errorNumber));
  }
  for (const placement& p : actual) {
    if (p.Source < 0) continue;
    errorNumber = posix_spawn_file_actions_adddup2(&fa.Actions, p.Source, p.Target);
    if (errorNumber != 0) return failWith(systemErrorText(errorNumber));
  }
  // Every descriptor of the program is close-on-exec already; this also
  // covers one opened by a library that forgot the flag.
  errorNumber = posix_spawn_file_actions_addclosefrom_np(&fa.Actions, launch.Fd3 >= 0 ? 4 : 3);
  if (errorNumber != 0) return failWith(systemErrorText(errorNumber));

  // Ignored signals and the blocked mask survive exec; the program catches
  // SIGINT and may ignore SIGPIPE, and no child should start that way.
  spawnAttributes sa;
  errorNumber = posix_spawnattr_init(&sa.Attributes);
  if (errorNumber != 0) return failWith(systemErrorText(errorNumber));
  sa.Ready = true;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  errorNumber = posix_spawnattr_setsigdefault(&sa.Attributes, &all);
  if (errorNumber == 0) errorNumber = posix_spawnattr_setsigmask(&sa.Attributes, &none);
  if (errorNumber == 0) {
    int flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (launch.NewSession) flags |= POSIX_SPAWN_SETSID;
    errorNumber = posix_spawnattr_setflags(&sa.Attributes, static_cast<short>(flags));
  }
  if (errorNumber != 0) return failWith(systemErrorText(errorNumber));

  std::vector<char*> argv;
  argv.reserve(launch.Argv.size() + 1);
  for (const std::string& a : launch.Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  errorNumber =
      ::posix_spawn(&pid, launch.Path.c_str(), &fa.Actions, &sa.Attributes, argv.data(), environ);
  if (errorNumber != 0) return failWith(systemErrorText(errorNumber));
  if (!launch.NewSession) {
    termination::track(pid);
    // A signal that came between the spawn and the tracking found nothing
    // to end; the child is ended here instead.
    childProcess child(pid);
    termination::checkpoint();
    return child;
  }
  return childProcess(pid);
}

std::string waitStatusText(int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    int code = WEXITSTATUS(waitStatus);
    return code == 0 ? std::string() : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(waitStatus)) {
    int signalNumber = WTERMSIG(waitStatus);
    // sigdescr_np is the untranslated description; strsignal would follow
    // the locale. Real-time signals have none.
    const char* d = ::sigdescr_np(signalNumber);
    return "signal: " + (d != nullptr ? lowerASCII(d) : "signal " + std::to_string(signalNumber));
  }
  return "unknown wait status " + std::to_string(waitStatus);
}

}  // namespace tarnfold

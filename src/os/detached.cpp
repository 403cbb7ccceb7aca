#include "os/detached.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "os/poll.h"
#include "os/runner.h"
#include "os/session.h"
#include "os/termination.h"

namespace tarnfold {

namespace {

// Same meaning as in process.cpp: someone else reaped the child, so its real
// ending is unknowable and must not read as success.
constexpr int lostWaitStatus = 255 << 8;

// Children whose handles went while they ran. They are reaped by pid, never
// with waitpid(-1), which could steal the ending of a runner child.
std::vector<pid_t>& unfinished() {
  static std::vector<pid_t> pids;
  return pids;
}

// Children whose handles are held: counted, never reaped, by
// detachedStillRunning.
std::vector<pid_t>& held() {
  static std::vector<pid_t> pids;
  return pids;
}

void release(pid_t pid) {
  auto& pids = held();
  pids.erase(std::remove(pids.begin(), pids.end(), pid), pids.end());
}

// 0: still running; otherwise the pid was reaped (or lost).
bool reapedNow(pid_t pid, int& status) {
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  if (r != pid) status = lostWaitStatus;
  return true;
}

uniqueFd createOutputFile(const std::string& path) {
  return uniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
}

std::string readFileFrom(const std::string& path, size_t offset, size_t limit) {
  std::string out;
  uniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return out;
  char chunk[65536];
  off_t at = static_cast<off_t>(offset);
  while (out.size() < limit) {
    ssize_t n = ::pread(fd.get(), chunk, std::min(sizeof chunk, limit - out.size()), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

}  // namespace

detachedChild::detachedChild(detachedChild&& o) noexcept
    : pid_(o.pid_),
      reaped_(o.reaped_),
      status_(o.status_),
      endFd_(std::move(o.endFd_)),
      stdoutPath_(std::move(o.stdoutPath_)),
      stderrPath_(std::move(o.stderrPath_)) {
  o.pid_ = -1;
  o.stdoutPath_.clear();
  o.stderrPath_.clear();
}

detachedChild& detachedChild::operator=(detachedChild&& o) noexcept {
  if (this == &o) return *this;
  letGo();
  pid_ = o.pid_;
  reaped_ = o.reaped_;
  status_ = o.status_;
  endFd_ = std::move(o.endFd_);
  stdoutPath_ = std::move(o.stdoutPath_);
  stderrPath_ = std::move(o.stderrPath_);
  o.pid_ = -1;
  o.stdoutPath_.clear();
  o.stderrPath_.clear();
  return *this;
}

detachedChild::~detachedChild() { letGo(); }

void detachedChild::letGo() {
  adoptIfRunning();
  // The child keeps writing into the unlinked files if it still runs; the
  // space is freed when it ends.
  if (!stdoutPath_.empty()) ::unlink(stdoutPath_.c_str());
  if (!stderrPath_.empty()) ::unlink(stderrPath_.c_str());
  stdoutPath_.clear();
  stderrPath_.clear();
}

void detachedChild::adoptIfRunning() {
  if (pid_ > 0 && !tryWait()) unfinished().push_back(pid_);
  if (pid_ > 0) release(pid_);
  pid_ = -1;
}

std::optional<int> detachedChild::tryWait() {
  if (pid_ <= 0) return std::nullopt;
  if (reaped_) return status_;
  int status = 0;
  if (!reapedNow(pid_, status)) return std::nullopt;
  reaped_ = true;
  status_ = status;
  endFd_.reset();
  release(pid_);
  return status_;
}

std::optional<int> detachedChild::waitUntil(std::chrono::steady_clock::time_point deadline) {
  using clock = std::chrono::steady_clock;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (auto status = tryWait()) return status;
    if (clock::now() >= deadline) return std::nullopt;
    // The child is never signalled, so a SIGTERM or SIGHUP would not end
    // this wait (up to a task's whole wait) unless the hang-up pipe is
    // watched beside it.
    pollfd fds[2];
    size_t n = 0;
    if (termination::wakeFd() >= 0) fds[n++] = {termination::wakeFd(), POLLIN, 0};
    if (endFd_) {
      fds[n++] = {endFd_.get(), POLLIN, 0};
      // A poll that fails cannot wait for the end; looking as below can.
      if (pollUntil({fds, n}, deadline) == pollEnd::failed) endFd_.reset();
    } else {
      // Without an end descriptor: look again at growing intervals.
      pollUntil({fds, n}, std::min(deadline, clock::now() + pause));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    termination::checkpoint();
  }
}

std::string detachedChild::stdoutFrom(size_t offset, size_t limit) const {
  return readFileFrom(stdoutPath_, offset, limit);
}

size_t detachedChild::stdoutSize() const {
  struct stat file;
  if (stdoutPath_.empty() || ::stat(stdoutPath_.c_str(), &file) != 0) return 0;
  return static_cast<size_t>(file.st_size);
}

bool detachedChild::outputMayBeCut() const {
  // More than the longest line a request writes at once, so that room left
  // over means the last write had room too.
  constexpr unsigned long long roomNeeded = 64 * 1024;
  struct statvfs fs {};
  if (stdoutPath_.empty() || ::statvfs(stdoutPath_.c_str(), &fs) != 0) return true;
  return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < roomNeeded;
}

std::string detachedChild::stderrText() const { return readFileFrom(stderrPath_, 0, SIZE_MAX); }

result<detachedChild> startDetached(const std::string& name, const std::vector<std::string>& args) {
  reapUnfinished();
  auto path = lookPath(name);
  if (!path) return fail(notOnPathText(name));
  // A number per start names the files; O_EXCL refuses anything already
  // there (another program's files cannot be in this private directory, but
  // a left-over of our own must not be appended to).
  static unsigned long sequence = 0;
  detachedChild d;
  uniqueFd out, errorOutput;
  for (int attempt = 0; attempt < 100 && !(out && errorOutput); ++attempt) {
    const std::string base = temporaryDirectory + "/request-" + std::to_string(++sequence);
    out = createOutputFile(base + ".out");
    if (!out) continue;
    errorOutput = createOutputFile(base + ".err");
    if (!errorOutput) {
      out.reset();
      ::unlink((base + ".out").c_str());
      continue;
    }
    d.stdoutPath_ = base + ".out";
    d.stderrPath_ = base + ".err";
  }
  if (!out || !errorOutput)
    return fail("creating the request's output files: " + systemErrorText(errno));

  spawnSpec launch;
  launch.Path = *path;
  launch.Argv.reserve(args.size() + 1);
  launch.Argv.push_back(name);
  launch.Argv.insert(launch.Argv.end(), args.begin(), args.end());
  launch.NullStdin = true;
  launch.Stdout = out.get();
  launch.Stderr = errorOutput.get();
  launch.NewSession = true;
  result<childProcess> child = spawnChild(launch);
  if (!child) return child.error();
  d.pid_ = child->release();
  held().push_back(d.pid_);
  // pidfd_open through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage.
  d.endFd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, d.pid_, 0)));
  return d;
}

int reapUnfinished() {
  auto& pids = unfinished();
  int status = 0;
  pids.erase(
      std::remove_if(pids.begin(), pids.end(), [&](pid_t pid) { return reapedNow(pid, status); }),
      pids.end());
  return static_cast<int>(pids.size());
}

}  // namespace tarnfold

namespace tarnfold {

int detachedStillRunning() {
  int running = reapUnfinished();
  for (pid_t pid : held()) {
    // Looked at without reaping: the handle's own wait must still find it.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == 0)
      ++running;
  }
  return running;
}

}  // namespace tarnfold

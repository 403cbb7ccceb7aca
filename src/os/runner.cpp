#include "os/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "os/process.h"
#include "os/termination.h"

namespace tarnfold {

namespace {

using clock = std::chrono::steady_clock;

// The standard error a failure carries is shown in a message box and written
// to the action log. A single argument to whiptail may not exceed 128 KiB
// (the kernel's MAX_ARG_STRLEN), so a runaway standard error keeps its first
// and last 32 KiB: the start says what was attempted, the end why it failed.
constexpr size_t stderrHeadBytes = 32 * 1024;
constexpr size_t stderrTailBytes = 32 * 1024;

constexpr size_t readChunk = 64 * 1024;

// Anonymous pages that an unbounded capture reads into. Growing moves the
// pages instead of copying them (mremap), and nothing is filled in advance,
// so every byte of the output is written once by read() and copied once, into
// the text handed back; a string grown by doubling copied and zero-filled the
// whole output again at every step and kept up to twice its size.
class pageBuffer {
  // A large output is first touched in huge pages where the system allows
  // them: one fault per 2 MiB instead of one per 4 KiB, and faults were most
  // of the cost of a large capture.
  static constexpr size_t hugeFrom = 4 * 1024 * 1024;
  static constexpr std::uintptr_t pageSize = 4096;

 public:
  pageBuffer() = default;
  pageBuffer(const pageBuffer&) = delete;
  pageBuffer& operator=(const pageBuffer&) = delete;
  ~pageBuffer() {
    if (base_ != nullptr) ::munmap(base_, capacity_);
  }

  // Room for at least `room` more bytes after the `used` ones.
  bool makeRoom(size_t used, size_t room) {
    if (capacity_ - used >= room) return true;
    size_t want = std::max(capacity_ * 2, used + room);
    void* p = base_ == nullptr ? ::mmap(nullptr, want, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                               : ::mremap(base_, capacity_, want, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    base_ = static_cast<char*>(p);
    capacity_ = want;
    if (capacity_ >= hugeFrom) ::madvise(base_, capacity_, MADV_HUGEPAGE);
    return true;
  }

  char* data() const { return base_; }
  size_t capacity() const { return capacity_; }

  // Copies the first `used` bytes into a text of exactly that size, handing
  // each copied piece back to the system at once, so that the output is held
  // about once, not twice, while it moves.
  std::string take(size_t used) {
    std::string text;
    text.reserve(used);
    if (used >= hugeFrom) {
      // The text's buffer too (a hint about the whole pages inside memory
      // this text owns; the allocator gives them back as usual).
      const auto begin =
          (reinterpret_cast<std::uintptr_t>(text.data()) + pageSize - 1) & ~(pageSize - 1);
      const auto end = (reinterpret_cast<std::uintptr_t>(text.data()) + used) & ~(pageSize - 1);
      if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    // Small pieces keep the overlap small: at most one piece is held twice.
    // (A piece of a huge page goes back by splitting it; measured, that
    // costs no more than giving back whole huge pages.)
    constexpr size_t piece = 256 * 1024;  // a multiple of the page size
    for (size_t at = 0; at < used; at += piece) {
      const size_t n = std::min(piece, used - at);
      text.append(base_ + at, n);
      if (n == piece) ::madvise(base_ + at, piece, MADV_DONTNEED);
    }
    if (base_ != nullptr) ::munmap(base_, capacity_);
    base_ = nullptr;
    capacity_ = 0;
    return text;
  }

 private:
  char* base_ = nullptr;
  size_t capacity_ = 0;
};

// Collects what one pipe delivers: everything (unbounded) into pages that
// grow without copying, or a head and a tail of it (bounded).
class outputSink {
 public:
  outputSink() = default;
  outputSink(size_t head, size_t tail) : bounded_(true), head_(head), tail_(tail) {}

  // One read(); its result as read() gives it.
  ssize_t readFrom(int fd) {
    if (!bounded_) {
      if (!pages_.makeRoom(used_, readChunk)) {
        errno = ENOMEM;
        return -1;
      }
      ssize_t n = ::read(fd, pages_.data() + used_, pages_.capacity() - used_);
      if (n > 0) used_ += static_cast<size_t>(n);
      return n;
    }
    char buf[readChunk];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) keep(buf, static_cast<size_t>(n));
    return n;
  }

  std::string take() {
    if (!bounded_) {
      std::string text = pages_.take(used_);
      used_ = 0;
      return text;
    }
    trimTail(tail_);
    if (dropped_ == 0) return data_ + tailData_;
    return data_ + "\n[... " + std::to_string(dropped_) + " bytes left out ...]\n" + tailData_;
  }

 private:
  void keep(const char* p, size_t n) {
    size_t toHead = std::min(n, head_ - data_.size());
    data_.append(p, toHead);
    tailData_.append(p + toHead, n - toHead);
    // Trimming only once the tail holds twice its share keeps the cost O(1)
    // per byte.
    if (tailData_.size() > 2 * tail_) trimTail(tail_);
  }

  void trimTail(size_t keepBytes) {
    if (tailData_.size() <= keepBytes) return;
    size_t excess = tailData_.size() - keepBytes;
    tailData_.erase(0, excess);
    dropped_ += excess;
  }

  bool bounded_ = false;
  size_t head_ = 0;
  size_t tail_ = 0;
  pageBuffer pages_;  // unbounded: everything
  size_t used_ = 0;
  std::string data_;  // bounded: the head
  std::string tailData_;
  size_t dropped_ = 0;
};

struct stream {
  uniqueFd Fd;
  outputSink* Sink;
};

enum class readEnd { endOfFile, deadline, failed };

// Reads every stream until end of file on all of them or the deadline.
readEnd readAll(std::vector<stream>& streams, clock::time_point deadline) {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    for (const stream& s : streams) {
      if (s.Fd) fds.push_back({s.Fd.get(), POLLIN, 0});
    }
    if (fds.empty()) return readEnd::endOfFile;
    auto left = deadline - clock::now();
    if (left <= clock::duration::zero()) return readEnd::deadline;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(ms, INT_MAX)));
    if (n < 0) {
      if (errno == EINTR) {
        termination::checkpoint();
        continue;
      }
      return readEnd::failed;
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      for (stream& s : streams) {
        if (s.Fd.get() != p.fd) continue;
        ssize_t r = s.Sink->readFrom(p.fd);
        if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) s.Fd.reset();
      }
    }
  }
}

struct captured {
  failure StartFailure;
  failure ReadFailure;  // poll itself failed; the child has been killed
  int WaitStatus = 0;
  bool KilledAtDeadline = false;
};

// Starts `name` with standard input from /dev/null and the given pipe write
// ends as its standard output and error, reads the streams and reaps the
// child, all bounded by `deadline`. Whatever else holds a pipe open (a
// grandchild that inherited it) cannot extend the run past the deadline.
captured capture(clock::time_point deadline, const std::string& name,
                 const std::vector<std::string>& args, int childStdout, int childStderr,
                 std::vector<stream>& streams, std::vector<uniqueFd>& writeEnds) {
  captured c;
  auto path = lookPath(name);
  if (!path) {
    c.StartFailure = fail("exec: \"" + name + "\": executable file not found in $PATH");
    return c;
  }
  spawnSpec launch;
  launch.Path = *path;
  launch.Argv.reserve(args.size() + 1);
  launch.Argv.push_back(name);
  launch.Argv.insert(launch.Argv.end(), args.begin(), args.end());
  launch.NullStdin = true;
  launch.Stdout = childStdout;
  launch.Stderr = childStderr;
  result<childProcess> child = spawnChild(launch);
  // The parent's copies of the write ends must go, or end of file never comes.
  writeEnds.clear();
  if (!child) {
    c.StartFailure = child.error();
    return c;
  }

  std::optional<int> status;
  readEnd end = readAll(streams, deadline);
  if (end == readEnd::failed) {
    c.ReadFailure = failureInfo{"reading output: " + systemErrorText(errno), true, {}};
    child->kill();
    c.WaitStatus = child->wait();
    return c;
  }
  if (end == readEnd::endOfFile) {
    // All output is in; the child may still be running with its output closed.
    status = child->waitUntil(deadline);
  } else {
    // The deadline has passed: either the child itself is still running, or
    // it has ended and something it left behind holds the pipe. Nothing waits
    // for end of file from here on.
    status = child->tryWait();
  }
  if (!status) {
    child->kill();
    status = child->wait();
    c.KilledAtDeadline = true;
  }
  c.WaitStatus = *status;
  return c;
}

bool isExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

bool exitedZero(int waitStatus) { return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0; }

// The exit code of a child that exited by itself; none for a signal.
std::optional<int> exitCodeOf(int waitStatus) {
  if (!WIFEXITED(waitStatus)) return std::nullopt;
  return WEXITSTATUS(waitStatus);
}

runResult runChild(std::chrono::milliseconds timeout, const std::string& name,
                   const std::vector<std::string>& args);
stdoutResult runChildStdout(std::chrono::milliseconds timeout, const std::string& name,
                            const std::vector<std::string>& args);

class childRunner final : public commandRunner {
 public:
  runResult run(std::chrono::milliseconds timeout, const std::string& name,
                const std::vector<std::string>& args) override {
    return runChild(timeout, name, args);
  }
  stdoutResult runStdout(std::chrono::milliseconds timeout, const std::string& name,
                         const std::vector<std::string>& args) override {
    return runChildStdout(timeout, name, args);
  }
  bool installed(const std::string& name) override { return lookPath(name).has_value(); }
};

commandRunner*& installedRunner() {
  static childRunner real;
  static commandRunner* current = &real;
  return current;
}

runResult runChild(std::chrono::milliseconds timeout, const std::string& name,
                   const std::vector<std::string>& args) {
  auto deadline = clock::now() + timeout;
  runResult res;
  auto p = makePipe();
  if (!p) {
    res.Err = fail("pipe: " + systemErrorText(errno));
    return res;
  }
  outputSink out;
  std::vector<stream> streams;
  streams.push_back({std::move(p->Read), &out});
  std::vector<uniqueFd> writeEnds;
  int w = p->Write.get();
  writeEnds.push_back(std::move(p->Write));
  captured c = capture(deadline, name, args, w, w, streams, writeEnds);
  streams.clear();
  res.Output = out.take();
  if (c.StartFailure || c.ReadFailure) {
    res.Err = c.StartFailure ? c.StartFailure : c.ReadFailure;
    return res;
  }
  if (exitedZero(c.WaitStatus)) return res;
  res.Err = failureInfo{waitStatusText(c.WaitStatus), true, {}, exitCodeOf(c.WaitStatus)};
  if (c.KilledAtDeadline) {
    res.Err->ExitCode.reset();
    res.Err->Text = "timed out after " +
                    durationText(std::chrono::duration_cast<std::chrono::seconds>(timeout));
  }
  return res;
}

stdoutResult runChildStdout(std::chrono::milliseconds timeout, const std::string& name,
                            const std::vector<std::string>& args) {
  auto deadline = clock::now() + timeout;
  stdoutResult res;
  auto po = makePipe();
  auto pe = makePipe();
  if (!po || !pe) {
    res.Err = fail("pipe: " + systemErrorText(errno));
    return res;
  }
  outputSink out;
  outputSink err(stderrHeadBytes, stderrTailBytes);
  std::vector<stream> streams;
  streams.push_back({std::move(po->Read), &out});
  streams.push_back({std::move(pe->Read), &err});
  std::vector<uniqueFd> writeEnds;
  int wo = po->Write.get();
  int we = pe->Write.get();
  writeEnds.push_back(std::move(po->Write));
  writeEnds.push_back(std::move(pe->Write));
  captured c = capture(deadline, name, args, wo, we, streams, writeEnds);
  streams.clear();
  res.Stdout = out.take();
  if (c.StartFailure || c.ReadFailure) {
    res.Err = c.StartFailure ? c.StartFailure : c.ReadFailure;
    return res;
  }
  // A kill at the deadline reads as what it is, "signal: killed".
  if (!exitedZero(c.WaitStatus))
    res.Err = failureInfo{waitStatusText(c.WaitStatus), true, err.take(), exitCodeOf(c.WaitStatus)};
  return res;
}

}  // namespace

scopedCommandRunner::scopedCommandRunner(commandRunner& r) : previous_(installedRunner()) {
  installedRunner() = &r;
}

scopedCommandRunner::~scopedCommandRunner() { installedRunner() = previous_; }

runResult run(std::chrono::milliseconds timeout, const std::string& name,
              const std::vector<std::string>& args) {
  return installedRunner()->run(timeout, name, args);
}

bool commandInstalled(const std::string& name) { return installedRunner()->installed(name); }

stdoutResult runStdout(std::chrono::milliseconds timeout, const std::string& name,
                       const std::vector<std::string>& args) {
  return installedRunner()->runStdout(timeout, name, args);
}

std::string errText(const failureInfo& err) {
  if (err.Ran && !err.Stderr.empty()) {
    constexpr const char* space = " \t\n\v\f\r";
    size_t b = err.Stderr.find_first_not_of(space);
    if (b == std::string::npos) return {};
    size_t e = err.Stderr.find_last_not_of(space);
    return err.Stderr.substr(b, e - b + 1);
  }
  return err.Text;
}

std::optional<std::string> lookPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return name;
    return std::nullopt;
  }
  // Without PATH, the system's default search path, as execvp uses.
  std::string path;
  if (const char* env = std::getenv("PATH")) {
    path = env;
  } else {
    size_t n = ::confstr(_CS_PATH, nullptr, 0);
    path.resize(n);
    if (n > 0) {
      ::confstr(_CS_PATH, path.data(), n);
      path.resize(n - 1);
    }
  }
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    // An empty entry is the current directory, as in the shell.
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

std::string durationText(std::chrono::seconds d) {
  long long total = d.count();
  std::string sign;
  if (total < 0) {
    sign = "-";
    total = -total;
  }
  long long h = total / 3600, m = total / 60 % 60, s = total % 60;
  std::string text = sign;
  if (h > 0) text += std::to_string(h) + "h";
  if (h > 0 || m > 0) text += std::to_string(m) + "m";
  return text + std::to_string(s) + "s";
}

}  // namespace tarnfold

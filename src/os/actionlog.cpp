#include "os/actionlog.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "os/process.h"
#include "text/termsafe.h"

namespace tarnfold {

namespace {

// Set once the log turned out to be something other than a regular file:
// the warning is given once and the path is not opened again this run.
bool logRefused = false;
// The reason the last event was lost; empty after one that landed.
std::string lastProblem;

// actionLogPath, unless a test has pointed the log elsewhere.
std::string& logPath() {
  static std::string path = actionLogPath;
  return path;
}

void refuseLog(const char* what) {
  logRefused = true;
  lastProblem = logPath() + " " + what;
  const std::string line =
      "tarnfold: " + logPath() + " " + what + "; running without the action log.\n";
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

// Other instances hold the lock only for one write; a holder that never lets
// go (stopped in a debugger) must not stop this one, which then writes
// unlocked: its one append still lands whole unless the disk is full.
bool lockBriefly(int fd) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    ::poll(nullptr, 0, 10);
  }
  return false;
}

}  // namespace

scopedActionLog::scopedActionLog(std::string path)
    : previous_(std::exchange(logPath(), std::move(path))),
      previousRefused_(std::exchange(logRefused, false)) {}

scopedActionLog::~scopedActionLog() {
  logPath() = std::move(previous_);
  logRefused = previousRefused_;
}

std::string rfc3339(std::time_t t) {
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr) return "0000-00-00T00:00:00Z";
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  long offset = local.tm_gmtoff;
  if (offset == 0) return std::string(stamp) + "Z";
  char zone[48];
  long minutes = std::labs(offset) / 60;
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return std::string(stamp) + zone;
}

bool appendWhole(int fd, std::string_view line, writeFunction writeSome) {
  if (writeSome == nullptr) writeSome = ::write;
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = writeSome(fd, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (done == line.size()) return true;
  if (done == 0) return false;
  // A torn event would glue the next one onto its end. The part written
  // ends at the file offset (appending moved it there); it is cut off only
  // when nothing was appended behind it meanwhile, so no one else's line is
  // ever lost.
  int saved = errno;
  off_t end = ::lseek(fd, 0, SEEK_CUR);
  struct stat st {};
  if (end >= 0 && ::fstat(fd, &st) == 0 && st.st_size == end) {
    // When even that fails (an append-only file) the part stays; there is
    // nothing else to try.
    if (::ftruncate(fd, end - static_cast<off_t>(done)) != 0) errno = saved;
  }
  errno = saved;
  return false;
}

std::string actionLogProblem() { return lastProblem; }

void logMessage(const std::string& message) {
  if (logRefused) return;
  lastProblem.clear();
  // Opened anew for every event, so nothing stays open between events. A
  // symbolic link planted at the path would make root append to whatever it
  // names, and a FIFO would block the open until someone reads it; neither
  // is followed or waited for. A newly created file is readable by root
  // alone: it records what was done to the cluster.
  uniqueFd fd(::open(logPath().c_str(),
                     O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) {
    // A FIFO without a reader or a socket (ENXIO), a device without its
    // driver (ENODEV) and a directory (EISDIR) are no log either. Every other
    // failure (no such directory, read-only, no permission) is as silent as
    // it always was.
    const int saved = errno;
    if (saved == ELOOP)
      refuseLog("is a symbolic link");
    else if (saved == ENXIO || saved == ENODEV || saved == EISDIR)
      refuseLog("is not a regular file");
    else
      lastProblem = logPath() + " cannot be opened: " + std::strerror(saved);
    return;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    lastProblem = logPath() + " cannot be read: " + std::strerror(errno);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    refuseLog("is not a regular file");
    return;
  }
  const std::string line = rfc3339(std::time(nullptr)) + " " + logSafe(message) + "\n";
  const bool locked = lockBriefly(fd.get());
  // An event that does not fit (a full file system, a file size limit) is
  // dropped whole; the console goes on and the next event is tried afresh.
  errno = 0;
  if (!appendWhole(fd.get(), line))
    lastProblem = logPath() + " cannot be written: " + std::strerror(errno != 0 ? errno : ENOSPC);
  if (locked) ::flock(fd.get(), LOCK_UN);
}

result<std::string> readActionLogTail(size_t maxBytes) {
  uniqueFd fd(::open(logPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return fail("the action log cannot be opened");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail("the action log is not a regular file");
  const off_t size = st.st_size;
  off_t at = size > static_cast<off_t>(maxBytes) ? size - static_cast<off_t>(maxBytes) : 0;
  const bool cut = at > 0;
  std::string text;
  text.reserve(static_cast<size_t>(size - at));
  char buffer[65536];
  while (at < size) {
    ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("the action log cannot be read");
    if (n == 0) break;  // cut short meanwhile (rotated)
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  if (cut) {
    // The first line in the window is only the end of an event.
    const size_t firstEnd = text.find('\n');
    text.erase(0, firstEnd == std::string::npos ? text.size() : firstEnd + 1);
  }
  return text;
}

}  // namespace tarnfold

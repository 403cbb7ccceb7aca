/*
 * Keeps one cluster's state on disk and lets separate processes take turns with it. A call is
 * first logged without the lock; then the caller takes the lock, loads the state, changes it in
 * memory, saves it and unlocks. Loading and saving do not lock by themselves, so the caller must
 * hold the lock across both, or a change saved in between would be overwritten. The state, the
 * counter and the known-hosts files are replaced by renaming a finished temporary file over them,
 * while the call log is appended to in place. Failures come back as text built from errno.
 */
#include "store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace sim {
namespace {

// Reads errno, so it has to run before any further system call, such as a close or an unlink, can
// change it.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A write may take only part of the data, so the loop goes on from `done`; a signal just repeats
// the step. Empty data succeeds without a write.
attempt writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errorText{std::strerror(errno)};
    }
    done += static_cast<size_t>(n);
  }
  return succeeded();
}

result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errorText{systemError(path)};
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is made before the close, which could change errno.
      errorText e{systemError(path)};
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

attempt writeFileAtomically(const std::string& path, const std::string& data) {
  // The process number keeps two processes off each other's temporary file, and staying in the
  // same directory keeps the rename within one file system, where it is atomic.
  std::string temp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errorText{systemError(temp)};
  attempt written = writeAll(fd, data);
  ::close(fd);
  if (!written.ok() || ::rename(temp.c_str(), path.c_str()) != 0) {
    // A failed write brings its own text, because the close has run since then; only a failed
    // rename can still be read from errno. Both are read before the unlink.
    errorText e{written.ok() ? systemError(path) : temp + ": " + written.error()};
    ::unlink(temp.c_str());
    return e;
  }
  return succeeded();
}

attempt makeDirs(const std::string& path) {
  // Makes each prefix that ends before a slash, then the whole path: "/a/b" gives "/a" at i = 2
  // and "/a/b" at i = 4. Starting at 1 avoids an empty first part for absolute paths.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return errorText{systemError(part)};
  }
  return succeeded();
}

}  // namespace

stateDir::~stateDir() { unlock(); }

attempt stateDir::appendCall(const std::vector<std::string>& argv) {
  std::string line = dumpCompact(json(argv)) + "\n";
  std::string path = file("calls.log");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return errorText{systemError(path)};
  attempt s = writeAll(fd, line);
  ::close(fd);
  return s;
}

attempt stateDir::lock() {
  // Locking twice is harmless but not counted: the first unlock() releases the lock.
  if (lockFd_ >= 0) return succeeded();
  std::string path = file("lock");
  lockFd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd_ < 0) return errorText{systemError(path)};
  while (::flock(lockFd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    errorText e{systemError(path)};
    // Closes the descriptor and resets it to -1, so that a later lock() does not take it for a
    // held lock.
    unlock();
    return e;
  }
  return succeeded();
}

void stateDir::unlock() {
  if (lockFd_ < 0) return;
  ::close(lockFd_);  // closing drops the flock
  lockFd_ = -1;
}

result<clusterState> stateDir::load() {
  std::string path = file("state.json");
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return errorText{"no simulated cluster in " + path_ + " (create one with: tarnfold-sim init " +
                     path_ + " demo)"};
  }
  result<std::string> text = readFile(path);
  if (!text.ok()) return errorText{text.error()};
  std::optional<json> document = parseJson(text.value());
  if (!document) return errorText{"the state file " + path + " is corrupt: it is not valid JSON"};
  result<clusterState> cluster = clusterFromJson(*document);
  if (!cluster.ok()) {
    return errorText{"the state file " + path + " has the wrong shape: " + cluster.error()};
  }
  return cluster;
}

namespace {

// The few files of the cluster file system that a client on the node looks
// at itself rather than through a tool: each node's own ssh known-hosts
// file, present only where the cluster keeps host keys per node.
attempt syncClusterFiles(const std::string& root, const clusterState& cluster) {
  for (const nodeRecord& n : cluster.Nodes) {
    const std::string dir = root + "/nodes/" + n.Name;
    const std::string path = dir + "/ssh_known_hosts";
    if (!cluster.Controls.NodeHostKeys) {
      // Switching the setting off removes files left from before; one that is already absent is no
      // error.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errorText{systemError(path)};
      continue;
    }
    struct stat st;
    // An existing file is left as it is, whatever it contains.
    if (::stat(path.c_str(), &st) == 0) continue;
    attempt made = makeDirs(dir);
    if (!made.ok()) return made;
    // One host key, named by the node as the platform's alias names it.
    attempt written = writeFileAtomically(
        path, n.Name + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI" + n.Name + "simulatedhostkey\n");
    if (!written.ok()) return written;
  }
  return succeeded();
}

}  // namespace

attempt stateDir::save(const clusterState& cluster) {
  // The node files come first, so when they fail state.json still holds the previous state.
  attempt files = syncClusterFiles(clusterFilesRoot(path_), cluster);
  if (!files.ok()) return files;
  return writeFileAtomically(file("state.json"), dumpCompact(clusterToJson(cluster)) + "\n");
}

uint64_t stateDir::nextSequence() {
  uint64_t n = 0;
  result<std::string> text = readFile(file("sequence"));
  // A missing or unreadable counter leaves n at 0, so the call gets number 1.
  if (text.ok()) n = std::strtoull(text.value().c_str(), nullptr, 10);
  ++n;
  // A lost counter only changes the order of shuffled lists; not worth failing a call.
  (void)writeFileAtomically(file("sequence"), std::to_string(n) + "\n");
  return n;
}

attempt stateDir::clearCalls() {
  std::string path = file("calls.log");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errorText{systemError(path)};
  ::close(fd);
  return succeeded();
}

attempt initStateDir(const std::string& path, const clusterState& cluster) {
  // The lock file lives in this directory, so the directory must exist before lock() can succeed.
  attempt made = makeDirs(path);
  if (!made.ok()) return made;
  stateDir dir(path);
  attempt locked = dir.lock();
  if (!locked.ok()) return locked;
  attempt saved = dir.save(cluster);
  if (!saved.ok()) return saved;
  (void)::unlink((path + "/sequence").c_str());
  // With the counter gone and the log emptied, the next call is number 1 again. The destructor
  // releases the lock on this and every earlier return.
  return dir.clearCalls();
}

}  // namespace sim

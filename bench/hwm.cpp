// Preloaded into a measured process (LD_PRELOAD) by bench/sidebyside: when
// the process ends normally it appends its own memory high-water mark
// (VmHWM of /proc/self/status) to the file named by
// TARNFOLD_BENCH_HWM_FILE, as "PID KIB COMMAND". The figure is the process's
// own, not that of a wrapper or of its children; the line is written by the
// process itself, so nothing in the console needs to know about it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads a whole small file into `buf`; the count read, or -1.
ssize_t readSmall(const char* path, char* buf, size_t size) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t total = 0;
  while (static_cast<size_t>(total) < size - 1) {
    ssize_t n = ::read(fd, buf + total, size - 1 - static_cast<size_t>(total));
    if (n <= 0) break;
    total += n;
  }
  ::close(fd);
  buf[total] = '\0';
  return total;
}

__attribute__((destructor)) void reportHighWaterMark() {
  const char* file = std::getenv("TARNFOLD_BENCH_HWM_FILE");
  if (file == nullptr) return;
  char status[8192];
  if (readSmall("/proc/self/status", status, sizeof status) <= 0) return;
  const char* hwm = std::strstr(status, "VmHWM:");
  if (hwm == nullptr) return;
  long kib = std::strtol(hwm + 6, nullptr, 10);
  char comm[64];
  if (readSmall("/proc/self/comm", comm, sizeof comm) <= 0) std::strcpy(comm, "?\n");
  char line[160];
  int n = std::snprintf(line, sizeof line, "%ld %ld %s", static_cast<long>(::getpid()), kib, comm);
  if (n <= 0) return;
  int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write of one short line with O_APPEND: lines of processes that end
  // together never mix.
  ssize_t written = ::write(fd, line, static_cast<size_t>(n));
  (void)written;
  ::close(fd);
}

}  // namespace

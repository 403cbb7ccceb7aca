#include "os/interrupts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "os/poll.h"
#include "os/termination.h"

namespace tarnfold::interrupts {

namespace {

// The self-pipe carries at most one byte: `pending` is set by the handler and
// a byte is written only when it was clear, so the channel holds one
// interrupt and drops further ones until that one is taken.
int readEnd = -1;
int writeEnd = -1;
std::atomic<bool> pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onInterrupt(int) {
  int saved = errno;
  if (!pending.exchange(true)) {
    char b = 1;
    ssize_t ignored = ::write(writeEnd, &b, 1);
    (void)ignored;
  }
  errno = saved;
}

bool drainOne() {
  char b;
  for (;;) {
    ssize_t n = ::read(readEnd, &b, 1);
    if (n == 1) {
      pending.store(false);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

bool create() {
  if (readEnd >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  readEnd = fds[0];
  writeEnd = fds[1];
  return true;
}

void registerInterrupt() {
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
}

bool tryTake() {
  if (readEnd < 0) return false;
  return drainOne();
}

bool waitFor(std::chrono::milliseconds d) {
  if (readEnd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + d;
  for (;;) {
    // The hang-up pipe is watched too, so that following a task never
    // sleeps through a SIGTERM or SIGHUP.
    pollfd p[2] = {{readEnd, POLLIN, 0}, {termination::wakeFd(), POLLIN, 0}};
    pollEnd woke = pollUntil({p, p[1].fd >= 0 ? 2u : 1u}, deadline);
    termination::checkpoint();
    if (woke != pollEnd::ready) return false;
    // Another reader may have taken the byte between the poll and the read.
    if ((p[0].revents & POLLIN) && drainOne()) return true;
    // Only the hang-up pipe, during the program's own end: nothing to wait for.
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

wakeUp waitForOr(std::chrono::milliseconds d, int fd) {
  if (fd < 0) return waitFor(d) ? wakeUp::interrupt : wakeUp::elapsed;
  const auto deadline = std::chrono::steady_clock::now() + d;
  for (;;) {
    // As in waitFor, a SIGTERM or SIGHUP ends the wait and the program.
    pollfd p[3] = {{fd, POLLIN, 0}, {}, {}};
    size_t n = 1;
    if (readEnd >= 0) p[n++] = {readEnd, POLLIN, 0};
    if (termination::wakeFd() >= 0) p[n++] = {termination::wakeFd(), POLLIN, 0};
    pollEnd woke = pollUntil({p, n}, deadline);
    termination::checkpoint();
    if (woke != pollEnd::ready) return wakeUp::elapsed;
    if (readEnd >= 0 && (p[1].revents & POLLIN) && drainOne()) return wakeUp::interrupt;
    if (p[0].revents != 0) return wakeUp::ready;
    if (std::chrono::steady_clock::now() >= deadline) return wakeUp::elapsed;
  }
}

}  // namespace tarnfold::interrupts

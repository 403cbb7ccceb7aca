#include "os/interrupts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "os/termination.h"

namespace tarnfold::sigCh {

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
  auto deadline = std::chrono::steady_clock::now() + d;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    // The hang-up pipe is watched too, so that following a task never
    // sleeps through a SIGTERM or SIGHUP.
    struct pollfd p[2] = {{readEnd, POLLIN, 0}, {termination::wakeFd(), POLLIN, 0}};
    int r = ::poll(p, p[1].fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    termination::checkpoint();
    if (r > 0 && drainOne()) return true;
    if (r == 0 && left.count() == 0) return false;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline && r <= 0) return false;
  }
}

wakeUp waitForOr(std::chrono::milliseconds d, int fd) {
  if (fd < 0) return waitFor(d) ? wakeUp::interrupt : wakeUp::elapsed;
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + d;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    struct pollfd p[2] = {{readEnd, POLLIN, 0}, {fd, POLLIN, 0}};
    const nfds_t n = readEnd >= 0 ? 2 : 1;
    int r = ::poll(readEnd >= 0 ? p : p + 1, n, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) return wakeUp::elapsed;
    if (r > 0) {
      if (readEnd >= 0 && (p[0].revents & POLLIN) && drainOne()) return wakeUp::interrupt;
      if (p[1].revents != 0) return wakeUp::ready;
    }
    if (clock::now() >= deadline) return wakeUp::elapsed;
  }
}

}  // namespace tarnfold::sigCh

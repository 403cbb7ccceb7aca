/*
 * Turns a fixed deadline into repeated poll() calls, measuring the time left afresh each round so
 * that interruptions and early wake-ups do not lengthen the wait.
 */
#include "os/poll.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "os/termination.h"

namespace tarnfold {

int pollTimeout(std::chrono::steady_clock::duration left) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // A passed deadline gives a negative count, which poll() would take as waiting forever; the
  // clamp turns -5 into 0.
  return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

pollEnd pollUntil(std::span<pollfd> fds, std::chrono::steady_clock::time_point deadline) {
  using clock = std::chrono::steady_clock;
  for (;;) {
    const clock::time_point now = clock::now();
    const int n = ::poll(fds.data(), fds.size(), pollTimeout(deadline - now));
    if (n > 0) return pollEnd::ready;
    if (n < 0) {
      if (errno != EINTR) return pollEnd::failed;
      termination::checkpoint();
      continue;
    }
    // Timeouts longer than INT_MAX milliseconds end early and are resumed.
    if (clock::now() >= deadline) return pollEnd::deadline;
  }
}

}  // namespace tarnfold

// Waiting on descriptors under a deadline. Every deadline wait of the
// program comes through here (the action log's short pauses between lock
// attempts are counted, not timed), so the time left becomes poll()'s whole
// milliseconds in one way everywhere, and an interrupted poll is retried in
// one way everywhere.
#pragma once

#include <poll.h>

#include <chrono>
#include <span>

namespace tarnfold {

enum class pollEnd {
  ready,     // at least one descriptor has its revents set
  deadline,  // the deadline has passed and none is ready
  failed,    // poll() itself failed; errno says why (never EINTR)
};

// poll()'s timeout for the time `left`: whole milliseconds rounded up, 0 when
// nothing is left, never more than INT_MAX. Rounded down, a wait would wake
// a fraction of a millisecond before its deadline and then poll at 0 ms
// again and again until the deadline passed, or give up that much early.
int pollTimeout(std::chrono::steady_clock::duration left);

// Polls `fds` until at least one of them is ready or `deadline` has passed;
// an empty set just sleeps until the deadline. A deadline that has already
// passed still gets one look at a timeout of 0, so what is ready is seen. An
// interrupted poll passes a termination checkpoint (os/termination.h) and is
// retried; a poll that wakes before the deadline with nothing ready is too.
// A caller that must not sleep through SIGTERM or SIGHUP, where nothing it
// waits for is signalled, puts termination::wakeFd() into `fds`.
pollEnd pollUntil(std::span<pollfd> fds, std::chrono::steady_clock::time_point deadline);

}  // namespace tarnfold

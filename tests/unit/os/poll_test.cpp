#include "os/poll.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <thread>

#include "os/interrupts.h"
#include "os/process.h"

namespace tarnfold {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

TEST(pollTimeout, RoundsTheTimeLeftUpToWholeMilliseconds) {
  const struct {
    clock::duration Left;
    int Want;
  } cases[] = {
      {-1s, 0},       {0ns, 0},    {1ns, 1},     {999999ns, 1},       {1ms, 1},
      {1ms + 1ns, 2}, {1500us, 2}, {60s, 60000}, {24h * 30, INT_MAX},  // beyond poll()'s range: the
                                                                       // longest it takes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pollTimeout(c.Left), c.Want) << c.Left.count() << " ns left";
  }
}

// A wait that truncates its timeout wakes up to a millisecond before its
// deadline; it then either gives up early or polls at 0 ms until the
// deadline has passed.
TEST(pollUntil, NeverReturnsBeforeItsDeadline) {
  for (auto left : {1us, 300us, 999us, 1000us, 1001us, 2500us}) {
    const auto deadline = clock::now() + left;
    EXPECT_EQ(pollUntil({}, deadline), pollEnd::deadline) << left.count() << " us";
    EXPECT_GE(clock::now(), deadline) << left.count() << " us";
  }
}

TEST(pollUntil, APassedDeadlineStillLooksOnce) {
  auto p = makePipe();
  ASSERT_TRUE(p.has_value());
  pollfd fd{p->Read.get(), POLLIN, 0};
  EXPECT_EQ(pollUntil({&fd, 1}, clock::now() - 1s), pollEnd::deadline);
  ASSERT_EQ(::write(p->Write.get(), "x", 1), 1);
  EXPECT_EQ(pollUntil({&fd, 1}, clock::now() - 1s), pollEnd::ready);
  EXPECT_TRUE(fd.revents & POLLIN);
}

std::atomic<int> interruptsSeen{0};
extern "C" void countPollInterrupt(int) { interruptsSeen.fetch_add(1, std::memory_order_relaxed); }

// The program catches SIGINT, so any poll may return EINTR; the wait goes on
// to its deadline all the same.
TEST(pollUntil, InterruptsDoNotEndTheWait) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = countPollInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: every blocking call returns EINTR
  ASSERT_EQ(::sigaction(SIGINT, &sa, &old), 0);
  interruptsSeen = 0;
  std::atomic<bool> stop{false};
  pthread_t target = ::pthread_self();
  std::thread sender([&] {
    while (!stop.load()) {
      ::pthread_kill(target, SIGINT);
      std::this_thread::sleep_for(1ms);  // pacing between interrupts
    }
  });
  const auto deadline = clock::now() + 200ms;
  const pollEnd woke = pollUntil({}, deadline);
  const auto ended = clock::now();
  stop = true;
  sender.join();
  ::sigaction(SIGINT, &old, nullptr);
  EXPECT_EQ(woke, pollEnd::deadline);
  EXPECT_GE(ended, deadline);
  EXPECT_GT(interruptsSeen.load(), 0);
}

// The interrupt channel's waits are deadline waits like any other.
TEST(interruptWait, NeverEndsBeforeItsTime) {
  ASSERT_TRUE(interrupts::create());
  auto p = makePipe();
  ASSERT_TRUE(p.has_value());
  for (auto d : {1ms, 2ms, 5ms}) {
    auto start = clock::now();
    EXPECT_FALSE(interrupts::waitFor(d));
    EXPECT_GE(clock::now() - start, d) << "waitFor " << d.count() << " ms";
    start = clock::now();
    EXPECT_EQ(interrupts::waitForOr(d, p->Read.get()), interrupts::wakeUp::elapsed);
    EXPECT_GE(clock::now() - start, d) << "waitForOr " << d.count() << " ms";
  }
}

TEST(interruptWait, ADescriptorReadyEndsTheWaitAtOnce) {
  ASSERT_TRUE(interrupts::create());
  auto p = makePipe();
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(::write(p->Write.get(), "x", 1), 1);
  const auto start = clock::now();
  EXPECT_EQ(interrupts::waitForOr(60s, p->Read.get()), interrupts::wakeUp::ready);
  EXPECT_LT(clock::now() - start, 30s);
}

}  // namespace
}  // namespace tarnfold

#include "os/interrupts.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarnfold {
namespace {

using namespace std::chrono_literals;

// The channel catches SIGINT for the test's scope; the previous disposition
// comes back afterwards and nothing stays pending.
class interruptChannel : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &old_), 0);
    ASSERT_TRUE(interrupts::create());
    interrupts::registerInterrupt();
    while (interrupts::tryTake()) {
    }
  }
  void TearDown() override {
    while (interrupts::tryTake()) {
    }
    ::sigaction(SIGINT, &old_, nullptr);
  }

 private:
  struct sigaction old_ {};
};

// Each step: 'i' an interrupt arrives, 't' a take that must find one, 'n' a
// take that must find none, 'w' a wait that must see one.
TEST_F(interruptChannel, HoldsOneInterruptAndTakesEveryLaterOne) {
  const struct {
    const char* Name;
    std::string Steps;
  } cases[] = {
      {"one interrupt is taken once", "itn"},
      {"two before a take are one", "iitn"},
      {"a second Ctrl-C after the first was taken", "itit"},
      {"every Ctrl-C of a long run", "itititn"},
      {"a wait takes it and a later one arrives", "iwitn"},
      {"a wait after a take sees the next one", "itiwn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (size_t k = 0; k < c.Steps.size(); ++k) {
      switch (c.Steps[k]) {
        case 'i':
          ASSERT_EQ(::raise(SIGINT), 0);
          break;
        case 't':
          EXPECT_TRUE(interrupts::tryTake()) << "step " << k;
          break;
        case 'n':
          EXPECT_FALSE(interrupts::tryTake()) << "step " << k;
          break;
        case 'w':
          EXPECT_TRUE(interrupts::waitFor(5s)) << "step " << k;
          break;
      }
    }
    while (interrupts::tryTake()) {
    }
  }
}

}  // namespace
}  // namespace tarnfold

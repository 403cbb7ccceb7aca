#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarnfold {
namespace {

result<std::unique_ptr<int>> made(bool ok) {
  if (!ok) return fail("nothing made");
  return std::make_unique<int>(7);
}

TEST(result, HoldsAMoveOnlyValueOrTheProblem) {
  result<std::unique_ptr<int>> good = made(true);
  ASSERT_TRUE(good);
  std::unique_ptr<int> taken = std::move(good).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);

  result<std::unique_ptr<int>> bad = made(false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text, "nothing made");
  EXPECT_FALSE(bad.error().Ran);
}

// Reading what a result does not hold is a fault of the caller; it must end
// the program where it happens rather than hand on an empty or stale value.
TEST(resultDeathTest, ReadingWhatIsNotThereEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)made(false).value(), "value\\(\\) of a result that holds a failure");
  EXPECT_DEATH((void)made(true).error(), "error\\(\\) of a result that holds a value");
}

}  // namespace
}  // namespace tarnfold

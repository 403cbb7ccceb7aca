/*
 * Checks that asFailure reduces a result to its problem, or to an empty failure when a value is
 * there.
 */
#include "helpers/asfailure.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarnfold {
namespace {

// A unique_ptr cannot be copied, so asFailure must also accept move-only results.
result<std::unique_ptr<int>> made(bool ok) {
  if (!ok) return fail("nothing made");
  return std::make_unique<int>(7);
}

TEST(asFailure, IsEmptyForAValueAndTheProblemOtherwise) {
  EXPECT_FALSE(asFailure(made(true)));
  const failure bad = asFailure(made(false));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->Text, "nothing made");
  EXPECT_FALSE(bad->Ran);
}

}  // namespace
}  // namespace tarnfold

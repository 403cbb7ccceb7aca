/*
 * Checks that a default cluster answers a resource listing with an array.
 */
#include <gtest/gtest.h>

#include "harness.h"

namespace simtest {
TEST(Smoke, DemoAnswersResources) {
  SimCluster c;
  json r = c.get("/cluster/resources");
  EXPECT_TRUE(r.is_array());
}
}  // namespace simtest

/*
 * Checks that a host name is cut at its first dot, and that an empty one becomes "localhost" while
 * ".hidden" gives "".
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

namespace tarnfold {
namespace {

TEST(nodeName, FirstLabelOfTheHostName) {
  struct {
    const char* Host;
    const char* Want;
  } cases[] = {
      {"pve1", "pve1"}, {"node1.example.com", "node1"}, {"", "localhost"}, {".hidden", ""},
      {"a.", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortNodeName(c.Host), c.Want) << c.Host;
}

}  // namespace
}  // namespace tarnfold

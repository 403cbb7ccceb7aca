/*
 * Feeds cleanAnswer raw command output and expects the surrounding white space to go first, then
 * every double quote at either end.
 */
#include "api/pvesh.h"

#include <gtest/gtest.h>

namespace tarnfold {
namespace {

// Blanks inside the quotes survive, since nothing is trimmed again afterwards.
TEST(cleanAnswer, TrimsThenStripsEveryOuterQuote) {
  struct {
    const char* In;
    const char* Want;
  } cases[] = {
      {"\"UPID:pve1:00001:00002:00003:qmstart:100:root@pam:\"\n",
       "UPID:pve1:00001:00002:00003:qmstart:100:root@pam:"},
      {"null\n", "null"},
      {"", ""},
      {"\"\"\"x\"\"", "x"},
      {"\"\"\"\"", ""},
      {"\n\n  \" a b \"  \n", " a b "},
      {"105", "105"},
      {"\"105\"\n", "105"},
      {"a\"b", "a\"b"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanAnswer(c.In), c.Want) << c.In;
}

}  // namespace
}  // namespace tarnfold

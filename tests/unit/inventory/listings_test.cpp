#include "inventory/listings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/textfmt.h"

namespace tarnfold {
namespace {

const std::string header =
    "ID       TYPE   NAME                       STATUS     NODE             POOL\n";

TEST(GuestTable, EmptyListSaysNone) { EXPECT_EQ(guestTable({}), header + "(none)\n"); }

TEST(GuestTable, RowsToTheCharacter) {
  std::vector<guest> gs = {
      {100, "web", "running", "alpha", "qemu", "prod", false},
      {101, "a-very-long-container-name-indeed", "stopped", "beta", "lxc", "", false},
      {102, "exactly-twenty-six-chars-x", "template", "node-with-17-char", "qemu", "p", true},
      {123456789, "big", "hibernating", "a-sixteen-chars!", "qemu", "", false},
      {-5, "", "", "n", "", "", false},
  };
  EXPECT_EQ(guestTable(gs),
            header +
                "100      qemu   web                        running    alpha            prod\n"
                "101      lxc    a-very-long-container-name stopped    beta             \n"
                "102      qemu   exactly-twenty-six-chars-x template   node-with-17-cha p\n"
                "123456789 qemu   big                        hibernating a-sixteen-chars! \n"
                "-5                                                    n                \n");
}

TEST(GuestTable, WidthsAndCutsCountCodePoints) {
  // 27 code points, several of them two or three bytes long.
  std::string name = "Größenänderung-café-日本語-abc";
  ASSERT_EQ(codePoints(name), 27u);
  std::vector<guest> gs = {
      {200, name, "running", "alpha", "qemu", "ünïcode", false},
      {201, "éé", "stopped", "ñode", "lxc", "", false},
  };
  EXPECT_EQ(
      guestTable(gs),
      header +
          "200      qemu   Größenänderung-café-日本語-ab running    alpha            ünïcode\n"
          "201      lxc    éé                         stopped    ñode             \n");
}

std::vector<guest> numbered(int n) {
  std::vector<guest> gs;
  for (int i = 0; i < n; ++i)
    gs.push_back(
        {100 + i, "g" + std::to_string(i), "running", "alpha", i % 2 ? "lxc" : "qemu", "", false});
  return gs;
}

TEST(DescribeGuests, CutsAfterMax) {
  struct {
    int guests;
    int max;
    std::string want;
  } cases[] = {
      {0, 12, ""},
      {0, 0, ""},
      {2, 2, "  100 g0 [VM] on alpha\n  101 g1 [CT] on alpha"},
      {3, 2, "  100 g0 [VM] on alpha\n  101 g1 [CT] on alpha\n...and 1 more"},
      {3, 0, "...and 3 more"},
      {1, 12, "  100 g0 [VM] on alpha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.guests) + " guests, max " + std::to_string(c.max));
    EXPECT_EQ(describeGuests(numbered(c.guests), c.max), c.want);
  }

  std::string fourteen = describeGuests(numbered(14), 12);
  EXPECT_EQ(std::count(fourteen.begin(), fourteen.end(), '\n'), 12);
  EXPECT_TRUE(fourteen.ends_with("  111 g11 [CT] on alpha\n...and 2 more")) << fourteen;
}

}  // namespace
}  // namespace tarnfold

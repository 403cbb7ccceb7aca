#include "inventory/listings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "text/textfmt.h"

namespace tarnfold {
namespace {

const std::string header =
    "ID       TYPE   NAME                       STATUS     NODE             POOL\n";

TEST(guestTable, EmptyListSaysNone) { EXPECT_EQ(guestTable({}), header + "(none)\n"); }

// Name and node are cut at 26 and 16 characters, but an ID or status longer than its column is
// printed whole and pushes the rest of its row: 123456789 and hibernating each shift it by one.
// Empty fields are still padded, which is why rows without a pool end in spaces.
TEST(guestTable, RowsToTheCharacter) {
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

// Widths count the columns a terminal shows: several characters are two or
// three bytes long, and each CJK character takes two columns. Counted as code
// points, the CJK names pushed the rest of their rows out of line.
TEST(guestTable, WidthsAndCutsCountDisplayColumns) {
  // 27 code points in 30 columns. The last name's 13th CJK character would
  // straddle the edge of its column: it is left out and the column padded.
  std::string name = "Größenänderung-café-日本語-abc";
  ASSERT_EQ(codePoints(name), 27u);
  std::vector<guest> gs = {
      {200, name, "running", "alpha", "qemu", "ünïcode", false},
      {201, "éé", "stopped", "ñode", "lxc", "", false},
      {202, "数据库服务器", "停止", "节点一", "qemu", "池", false},
      {203, "a日本語日本語日本語日本語日本", "running", "ノード", "lxc", "", false},
      // Status words in another script line up like any other.
      {204, "x", "gestört", "alpha", "lxc", "p", false},
      {205, "y", "работает", "alpha", "qemu", "p", false},
  };
  EXPECT_EQ(guestTable(gs),
            header +
                "200      qemu   Größenänderung-café-日本語 running    alpha            ünïcode\n"
                "201      lxc    éé                         stopped    ñode             \n"
                "202      qemu   数据库服务器               停止       节点一           池\n"
                "203      lxc    a日本語日本語日本語日本語  running    ノード           \n"
                "204      lxc    x                          gestört    alpha            p\n"
                "205      qemu   y                          работает   alpha            p\n");
}

// Cluster text in a cell is shown as on the terminal: a line feed cannot
// start a row of its own, a carriage return cannot overwrite one, and a NUL
// (which ends whiptail's reading of the view) cannot hide the rows after it.
TEST(guestTable, ControlCharactersInCellsAreEscaped) {
  std::vector<guest> gs = {
      {100, std::string("a\nb\0c", 5), "running", "alpha", "qemu", "p\rq", false},
      {101, "next", std::string("st\x1b[2J", 6), "beta", "lxc", "", false},
      // DEL erases the character before it on many terminals.
      {102, "ab\x7f\x7f", "stopped", "gamma", "lxc", "\x7f", false},
  };
  EXPECT_EQ(guestTable(gs),
            header +
                "100      qemu   a\\x0ab\\x00c                running    alpha            p\\x0dq\n"
                "101      lxc    next                       st\\x1b[2J  beta             \n"
                "102      lxc    ab\\x7f\\x7f                 stopped    gamma            \\x7f\n");
}

// Widths the viewer shows: 72 columns of text on an 80-column terminal, 112
// on a 120-column one.
TEST(fitGuestTable, ShrinksTheNameThenLeavesOutThePool) {
  auto vm = [](int64_t id, std::string name, std::string pool) {
    return guest{id, std::move(name), "running", "pve1", "qemu", std::move(pool), false};
  };
  const std::vector<guest> shortPools = {vm(100, "web", "prod"), vm(101, "db", "")};
  const std::vector<guest> longPool = {vm(100, "web", "a-pool-of-23-characters")};
  const std::vector<guest> nineDigits = {vm(123456789, "big", "prod")};
  struct {
    const char* What;
    std::vector<guest> Guests;
    int Width;
    size_t Name;
    bool Pool;
    int FullColumns;
  } cases[] = {
      {"fits at 120", shortPools, 112, 26, true, 0},
      {"a long pool at 120 still gets the full table", longPool, 112, 26, true, 0},
      {"the header alone needs 75", {}, 75, 26, true, 0},
      {"the header at 80", {}, 72, 23, true, 0},
      {"short pools at 80", shortPools, 72, 23, true, 0},
      {"a pool of 15 leaves a name of 12", {vm(1, "n", std::string(15, 'p'))}, 72, 12, true, 0},
      {"a pool of 16 goes", {vm(1, "n", std::string(16, 'p'))}, 72, 26, false, 95},
      {"a long pool at 80", longPool, 72, 26, false, 102},
      {"an ID longer than its column pushes the row", nineDigits, 72, 22, true, 0},
      // 11 characters in 22 bytes: one column over, not twelve.
      {"a status word longer than its column, in Cyrillic",
       {guest{100, "web", "остановлено", "pve1", "qemu", "prod", false}},
       72,
       22,
       true,
       0},
      {"at 60 columns the pool goes and the name shrinks", shortPools, 52, 8, false, 83},
      {"never narrower than the header word", shortPools, 30, 4, false, 83},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    tableLayout l = fitGuestTable(c.Guests, c.Width);
    EXPECT_EQ(l.NameWidth, c.Name);
    EXPECT_EQ(l.WithPool, c.Pool);
    EXPECT_EQ(l.FullColumns, c.FullColumns);
    if (c.Name >= 12 && c.Width < 112) {
      // Every line of a fitted table fits.
      std::string table = guestTable(c.Guests, l);
      for (const std::string& line : splitLines(table))
        EXPECT_LE(codePoints(line), size_t(c.Width)) << line;
    }
  }
}

TEST(guestTable, FittedLayouts) {
  std::vector<guest> gs = {
      {100, "a-name-of-exactly-26-chars", "running", "a-node-of-17-char", "qemu", "prod", false},
      {101, "b", "stopped", "pve1", "lxc", "", false},
  };
  EXPECT_EQ(guestTable(gs, {23, true, 0}),
            "ID       TYPE   NAME                    STATUS     NODE             POOL\n"
            "100      qemu   a-name-of-exactly-26-ch running    a-node-of-17-cha prod\n"
            "101      lxc    b                       stopped    pve1             \n");
  // Without the pool column the node is the last one: cut, but not padded.
  EXPECT_EQ(guestTable(gs, {26, false, 95}),
            "ID       TYPE   NAME                       STATUS     NODE\n"
            "100      qemu   a-name-of-exactly-26-chars running    a-node-of-17-cha\n"
            "101      lxc    b                          stopped    pve1\n");
  EXPECT_EQ(guestTable({}, {10, false, 95}),
            "ID       TYPE   NAME       STATUS     NODE\n(none)\n");
  EXPECT_EQ(tableNote({26, false, 95}), "POOL column left out to fit; 95 columns show it.\n");
  EXPECT_EQ(tableNote({23, true, 0}), "");
}

guest marked(int64_t id, std::string pool, std::string lock, std::string ha,
             std::vector<std::string> tags) {
  return guest{id,    "web",           "running",     "pve1",         "qemu", std::move(pool),
               false, std::move(lock), std::move(ha), std::move(tags)};
}

TEST(guestMarks, LockThenHAThenEachTagInOrder) {
  struct {
    guest G;
    std::string Want;
  } cases[] = {
      {marked(1, "", "", "", {}), ""},
      {marked(1, "", "backup", "", {}), "locked:backup"},
      {marked(1, "", "", "started", {}), "HA:started"},
      {marked(1, "", "", "", {"db"}), "#db"},
      {marked(1, "", "backup", "started", {"db", "eu"}), "locked:backup HA:started #db #eu"},
      {marked(1, "", "", "migrate", {"zz", "aa"}), "HA:migrate #zz #aa"},
      // Cluster text, escaped as in every cell.
      {marked(1, "", "a\nb", "", {"x\x1b[2J"}), "locked:a\\x0ab #x\\x1b[2J"},
  };
  for (const auto& c : cases) EXPECT_EQ(guestMarks(c.G), c.Want);
}

TEST(guestTable, TheMarksColumnOnlyWhereARowHasMarks) {
  const std::vector<guest> gs = {marked(100, "prod", "", "", {"db", "eu"}),
                                 marked(101, "", "backup", "started", {}),
                                 marked(102, "lab", "", "", {})};
  EXPECT_EQ(guestTable(gs),
            "ID       TYPE   NAME                       STATUS     NODE             POOL MARKS\n"
            "100      qemu   web                        running    pve1             prod #db #eu\n"
            "101      qemu   web                        running    pve1                  "
            "locked:backup HA:started\n"
            "102      qemu   web                        running    pve1             lab\n");
  // Without marks in any row the table is as it always was.
  EXPECT_EQ(
      guestTable({marked(102, "lab", "", "", {})}),
      header + "102      qemu   web                        running    pve1             lab\n");
  // Left out by the layout.
  tableLayout withoutMarks;
  withoutMarks.WithMarks = false;
  withoutMarks.FullColumns = 120;
  EXPECT_EQ(guestTable(gs, withoutMarks),
            header +
                "100      qemu   web                        running    pve1             prod\n"
                "101      qemu   web                        running    pve1             \n"
                "102      qemu   web                        running    pve1             lab\n");
  EXPECT_EQ(tableNote(withoutMarks), "MARKS column left out to fit; 120 columns show it.\n");
  tableLayout neither = withoutMarks;
  neither.WithPool = false;
  EXPECT_EQ(tableNote(neither),
            "POOL column left out to fit; 120 columns show it.\n"
            "MARKS column left out to fit; 120 columns show it.\n");
}

// The marks go before the name shrinks or the pool goes; the note's width is
// that of the table with everything.
TEST(fitGuestTable, LeavesOutTheMarksFirst) {
  const std::vector<guest> tagged = {marked(100, "prod", "", "", {"db"}),
                                     marked(101, "", "backup", "started", {"a", "b"})};
  struct {
    const char* What;
    std::vector<guest> Guests;
    int Width;
    size_t Name;
    bool Pool, Marks;
    int FullColumns;
  } cases[] = {
      {"at 120 everything", tagged, 112, 26, true, true, 0},
      // 45 fixed + 26 name + 4 pool + 1 + 30 marks
      {"exactly wide enough", tagged, 106, 26, true, true, 0},
      {"one column short: the marks go, the name stays", tagged, 105, 26, true, false, 114},
      {"at 80 the name shrinks too", tagged, 72, 23, true, false, 114},
      {"at 60 all three", tagged, 52, 8, false, false, 114},
      {"no marks: as before", {marked(100, "prod", "", "", {})}, 72, 23, true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const tableLayout l = fitGuestTable(c.Guests, c.Width);
    EXPECT_EQ(l.NameWidth, c.Name);
    EXPECT_EQ(l.WithPool, c.Pool);
    EXPECT_EQ(l.WithMarks, c.Marks);
    EXPECT_EQ(l.FullColumns, c.FullColumns);
    if (c.Width < 112) {
      for (const std::string& line : splitLines(guestTable(c.Guests, l))) {
        EXPECT_LE(codePoints(line), size_t(c.Width)) << line;
      }
    }
  }
}

// IDs count up from 100 and types alternate, qemu for even and lxc for odd, so the expected [VM]
// and [CT] marks follow from the index.
std::vector<guest> numbered(int n) {
  std::vector<guest> gs;
  for (int i = 0; i < n; ++i)
    gs.push_back(
        {100 + i, "g" + std::to_string(i), "running", "alpha", i % 2 ? "lxc" : "qemu", "", false});
  return gs;
}

TEST(describeGuests, CutsAfterMax) {
  struct {
    int Guests;
    int Max;
    std::string Want;
  } cases[] = {
      {0, 12, ""},
      {0, 0, ""},
      {2, 2, "  100 g0 [VM] on alpha\n  101 g1 [CT] on alpha"},
      {3, 2, "  100 g0 [VM] on alpha\n  101 g1 [CT] on alpha\n...and 1 more"},
      {3, 0, "...and 3 more"},
      {1, 12, "  100 g0 [VM] on alpha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Guests) + " guests, max " + std::to_string(c.Max));
    EXPECT_EQ(describeGuests(numbered(c.Guests), c.Max), c.Want);
  }

  std::string fourteen = describeGuests(numbered(14), 12);
  EXPECT_EQ(std::count(fourteen.begin(), fourteen.end(), '\n'), 12);
  EXPECT_TRUE(fourteen.ends_with("  111 g11 [CT] on alpha\n...and 2 more")) << fourteen;
}

}  // namespace
}  // namespace tarnfold

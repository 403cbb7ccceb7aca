/*
 * Checks the text for one node's status and for a table of nodes, each against the whole expected
 * string. Status cases go from JSON text through decodeJSON to nodeStatusText; the table starts
 * from nodeFigures filled in directly.
 */
#include "reports/nodeviews.h"

#include <gtest/gtest.h>

namespace tarnfold {
namespace {

jsonMap decoded(const std::string& doc) {
  jsonMap map;
  const failure err = decodeJSON(doc, map);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns a
  // map. err->Text is read only when the check fails, so only when err is set.
  EXPECT_FALSE(err) << err->Text;
  return map;
}

TEST(nodeStatusText, FiguresPresentAreShownAndTheCPUFigureIsNot) {
  // In the first case 93784 s is 86400 + 7200 + 180 + 4, shown as 1d 2h 3m without the seconds,
  // and 1610612736 bytes is 1.50 GiB.
  struct {
    const char* Name;
    std::string Answer;
    std::string Want;
  } cases[] = {
      {"whole answer",
       R"({"cpu":0,"uptime":93784,"loadavg":["0.52","0.40","0.31"],)"
       R"("cpuinfo":{"cpus":8,"model":"Xeon"},)"
       R"("memory":{"used":1610612736,"total":4294967296,"free":0},)"
       R"("rootfs":{"used":1073741824,"total":10737418240},"kversion":"Linux 6.8",)"
       R"("pveversion":"pve-manager/8.3.0/x"})",
       "uptime:     1d 2h 3m\n"
       "load:       0.52 0.40 0.31 (1, 5, 15 min)\n"
       "CPUs:       8, Xeon\n"
       "memory:     1.50 / 4.00 GiB\n"
       "root disk:  1.00 / 10.00 GiB\n"
       "kernel:     Linux 6.8\n"
       "version:    pve-manager/8.3.0/x\n"},
      // Load figures as numbers, an object without its total, text that
      // would move the terminal's cursor.
      {"odd shapes", R"({"loadavg":[1.5,0.25],"memory":{"used":5},"kversion":"a\u001b[2Jb"})",
       "load:       1.5 0.25\n"
       "kernel:     a\\x1b[2Jb\n"},
      {"nothing known", R"({"cpu":0,"idle":0})",
       "The node's answer holds none of the figures shown here.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(nodeStatusText(decoded(c.Answer)), c.Want) << c.Name;
}

TEST(nodeListText, SortedByNameWithDashesForNodesThatAreNotOnline) {
  const std::vector<nodeFigures> nodes = {
      {"pve2", "online", 0.5, 4, 1073741824, 4294967296, 0, 10737418240, 3600},
      {"pve10", "offline"},
      {"pve1", "unknown"},
  };
  // Names sort as text, so pve10 precedes pve2. The NODE column is as wide as its longest cell:
  // five here, four in the empty table.
  EXPECT_EQ(nodeListText(nodes),
            "NODE  STATUS   CPU            MEMORY GiB    DISK GiB      UPTIME\n"
            "pve1  unknown  -              -             -             -\n"
            "pve10 offline  -              -             -             -\n"
            "pve2  online   50.0% of 4     1.00/4.00     0.00/10.00    1h 0m\n");
  EXPECT_EQ(nodeListText({}),
            "NODE STATUS   CPU            MEMORY GiB    DISK GiB      UPTIME\n(no nodes)\n");
}

}  // namespace
}  // namespace tarnfold

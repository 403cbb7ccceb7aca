// The views an admin reads figures from: a guest's status, a node's status
// and the node list, as tables in their units, from the simulator's answers,
// which have the platform's own shape (and its CLI's constant 0 CPU).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Matcher;
using testing::MatchesRegex;

// getline drops the line feed and yields no empty element after a final one: "a\nb\n" gives two
// lines. An empty line in between stays, so the number of lines is part of every comparison made
// with the result.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// MatchesRegex covers the whole line, so trailing text fails a pattern too. A literal dot or
// bracket in a pattern takes two backslashes, one for C++ and one for the expression.
std::vector<Matcher<const std::string&>> matching(const std::vector<std::string>& patterns) {
  std::vector<Matcher<const std::string&>> out;
  for (const std::string& p : patterns) out.push_back(MatchesRegex(p));
  return out;
}

const std::string clusterTitle = "Cluster and Node";

// For the tests without parameters; the guest cases have a fixture of their own below.
class statusTablesTest : public consoleTest {};

// --- a guest's status ---------------------------------------------------------------

struct guestStatusCase {
  const char* Name;
  // The main menu entry that leads to the menu titled MenuTitle, whose "status" entry then asks
  // for the guest.
  std::string MainTag;
  std::string MenuTitle;
  std::string ID;
  // Used twice: as the title the scripted answer waits for, and to make sure that dialog 4 is the
  // text box whose lines are compared.
  std::string Title;
  std::vector<std::string> Lines;  // a regular expression per line
  friend void PrintTo(const guestStatusCase& c, std::ostream* os) { *os << c.Name; }
};

class guestStatusTableTest : public consoleTest,
                             public testing::WithParamInterface<guestStatusCase> {};

// Walks from the main menu to the guest's status and compares the text the console gave whiptail
// to show, line by line and in order.
TEST_P(guestStatusTableTest, ShowsTheFiguresInTheirUnits) {
  const guestStatusCase& c = GetParam();
  const consoleRun run =
      demoRun()
          .fromMainMenu(c.MainTag)
          .answers({expectTitle(c.MenuTitle, "ok status"),
                    expectTitle("Select guest", "ok " + c.ID), expectTitle(c.Title, "ok")})
          .expectingExit(0)
          .run();
  // Warning, main menu, guest menu, guest selection and text box take the five scripted answers.
  // Two more dialogs follow once the answers have run out, on the way to the end of the program.
  // ASSERT guards the index 4 used below.
  ASSERT_EQ(run.Dialogs.size(), 7u) << run.report();
  ASSERT_EQ(run.Dialogs[4].summary(), "textbox \"" + c.Title + "\"");
  EXPECT_THAT(lines(run.Dialogs[4].Textbox), ElementsAreArray(matching(c.Lines)))
      << run.Dialogs[4].Textbox;
}

// The patterns fix labels, units and assigned sizes and leave most measured figures open. A
// stopped guest shows "-" as uptime and 0.00 of its memory in use. A VM's disk line gives the size
// with "use not reported"; a container's gives use and size, and a swap line stands before it.
INSTANTIATE_TEST_SUITE_P(
    statusTables, guestStatusTableTest,
    testing::Values(
        guestStatusCase{"RunningVM",
                        "vms",
                        "Virtual Machines (QEMU) - whole cluster",
                        "100",
                        "VM 100 status",
                        {"status:    running", "name:      web01", "node:      pve1",
                         "uptime:    [0-9]+h [0-9]+m", "CPU:       [0-9]+\\.[0-9]% of 2 CPUs",
                         "memory:    [0-9]+\\.[0-9]{2} / 4\\.00 GiB",
                         "disk:      32\\.00 GiB \\(use not reported\\)", "HA:        not managed",
                         "lock:      none"}},
        // The API says running; QEMU itself is paused.
        guestStatusCase{"PausedVMOnAnotherNode",
                        "vms",
                        "Virtual Machines (QEMU) - whole cluster",
                        "200",
                        "VM 200 status",
                        {"status:    running \\(paused\\)", "name:      win-test",
                         "node:      pve2", "uptime:    [0-9]+h [0-9]+m",
                         "CPU:       0\\.0% of 2 CPUs", "memory:    [0-9]+\\.[0-9]{2} / 8\\.00 GiB",
                         "disk:      32\\.00 GiB \\(use not reported\\)", "HA:        not managed",
                         "lock:      none"}},
        guestStatusCase{
            "StoppedHAManagedVM",
            "vms",
            "Virtual Machines (QEMU) - whole cluster",
            "1000",
            "VM 1000 status",
            {"status:    stopped", "name:      scratch", "node:      pve2", "uptime:    -",
             "CPU:       0\\.0% of 2 CPUs", "memory:    0\\.00 / 2\\.00 GiB",
             "disk:      32\\.00 GiB \\(use not reported\\)", "HA:        managed, stopped",
             "lock:      none"}},
        guestStatusCase{
            "LockedVM",
            "vms",
            "Virtual Machines (QEMU) - whole cluster",
            "104",
            "VM 104 status",
            {"status:    stopped", "name:      legacy-erp", "node:      pve1", "uptime:    -",
             "CPU:       0\\.0% of [0-9]+ CPUs?", "memory:    0\\.00 / [0-9]+\\.00 GiB",
             "disk:      [0-9]+\\.00 GiB \\(use not reported\\)", "HA:        not managed",
             "lock:      backup"}},
        // A container's disk use and swap are measured.
        guestStatusCase{
            "RunningContainer",
            "containers",
            "Containers (LXC) - whole cluster",
            "101",
            "Container 101 status",
            {"status:    running", "name:      db01", "node:      pve1",
             "uptime:    [0-9]+h [0-9]+m", "CPU:       [0-9]+\\.[0-9]% of 2 CPUs",
             "memory:    [0-9]+\\.[0-9]{2} / 4\\.00 GiB", "swap:      0\\.00 / 0\\.50 GiB",
             "disk:      [0-9]+\\.[0-9]{2} / 32\\.00 GiB", "HA:        not managed",
             "lock:      none"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- a node's status and the node list ----------------------------------------------

TEST_F(statusTablesTest, NodeStatusShowsLoadMemoryDiskUptimeKernelAndVersion) {
  // The same depth as a guest's status, reached through the cluster menu, so the text box is again
  // dialog 4 of seven.
  const consoleRun run =
      demoRun()
          .fromMainMenu("cluster")
          .answers({expectTitle(clusterTitle, "ok nodestatus"),
                    expectTitle("Select node", "ok pve1"), expectTitle("Node pve1 status", "ok")})
          .expectingExit(0)
          .run();
  ASSERT_EQ(run.Dialogs.size(), 7u) << run.report();
  ASSERT_EQ(run.Dialogs[4].summary(), "textbox \"Node pve1 status\"");
  // Eight patterns for eight lines: the two adjacent literals that begin with "kernel:" join into
  // one.
  EXPECT_THAT(
      lines(run.Dialogs[4].Textbox),
      ElementsAreArray(matching({
          "uptime:     [0-9]+d [0-9]+h [0-9]+m",
          "load:       [0-9]+\\.[0-9]{2} [0-9]+\\.[0-9]{2} [0-9]+\\.[0-9]{2} \\(1, 5, 15 min\\)",
          "CPUs:       16, AMD EPYC 7302P 16-Core Processor",
          "memory:     [0-9]+\\.[0-9]{2} / 64\\.00 GiB",
          "root disk:  18\\.00 / 100\\.00 GiB",
          "swap:       0\\.00 / 8\\.00 GiB",
          "kernel:     Linux 6\\.8\\.12-4-pve #1 SMP PREEMPT_DYNAMIC PMX 6\\.8\\.12-4 "
          "\\(2024-11-06T15:04Z\\)",
          "version:    pve-manager/8\\.3\\.0/c1689ccb1065a83b",
      })))
      << run.Dialogs[4].Textbox;
}

// The simulator answers /nodes in another order at every call; the table
// is by name both times.
TEST_F(statusTablesTest, NodeListIsATableByNameAtEveryOpening) {
  // A single console opens the table twice, so the second table comes from a fresh answer and not
  // from a new start.
  const consoleRun run =
      demoRun()
          .fromMainMenu("cluster")
          .answers({expectTitle(clusterTitle, "ok nodes"), expectTitle("Cluster nodes", "ok"),
                    expectTitle(clusterTitle, "ok nodes"), expectTitle("Cluster nodes", "ok")})
          .expectingExit(0)
          .run();
  // Two answers lead to the cluster menu's entry and four more open and close the table twice.
  // With the two dialogs after the answers have run out that makes eight.
  ASSERT_EQ(run.Dialogs.size(), 8u) << run.report();
  // Dialog 0 is the warning, 1 the main menu, 2 and 4 the cluster menu, so the tables are 3 and 5.
  for (const size_t at : {3u, 5u}) {
    ASSERT_EQ(run.Dialogs[at].summary(), "textbox \"Cluster nodes\"");
    // " +" takes up the padding, which varies with the number of digits: 9.50 needs one blank more
    // than 10.50. The offline node keeps its row, with "-" in place of its figures.
    EXPECT_THAT(
        lines(run.Dialogs[at].Textbox),
        ElementsAreArray(matching({
            "NODE STATUS   CPU            MEMORY GiB    DISK GiB      UPTIME",
            "pve1 online   [0-9]+\\.[0-9]% of 16 +[0-9]+\\.[0-9]{2}/64\\.00 +18\\.00/100\\.00  "
            "[0-9]+d [0-9]+h [0-9]+m",
            "pve2 online   [0-9]+\\.[0-9]% of 16 +[0-9]+\\.[0-9]{2}/64\\.00 +18\\.00/100\\.00  "
            "[0-9]+d [0-9]+h [0-9]+m",
            "pve3 offline  -              -             -             -",
        })))
        << run.Dialogs[at].Textbox;
  }
}

}  // namespace
}  // namespace tarnfold::flowkit

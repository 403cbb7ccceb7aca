// Lists the platform answers in hash order, different at every call, are
// shown in one order: nodes and storages by name, snapshots oldest first,
// backups newest first. Each case opens its list twice with the simulator
// shuffling its answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ElementsAreArray;
using testing::Matcher;
using testing::MatchesRegex;

// One list to open. Items follows whiptail's flat argument layout, tag then label, so three rows
// are six patterns. PrintTo limits googletest's printout of the parameter to the case's name.
struct orderCase {
  const char* Name;
  std::string MainTag;
  std::vector<std::string> Answers;  // opening the list twice
  std::string ListTitle;
  std::vector<std::string> Items;  // a regular expression per tag and label
  friend void PrintTo(const orderCase& c, std::ostream* os) { *os << c.Name; }
};

class stableOrderTest : public consoleTest, public testing::WithParamInterface<orderCase> {};

// Both openings happen in one console. The dialogs of the list are then picked out of the record
// by kind and exact title, so the menus passed on the way are not counted.
TEST_P(stableOrderTest, TheSameOrderAtEveryOpening) {
  const orderCase& c = GetParam();
  const consoleRun run = demoRun()
                             .answerAtOnce()
                             .instantTasks()
                             .fromMainMenu(c.MainTag)
                             .answers(c.Answers)
                             .expectingExit(0)
                             .run();
  // MatchesRegex has to match the whole string, so "pve1" does not accept a longer tag such as
  // "pve10".
  std::vector<Matcher<const std::string&>> items;
  for (const std::string& p : c.Items) items.push_back(MatchesRegex(p));
  std::vector<std::vector<std::string>> shown;
  for (const dialogCall& d : run.Dialogs) {
    EXPECT_TRUE(d.Mismatch.empty()) << run.report();
    if (d.Kind == "menu" && d.Title == c.ListTitle) shown.push_back(d.Items);
  }
  // ASSERT ends the test here, because shown[0] and shown[1] below would otherwise index past the
  // end.
  ASSERT_EQ(shown.size(), 2u) << run.report();
  for (const std::vector<std::string>& list : shown) EXPECT_THAT(list, ElementsAreArray(items));
  // Patterns such as ".+" accept any label. Comparing the two openings with each other also
  // catches a label that moved to another row.
  EXPECT_EQ(shown[0], shown[1]);
}

const std::string vmMenu = "Virtual Machines (QEMU) - whole cluster";
const std::string snapshotMenu = "100 web01 [VM] on pve1 snapshots";

// Fits a list whose "esc" leads back to the menu it was opened from: {a, b} becomes {a, b, a, b}.
// Where "esc" leads to the main menu, the case writes out the extra main menu answer itself.
std::vector<std::string> twice(const std::vector<std::string>& answers) {
  std::vector<std::string> out = answers;
  out.insert(out.end(), answers.begin(), answers.end());
  return out;
}

// The backups' tags are row numbers, so their order shows in the archive names beside them. The
// "manual" row has to stay last, after the four archives.
INSTANTIATE_TEST_SUITE_P(
    stableOrder, stableOrderTest,
    testing::Values(
        orderCase{"NodesByName",
                  "cluster",
                  twice({expectTitle("Cluster and Node", "ok nodestatus"),
                         expectTitle("Select node", "esc")}),
                  "Select node",
                  {"pve1", "node", "pve2", "node", "pve3", "node"}},
        orderCase{
            "BackupStoragesByName",
            "backup",
            {expectTitle("Select guest", "ok 100"), expectTitle("Backup storage (pve1)", "esc"),
             expectTitle(mainMenuTitle, "ok backup"), expectTitle("Select guest", "ok 100"),
             expectTitle("Backup storage (pve1)", "esc")},
            "Backup storage (pve1)",
            {"local", "dir, .* GiB free", "pbs", "pbs, .* GiB free"}},
        orderCase{"SnapshotsOldestFirst",
                  "vms",
                  {expectTitle(vmMenu, "ok snapshots"), expectTitle("Select guest", "ok 100"),
                   expectTitle(snapshotMenu, "ok rollback"), expectTitle("Select snapshot", "esc"),
                   expectTitle(snapshotMenu, "ok delete"), expectTitle("Select snapshot", "esc")},
                  "Select snapshot",
                  {"clean-install", ".+", "before-upgrade", ".+"}},
        orderCase{
            "BackupsNewestFirst",
            "restore",
            {expectTitle("Enter ID", "ok 106"), expectTitle("Select node", "ok pve1"),
             expectTitle("Backup storage (pve1)", "ok local"), expectTitle("Select backup", "esc"),
             expectTitle(mainMenuTitle, "ok restore"), expectTitle("Enter ID", "ok 106"),
             expectTitle("Select node", "ok pve1"),
             expectTitle("Backup storage (pve1)", "ok local"), expectTitle("Select backup", "esc")},
            "Select backup",
            {"1", "vzdump-lxc-101-.*", "2", "vzdump-qemu-100-.*", "3", "vzdump-qemu-103-.*", "4",
             "vzdump-qemu-100-.*", "manual", "Enter an archive path manually\\.\\.\\."}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tarnfold::flowkit

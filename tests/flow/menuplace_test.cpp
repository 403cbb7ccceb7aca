// Every menu that is shown again after an action opens on the entry chosen
// last, through whiptail's --default-item; its first showing opens on its
// first entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ElementsAreArray;

struct placeCase {
  const char* Name;
  std::string MainTag;               // "": the main menu itself is the one looked at
  std::vector<std::string> Answers;  // after MainTag in the main menu
  std::string MenuTitle;
  std::vector<std::string> Defaults;  // of each showing of that menu
  friend void PrintTo(const placeCase& c, std::ostream* os) { *os << c.Name; }
};

class menuPlaceTest : public consoleTest, public testing::WithParamInterface<placeCase> {};

TEST_P(menuPlaceTest, OpensOnTheEntryChosenLast) {
  const placeCase& c = GetParam();
  demoRun run = demoRun().answerAtOnce().instantTasks().expectingExit(0);
  run = c.MainTag.empty() ? run.afterWarning() : run.fromMainMenu(c.MainTag);
  const consoleRun done = run.answers(c.Answers).run();
  std::vector<std::string> defaults;
  for (const dialogCall& d : done.Dialogs)
    if (d.Kind == "menu" && d.Title == c.MenuTitle) defaults.push_back(d.DefaultItem);
  EXPECT_THAT(defaults, ElementsAreArray(c.Defaults)) << done.report();
  for (const dialogCall& d : done.Dialogs) EXPECT_TRUE(d.Mismatch.empty()) << done.report();
}

const std::string vmMenu = "Virtual Machines (QEMU) - whole cluster";
const std::string clusterMenu = "Cluster and Node";

INSTANTIATE_TEST_SUITE_P(
    menuPlace, menuPlaceTest,
    testing::Values(
        placeCase{"MainMenuAfterASubmenu",
                  "",
                  {expectTitle(mainMenuTitle, "ok cluster"), expectTitle(clusterMenu, "ok back"),
                   expectTitle(mainMenuTitle, "ok storage"),
                   expectTitle("Storage (this node)", "cancel")},
                  mainMenuTitle,
                  {"", "cluster", "storage"}},
        placeCase{"GuestMenuAfterTheListing",
                  "vms",
                  {expectTitle(vmMenu, "ok list"), expectTitle("Virtual Machines (QEMU)", "ok")},
                  vmMenu,
                  {"", "list"}},
        // A cancelled guest picker still leaves the cursor on the action.
        placeCase{"GuestMenuAfterACancelledPicker",
                  "vms",
                  {expectTitle(vmMenu, "ok reboot"), expectTitle("Select guest", "cancel")},
                  vmMenu,
                  {"", "reboot"}},
        placeCase{"ReportMenuAfterAReport",
                  "cluster",
                  {expectTitle(clusterMenu, "ok nodes"), expectTitle("Cluster nodes", "ok"),
                   expectTitle(clusterMenu, "ok tasks"), expectTitle("Recent cluster tasks", "ok")},
                  clusterMenu,
                  {"", "nodes", "tasks"}},
        placeCase{"PoolsMenuAfterTheListing",
                  "pools",
                  {expectTitle("Resource Pools", "ok list")},
                  "Resource Pools",
                  {"", "list"}},
        placeCase{"SnapshotMenuAfterTheList",
                  "vms",
                  {expectTitle(vmMenu, "ok snapshots"), expectTitle("Select guest", "ok 100"),
                   expectTitle("100 web01 [VM] on pve1 snapshots", "ok list")},
                  "100 web01 [VM] on pve1 snapshots",
                  {"", "list"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The task list's tags are positions in a list read afresh each time; the
// place kept is the task opened last.
TEST_F(consoleTest, TaskListOpensOnTheTaskOpenedLast) {
  const consoleRun run =
      demoRun()
          .unshuffled()
          .shellFirst("\"$SIM\" task add pve2 vzdump 202 --ago 60 --count 3 >/dev/null\n")
          .fromMainMenu("tasks")
          .answers({expectTitle("Tasks", "ok 2"), "ok", expectTitle("Tasks", "esc")})
          .expectingExit(0)
          .run();
  std::vector<std::string> defaults;
  for (const dialogCall& d : run.Dialogs)
    if (d.Kind == "menu" && d.Title == "Tasks") defaults.push_back(d.DefaultItem);
  EXPECT_THAT(defaults, ElementsAreArray({"", "2"})) << run.report();
}

}  // namespace
}  // namespace tarnfold::flowkit

// A console started read-only against the simulated demo cluster: every menu
// as it is offered then, an entry left out that is answered anyway, the start
// event, and the request paths refusing a change when they are called
// directly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

const std::string readOnlyTitle = mainMenuTitle + " - READ-ONLY";

const demoRun readOnly = demoRun()
                             .unshuffled()
                             .instantTasks()
                             .set(&consoleOptions::Args, std::vector<std::string>{"--read-only"})
                             .afterWarning()
                             .expectingExit(0);

// Every call of the run that could change something: pvesh other than a
// read, and the host tools that act on a guest.
std::vector<argv> changingCalls(const consoleRun& run) {
  std::vector<argv> out;
  for (const argv& call : run.SimCalls) {
    if (call.empty()) continue;
    const bool pveshChange = call[0] == "pvesh" && call.size() > 1 && call[1] != "get";
    if (pveshChange || call[0] == "pct" || call[0] == "ssh" || call[0] == "qm" ||
        call[0] == "vzdump")
      out.push_back(call);
  }
  return out;
}

std::vector<std::string> tagsOf(const std::vector<std::string>& items) {
  std::vector<std::string> tags;
  for (size_t i = 0; i < items.size(); i += 2) tags.push_back(items[i]);
  return tags;
}

class readOnlyTest : public consoleTest {};

struct menuCase {
  const char* Name;
  std::string Setup;                 // shell lines before the console
  std::vector<std::string> Answers;  // from the main menu to the menu checked
  std::string Title;                 // the menu checked; its title starts so
  std::vector<std::string> Tags;     // what it offers in read-only mode
  std::string Forged;                // a change tag answered although not offered
  friend void PrintTo(const menuCase& c, std::ostream* os) { *os << c.Name; }
};

class readOnlyMenuTest : public readOnlyTest, public testing::WithParamInterface<menuCase> {};

// The menu offers no change, and answering a change's tag anyway (a dialog
// program that answers what it was not offered) only shows the menu again.
TEST_P(readOnlyMenuTest, OffersNoChangeAndTakesNone) {
  const menuCase& c = GetParam();
  std::vector<std::string> answers = c.Answers;
  answers.push_back("ok " + c.Forged);
  answers.push_back("esc");
  const consoleRun run = readOnly.shellFirst(c.Setup).answers(answers).run();
  ASSERT_GE(run.Dialogs.size(), answers.size() + 1) << run.report();
  EXPECT_EQ(run.Dialogs[1].Title, readOnlyTitle);
  const dialogCall& checked = run.Dialogs[answers.size() - 1];
  EXPECT_THAT(checked.Title, StartsWith(c.Title)) << run.report();
  EXPECT_THAT(tagsOf(checked.Items), ElementsAreArray(c.Tags)) << run.report();
  // The forged answer led straight back to the same menu.
  const dialogCall& next = run.Dialogs[answers.size()];
  EXPECT_EQ(next.Title, checked.Title) << run.report();
  EXPECT_EQ(next.Items, checked.Items);
  EXPECT_THAT(changingCalls(run), IsEmpty()) << run.report();
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1") + " (read-only)", exitEvent));
}

const std::vector<std::string> mainTags = {
    "vms",    "containers", "pools",   "backups", "cluster",      "storage", "tasks",
    "system", "resources",  "version", "perf",    "subscription", "dab",     "quit"};
const std::vector<std::string> guestTags = {"list",      "status",  "config", "resources",
                                            "snapshots", "history", "back"};

INSTANTIATE_TEST_SUITE_P(
    menus, readOnlyMenuTest,
    testing::Values(
        menuCase{"MainMenu", "", {}, readOnlyTitle, mainTags, "restore"},
        menuCase{"MainMenuBackup", "", {}, readOnlyTitle, mainTags, "backup"},
        menuCase{"VirtualMachines",
                 "",
                 {expectTitle(readOnlyTitle, "ok vms")},
                 "Virtual Machines (QEMU) - whole cluster",
                 guestTags,
                 "start"},
        menuCase{"VirtualMachinesMigrate",
                 "",
                 {expectTitle(readOnlyTitle, "ok vms")},
                 "Virtual Machines (QEMU) - whole cluster",
                 guestTags,
                 "migrate"},
        menuCase{"Containers",
                 "",
                 {expectTitle(readOnlyTitle, "ok containers")},
                 "Containers (LXC) - whole cluster",
                 guestTags,
                 "unlock"},
        menuCase{"Snapshots",
                 "",
                 {expectTitle(readOnlyTitle, "ok vms"), "ok snapshots",
                  expectTitle("Select guest", "ok 100")},
                 "100 web01 [VM] on pve1 snapshots",
                 {"list", "back"},
                 "rollback"},
        menuCase{"Pools",
                 "",
                 {expectTitle(readOnlyTitle, "ok pools")},
                 "Resource Pools",
                 {"list", "back"},
                 "start"},
        // The jobs, coverage and last backups are read; protection and notes
        // change a backup.
        menuCase{"Backups",
                 "",
                 {expectTitle(readOnlyTitle, "ok backups")},
                 "Backups",
                 {"jobs", "coverage", "last", "back"},
                 "protect"},
        menuCase{"RunningTask",
                 "\"$SIM\" set duration vzdump 3600\n"
                 "\"$SIM\" task start -- create /nodes/pve1/vzdump --vmid 101 --storage local "
                 ">/dev/null\n",
                 {expectTitle(readOnlyTitle, "ok tasks"), expectTitle("Tasks", "ok 1")},
                 "vzdump of guest 101",
                 {"follow", "back"},
                 "stop"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The backups menu still shows the jobs and the guests no job takes in: a
// job picked shows what it takes in, and no run or backup is offered.
TEST_F(readOnlyTest, BackupJobsAndCoverageAreShownAndNothingRuns) {
  const std::string job = "backup-3f7a9c21-5e0b";
  const consoleRun run =
      readOnly
          .answers({expectTitle(readOnlyTitle, "ok backups"), expectTitle("Backups", "ok jobs"),
                    expectTitle("Backup jobs", "ok " + job), expectTitle("Backup job " + job, "ok"),
                    expectTitle("Backup jobs", "esc"), expectTitle("Backups", "ok coverage"),
                    expectTitle("Guests not backed up by any job", "ok"),
                    expectTitle("Backups", "esc"), "esc"})
          .run();
  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, "menu \"" + readOnlyTitle + "\"", "menu \"Backups\"",
                          "menu \"Backup jobs\"", "msgbox \"Backup job " + job + "\"",
                          "menu \"Backup jobs\"", "menu \"Backups\"",
                          "textbox \"Guests not backed up by any job\"", "menu \"Backups\"",
                          "menu \"" + readOnlyTitle + "\""))
      << run.report();
  EXPECT_THAT(run.Dialogs[3].Text, StartsWith("Pick a job to see its guests.\n\n"));
  EXPECT_EQ(run.Dialogs[4].Text, "Backup job " + job + ":\n\n100, 103, 200");
  EXPECT_THAT(run.Dialogs[7].Textbox,
              AllOf(StartsWith("7 guests are in no backup job:\n\n104 [VM] legacy-erp\n"),
                    HasSubstr("\n9001 [CT] alpine-ct-template\n")));
  EXPECT_THAT(changingCalls(run), IsEmpty()) << run.report();
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1") + " (read-only)", exitEvent));
}

TEST_F(readOnlyTest, TheEnvironmentVariableStartsItReadOnlyToo) {
  const consoleRun run = demoRun()
                             .env("TARNFOLD_READ_ONLY", "1")
                             .afterWarning()
                             .expectingExit(0)
                             .answers({expectTitle(readOnlyTitle, "ok quit")})
                             .run();
  EXPECT_THAT(run.dialogSummaries(), ElementsAre(warning, "menu \"" + readOnlyTitle + "\""));
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1") + " (read-only)", exitEvent));
}

TEST_F(readOnlyTest, WithoutItTheConsoleIsAsBefore) {
  const consoleRun run = demoRun()
                             .env("TARNFOLD_READ_ONLY", "0")
                             .afterWarning()
                             .expectingExit(0)
                             .answers({expectTitle(mainMenuTitle, "ok quit")})
                             .run();
  ASSERT_EQ(run.Dialogs.size(), 2u) << run.report();
  EXPECT_EQ(run.Dialogs[1].Title, mainMenuTitle);
  EXPECT_EQ(run.Dialogs[1].Items, mainMenuItems);
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// The second line of defence: the request paths themselves refuse, for a
// path that reached them without a menu.
struct directCase {
  const char* Name;
  argv Driver;
  std::string Refused;  // the change as the refusal event names it
  friend void PrintTo(const directCase& c, std::ostream* os) { *os << c.Name; }
};

class readOnlyDirectTest : public readOnlyTest, public testing::WithParamInterface<directCase> {};

TEST_P(readOnlyDirectTest, TheRequestPathRefusesAChange) {
  const directCase& c = GetParam();
  const consoleRun run = demoRun()
                             .unshuffled()
                             .instantTasks()
                             .env("TARNFOLD_READ_ONLY", "1")
                             .input("\n")
                             .driver(c.Driver)
                             .expectingExit(0)
                             .run();
  EXPECT_THAT(changingCalls(run), IsEmpty()) << run.report();
  EXPECT_THAT(run.ActionLog, ElementsAre("refused (read-only): " + c.Refused)) << run.report();
  const std::string said = run.Stdout + (run.Dialogs.empty() ? "" : run.Dialogs.back().Textbox);
  EXPECT_THAT(said, AllOf(HasSubstr("The console runs in read-only mode: nothing was sent."),
                          HasSubstr(c.Refused)))
      << run.report();
}

INSTANTIATE_TEST_SUITE_P(
    paths, readOnlyDirectTest,
    testing::Values(
        directCase{"ApiCall",
                   {"api-call", "delete", "/nodes/pve1/tasks/UPID:pve1:0:0:0:vzdump:100:root@pam:"},
                   "pvesh delete /nodes/pve1/tasks/UPID:pve1:0:0:0:vzdump:100:root@pam: "
                   "--output-format json"},
        directCase{"RunAndWait",
                   {"run-and-wait", "Start VM 100", "create", "/nodes/pve1/qemu/100/status/start"},
                   "pvesh create /nodes/pve1/qemu/100/status/start --output-format json"},
        directCase{"RunAndFollow",
                   {"run-and-follow", "Backup", "create", "/nodes/pve1/vzdump", "--vmid", "100",
                    "--storage", "local"},
                   "pvesh create /nodes/pve1/vzdump --vmid 100 --storage local --output-format "
                   "json"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tarnfold::flowkit

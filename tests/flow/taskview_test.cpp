// The task view of the real console against the simulated demo cluster, on
// a real node's platform (requests run in the foreground): the cluster's
// tasks in one menu, the filter step, following a task started outside the
// console, an ended task's log, stopping a running backup, a guest's task
// history, and the start-up step that closes the loop on tasks an earlier
// run left running.
//
// The demo's own history: pve1 vzdump 100, vzdump 104 (interrupted by
// signal), vzdump 101, vzstart 105; pve2 qmstart 202, qmigrate 202.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::StartsWith;

// Dialog summaries have the form kind, then the title in quotes, so this matches the task list
// exactly. Where a title carries a start time, the tests use StartsWith on the summary instead.
const std::string tasksMenu = "menu \"Tasks\"";
// "Jan 02 21:40" in a label or a heading.
const std::string when = "[A-Z][a-z][a-z] [0-9][0-9] [0-9][0-9]:[0-9][0-9]";

// Foreground mode, the default of the simulator: a real node.
const demoRun taskView = demoRun()
                             .unshuffled()
                             .env("TZ", "UTC")
                             .afterWarning()
                             .expectingExit(0)
                             .answers({expectTitle(mainMenuTitle, "ok tasks")});

// Picks from the recorded calls those that read one node's task list. The path must start with
// "/nodes/" and hold "/tasks" without a slash after it: "/nodes/pve1/tasks" is kept, while a path
// below one task, such as "/nodes/pve1/tasks/UPID...", and a cluster-wide path are passed over.
// The calls come back whole and in the order they were made, so tests can check their options too.
std::vector<std::vector<std::string>> taskListReads(const consoleRun& run) {
  std::vector<std::vector<std::string>> reads;
  // The size test comes first because the verb and the path are read by index; a shorter call is
  // skipped instead of read past its end.
  for (const auto& call : run.SimCalls)
    if (call.size() > 2 && call[1] == "get" && call[2].find("/tasks") != std::string::npos &&
        call[2].rfind("/nodes/", 0) == 0 && call[2].find("/tasks/") == std::string::npos)
      reads.push_back(call);
  return reads;
}

// Adds nothing to consoleTest; it gives the tests without parameters a suite name of their own.
class taskViewTest : public consoleTest {};

// The demo's six ended tasks and the four set up here make ten, two of them running. The running
// qmigrate started 330 seconds ago, before the vzdump of pve3 (60) and the qmshutdown (120), yet
// must stand above both: running tasks come first, and within each group the newest leads.
TEST_F(taskViewTest, ListsRunningTasksFirstAcrossTheNodesInLabelsThatFit80Columns) {
  const consoleRun run =
      taskView
          .shellFirst(
              "\"$SIM\" set duration vzdump 3600\n"
              "\"$SIM\" task start --user alice@pve -- create /nodes/pve1/vzdump --vmid 101 "
              "--storage local >/dev/null\n"
              "\"$SIM\" task add pve2 qmigrate 1000 --status running --ago 330 >/dev/null\n"
              "\"$SIM\" task add pve3 vzdump 301 --ago 60 --status 'ERROR: Backup of VM 301 "
              "failed - unable to create temporary directory on usb-backup' >/dev/null\n"
              "\"$SIM\" task add pve2 qmshutdown 202 --ago 120 --status 'WARNINGS: 2' "
              ">/dev/null\n")
          .answers({expectTitle("Tasks", "esc"), expectTitle(mainMenuTitle, "ok quit")})
          .run();
  // No filter dialog stands between the main menu and the list: ten tasks are offered at once,
  // whereas the 506 of the filter test are asked about first.
  ASSERT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu, tasksMenu, mainMenu))
      << run.report();
  // Dialog 0 is the warning and dialog 1 the main menu, so the list is dialog 2. The summaries
  // asserted above make this index valid.
  const dialogCall& m = run.Dialogs[2];
  EXPECT_EQ(m.Text, "2 running and 8 ended tasks, newest first:");
  EXPECT_EQ(m.Width, 76);
  EXPECT_THAT(m.tags(), ElementsAre("1", "2", "3", "4", "5", "6", "7", "8", "9", "10"));
  // Items is flat, a tag and then its label, so ten tasks give 20 entries and the label of tag n
  // is at 2n - 1. This has to be an ASSERT, as the lines below index into the list.
  ASSERT_EQ(m.Items.size(), 20u);
  // The " +" in these patterns allows for the blanks that pad a column, so the test does not fix
  // the column widths.
  EXPECT_THAT(m.Items[1], MatchesRegex("pve1 vzdump +101  alice@pve +" + when + " running 0m"));
  // 330 seconds are five and a half minutes, and the label gives whole minutes rounded down: 5m.
  EXPECT_THAT(m.Items[3], MatchesRegex("pve2 qmigrate +1000 root@pam +" + when + " running 5m"));
  // The long error does not fit and has to be cut, with three dots at its end to show that there
  // was more.
  EXPECT_THAT(m.Items[5],
              MatchesRegex("pve3 vzdump +301  root@pam +" + when + " ERROR: Backup of.*\\.\\.\\."));
  EXPECT_THAT(m.Items[7], MatchesRegex("pve2 qmshutdown 202  root@pam +" + when + " WARNINGS: 2"));
  // The fifth label is the first from the demo's own history, which is older than the tasks added
  // by the setup.
  EXPECT_THAT(m.Items[9], MatchesRegex("pve1 vzstart +105  root@pam +" + when + " OK"));
  // Steps over tag and label pairs. For the tag "10" the sum leaves 73 - 2 - 1 = 70 columns for
  // the label.
  for (size_t i = 0; i < m.Items.size(); i += 2) {
    // The box is 76 columns: two for its frame, one for the scroll bar, and
    // the tag with its blank before the label.
    EXPECT_LE(m.Items[i].size() + 1 + m.Items[i + 1].size(), 73u) << m.Items[i + 1];
  }
  // Looking at the list is no action: the log holds the start and the exit and nothing between
  // them.
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
  EXPECT_THAT(requests(run), IsEmpty());
}

// One filter text and what must follow from it: either a menu with Offered tasks, or, when Offered
// is 0, a message box in place of the menu.
struct filterCase {
  const char* Name;
  std::string Filter;
  std::vector<std::string> Dialogs;  // after the main menu and the filter
  // With Offered at 0 this is compared with the text of the message box instead.
  std::string Prompt;                // of the task menu, when there is one
  // The number of tasks in the menu, not of those that match: 481 matches are offered as 100.
  size_t Offered;
  std::string Every;  // a part of every label offered
  // GoogleTest finds this friend by argument lookup and prints the case's name; without it a
  // failure would show the struct as raw bytes.
  friend void PrintTo(const filterCase& c, std::ostream* os) { *os << c.Name; }
};

class taskFilterTest : public consoleTest, public testing::WithParamInterface<filterCase> {};

// The demo's 6 tasks with 480 qmstart and 20 vzdump tasks added make the 506 of the prompts. None
// of them is running, which the "running" case relies on to find nothing.
TEST_P(taskFilterTest, NarrowsFiveHundredTasks) {
  const filterCase& c = GetParam();
  // Answers are used up in the order the dialogs appear, and taskView has already given the one
  // that opens the task list. The next must therefore be for the filter, then the list or the
  // message, then the main menu.
  std::vector<std::string> answers = {expectTitle("Select task", "ok " + c.Filter)};
  answers.push_back(c.Offered > 0 ? expectTitle("Tasks", "esc")
                                  : expectTitle("Nothing found", "ok"));
  answers.push_back(expectTitle(mainMenuTitle, "ok quit"));
  const consoleRun run =
      taskView
          .shellFirst(
              "\"$SIM\" task add pve2 qmstart 202 --count 480 --ago 600 >/dev/null\n"
              "\"$SIM\" task add pve1 vzdump 103 --count 20 --ago 300 --status 'job errors' "
              ">/dev/null\n")
          .answers(answers)
          .run();
  // Built from the same case as the answers. The part in the middle differs, but both outcomes end
  // back at the main menu.
  std::vector<std::string> expected = {warning, mainMenu, "inputbox \"Select task\""};
  expected.insert(expected.end(), c.Dialogs.begin(), c.Dialogs.end());
  expected.push_back(mainMenu);
  ASSERT_THAT(run.dialogSummaries(), testing::ElementsAreArray(expected)) << run.report();
  EXPECT_EQ(run.Dialogs[2].Text,
            "506 tasks (0 running). Type part of a node, a type, a guest ID, a user, or a status "
            "word such as \"error\" or \"running\" to narrow the list, or nothing for all of "
            "them:");
  // A message box has no items to look at, so this case ends here, before the checks of the menu.
  if (c.Offered == 0) {
    EXPECT_EQ(run.Dialogs[3].Text, c.Prompt);
    return;
  }
  const dialogCall& m = run.Dialogs[3];
  EXPECT_EQ(m.Text, c.Prompt);
  EXPECT_EQ(m.Items.size(), 2 * c.Offered);
  // Starts at 1 and steps by 2 to visit the labels and leave out the tags.
  for (size_t i = 1; i < m.Items.size(); i += 2) EXPECT_THAT(m.Items[i], HasSubstr(c.Every));
}

// The typed text is quoted back as it was typed, even where it matched in another case. "QMSTART"
// finds the 480 added tasks and the demo's own qmstart, 481 in all, of which the first 100 are
// shown. An empty filter keeps the whole list and gets the prompt that counts running and ended
// tasks instead of matches.
const std::vector<filterCase> filterCases = {
    {"guestID", "103", {tasksMenu}, "20 of 506 tasks match \"103\", newest first:", 20, " vzdump "},
    {"statusWord",
     "error",
     {tasksMenu},
     // The 20 failed backups and the demo's two failures.
     "22 of 506 tasks match \"error\", newest first:",
     22,
     " root@pam "},
    {"typeInOtherCase",
     "QMSTART",
     {tasksMenu},
     "481 of 506 tasks match \"QMSTART\", newest first (the first 100 shown):",
     100,
     "qmstart"},
    {"everything",
     "",
     {tasksMenu},
     "0 running and 506 ended tasks, newest first (the first 100 shown):",
     100,
     "pve"},
    {"nothingRunning",
     "running",
     {"msgbox \"Nothing found\""},
     "No task matches \"running\".",
     0,
     ""},
};

// The lambda turns the case's name into the end of the test's name. GoogleTest accepts only
// letters, digits and underscores there, and the names must differ, so a new case needs a name of
// that kind.
INSTANTIATE_TEST_SUITE_P(filters, taskFilterTest, testing::ValuesIn(filterCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The setup starts the task directly in the simulator, as another user and on another node than
// the console's. The console can therefore know of it only from the task list, and following has
// to work from the UPID found there.
TEST_F(taskViewTest, FollowsARunningTaskStartedOutsideTheConsole) {
  const consoleRun run =
      taskView
          .shellFirst(
              // Ends on its third status read: the follower's third pass.
              "\"$SIM\" set reads vzdump 3\n"
              "\"$SIM\" task start --user alice@pve -- create /nodes/pve2/vzdump --vmid 1000 "
              "--storage local >/dev/null\n")
          .input("\n")
          .answers({expectTitle("Tasks", "ok 1"), "ok follow", expectTitle("Tasks", "esc"),
                    expectTitle(mainMenuTitle, "ok quit")})
          .run();
  // A running task opens a menu of choices first, and after the log has been followed to its end
  // the console returns to the task list, not to the main menu.
  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, tasksMenu, StartsWith("menu \"vzdump of guest 1000"),
                          tasksMenu, mainMenu))
      << run.report();
  const dialogCall& small = run.Dialogs[3];
  EXPECT_THAT(small.Title,
              MatchesRegex("vzdump of guest 1000 on pve2 by alice@pve, started " + when));
  EXPECT_EQ(small.Text, "This task is running. What do you want to do?");
  EXPECT_THAT(small.Items,
              ElementsAre("follow", "Follow the log", "stop", "Stop this task", "back", "Back"));
  EXPECT_THAT(run.Stdout, HasSubstr("=== vzdump of guest 1000 on pve2 by alice@pve, started "));
  EXPECT_THAT(run.Stdout, HasSubstr("Task: UPID:pve2:"));
  EXPECT_THAT(run.Stdout, HasSubstr("\nTask finished: OK\n"));
  // An end the console has watched is logged even for a task it did not start. The UPID in the
  // entry keeps the user who did, here alice@pve.
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"),
                                         AllOf(StartsWith("task: UPID:pve2:"),
                                               EndsWith(":vzdump:1000:alice@pve: ended: OK")),
                                         exitEvent));
  // Following only reads, so no request is recorded, although the task list was fetched; the task
  // started by the setup does not count either.
  EXPECT_THAT(requests(run), IsEmpty());
}

// An ended task on a node that is either up or offline, with the text its view must begin and end
// with.
struct endedCase {
  const char* Name;
  std::string Node;
  // Compared with StartsWith and EndsWith, so the lines between the two are left unchecked.
  std::string LogStart, LogEnd;  // of the view
  friend void PrintTo(const endedCase& c, std::ostream* os) { *os << c.Name; }
};

class endedTaskTest : public consoleTest, public testing::WithParamInterface<endedCase> {};

// The added task ended a minute ago and nothing is running, so it is the newest and has tag 1 in
// both cases.
TEST_P(endedTaskTest, ShowsTheWholeLogWithTheEndLast) {
  const endedCase& c = GetParam();
  const consoleRun run =
      taskView.sim({{"set", "offline-delay", "0.1"}})
          .shellFirst("\"$SIM\" task add " + c.Node +
                      " vzdump 202 --ago 60 --status 'job errors' >/dev/null\n")
          .answers({expectTitle("Tasks", "ok 1"), "ok", expectTitle("Tasks", "esc"),
                    expectTitle(mainMenuTitle, "ok quit")})
          .run();
  // An ended task has nothing to follow or stop, so choosing it opens the text view at once,
  // without the menu a running task gets.
  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, tasksMenu, StartsWith("textbox \"vzdump of guest 202"),
                          tasksMenu, mainMenu))
      << run.report();
  const dialogCall& view = run.Dialogs[3];
  EXPECT_THAT(view.Title,
              MatchesRegex("vzdump of guest 202 on " + c.Node + " by root@pam, started " + when));
  // With the node down, a note takes the place of the log, but the result must still stand at the
  // end of the view.
  EXPECT_THAT(view.Textbox, StartsWith(c.LogStart));
  EXPECT_THAT(view.Textbox, EndsWith(c.LogEnd));
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

INSTANTIATE_TEST_SUITE_P(
    views, endedTaskTest,
    testing::Values(endedCase{"logRead", "pve2", "INFO: starting new backup job",
                              "\n\nTASK ERROR: job errors\n\nResult: job errors\n"},
                    // pve3 is offline: its log cannot be read.
                    endedCase{"nodeDown", "pve3",
                              "(The task's log could not be read from node pve3.)\n",
                              "\nResult: job errors\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// How the confirmation is answered and what comes of it. Refused has a meaning only together with
// Sent, since a node can refuse only a request that reached it.
struct stopCase {
  const char* Name;
  std::string Answer;  // to the confirmation
  // True for the refused case as well: the request goes out and fails.
  bool Sent;
  bool Refused = false;  // the node refuses the stop
  friend void PrintTo(const stopCase& c, std::ostream* os) { *os << c.Name; }
};

class stopTaskTest : public consoleTest, public testing::WithParamInterface<stopCase> {};

// The duration of 3600 seconds keeps the backup running for the whole test, so that it can end
// early only through the stop. In the refused case a fault makes pvesh delete on a task's path
// exit with 255 and the 403 text.
TEST_P(stopTaskTest, StopsARunningBackupOnlyWhenConfirmed) {
  const stopCase& c = GetParam();
  const consoleRun run =
      taskView
          .shellFirst(
              "\"$SIM\" set duration vzdump 3600\n"
              "\"$SIM\" task start -- create /nodes/pve1/vzdump --vmid 101 --storage local "
              ">/dev/null\n")
          .sim(c.Refused ? std::vector<argv>{faultAdd({"fail", "255", "--stderr",
                                                       "403 Permission check failed", "--", "pvesh",
                                                       "delete", "/nodes/*/tasks/*"})}
                         : std::vector<argv>{})
          .answers({expectTitle("Tasks", "ok 1"), "ok stop", expectTitle("Confirm", c.Answer)})
          .answers(c.Refused ? std::vector<std::string>{expectTitle("Error", "ok")}
                   : c.Sent  ? std::vector<std::string>{expectTitle("Stop task", "ok")}
                             : std::vector<std::string>{})
          .answers({expectTitle("Tasks", "esc"), expectTitle(mainMenuTitle, "ok quit")})
          .run();
  // Only the length of this list is compared: 7 dialogs when declined, 8 when the stop is sent, as
  // a message box then comes between the confirmation and the task list. The right count is what
  // allows the indexes up to 6 below.
  std::vector<std::string> expected = {warning, mainMenu, tasksMenu, "menu \"\"", confirm};
  if (c.Sent) expected.push_back(c.Refused ? "msgbox \"Error\"" : "msgbox \"Stop task\"");
  expected.insert(expected.end(), {tasksMenu, mainMenu});
  ASSERT_EQ(run.Dialogs.size(), expected.size()) << run.report();
  const dialogCall& confirmation = run.Dialogs[4];
  // No is the default, so that pressing Enter without reading does not throw away a running
  // backup.
  EXPECT_TRUE(confirmation.DefaultNo);
  // MatchesRegex has to match the whole text, so the question must end with the command that will
  // run, with the full UPID and its closing colon.
  EXPECT_THAT(
      confirmation.Text,
      MatchesRegex(
          "Stop the task vzdump of guest 101 on pve1 by root@pam, started " + when +
          "\\?\n\nA backup that is stopped is aborted and cleaned up: no backup "
          "is kept, and the guest's backup lock is released\\.\n\nRuns: pvesh delete "
          "/nodes/pve1/tasks/UPID:pve1:[0-9A-F]+:[0-9A-F]+:[0-9A-F]+:vzdump:101:root@pam:"));
  // Declining leaves no trace: neither a request nor a log entry. The later checks need a request
  // to look at, so the case ends here.
  if (!c.Sent) {
    EXPECT_THAT(requests(run), IsEmpty());
    EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
    return;
  }
  // Exactly one request, so the stop is neither repeated nor followed by another change. The sizes
  // are asserted because the words are then read by index: 1 is the verb, 2 the path.
  const auto sent = requests(run);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 5u);
  EXPECT_EQ(sent[0][1], "delete");
  EXPECT_THAT(sent[0][2],
              MatchesRegex("/nodes/pve1/tasks/UPID:pve1:[0-9A-F:]+:vzdump:101:root@pam:"));
  // After a refusal the error text is shown and logged, but no end of the task is logged, because
  // the backup runs on.
  if (c.Refused) {
    EXPECT_EQ(run.Dialogs[5].Text, "Could not stop the task:\n403 Permission check failed");
    EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), apiEvent(sent[0]),
                                           "api failed: 403 Permission check failed", exitEvent));
    // Dialog 6 is the task list after the error box; the backup must still be shown there as
    // running.
    EXPECT_THAT(run.Dialogs[6].Items[1], EndsWith(" running 0m"));
    return;
  }
  // The request is logged first and the end of the task after it: the console does not take a
  // request that went through as proof, but reports the result the task itself ended with.
  EXPECT_THAT(run.ActionLog,
              ElementsAre(startEvent("pve1"), apiEvent(sent[0]),
                          taskEnded("pve1", "vzdump", "101", "interrupted by signal"), exitEvent));
  EXPECT_THAT(run.Dialogs[5].Text, EndsWith(" has ended.\n\nResult: interrupted by signal"));
  // The next look at the list shows the backup ended, as stopped.
  EXPECT_THAT(run.Dialogs[6].Items[1], EndsWith(" interrupted by signal"));
}

INSTANTIATE_TEST_SUITE_P(confirmation, stopTaskTest,
                         testing::Values(stopCase{"declined", "no", false},
                                         stopCase{"confirmed", "yes", true},
                                         stopCase{"refused", "yes", true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Guest 100 has three tasks: the snapshot, kept running by its duration, the added qmstart and the
// demo's vzdump. The path here starts from the guest menu, so the test builds on demoRun();
// taskView would answer the main menu with "tasks". Tag 2 is the qmstart, as the running snapshot
// holds tag 1.
TEST_F(taskViewTest, AGuestsHistoryListsItsTasksOnItsNode) {
  const consoleRun run =
      demoRun()
          .unshuffled()
          .env("TZ", "UTC")
          .afterWarning()
          .expectingExit(0)
          .shellFirst(
              "\"$SIM\" set duration qmsnapshot 3600\n"
              "\"$SIM\" task start -- create /nodes/pve1/qemu/100/snapshot --snapname s1 "
              ">/dev/null\n"
              "\"$SIM\" task add pve1 qmstart 100 --ago 900 >/dev/null\n")
          .answers({expectTitle(mainMenuTitle, "ok vms"),
                    expectTitle("Virtual Machines (QEMU) - whole cluster", "ok history"),
                    expectTitle("Select guest", "ok 100"), expectTitle("Tasks", "ok 2"), "ok",
                    expectTitle("Tasks", "esc"),
                    expectTitle("Virtual Machines (QEMU) - whole cluster", "ok back"),
                    expectTitle(mainMenuTitle, "ok quit")})
          .run();
  ASSERT_THAT(
      run.dialogSummaries(),
      ElementsAre(warning, mainMenu, "menu \"Virtual Machines (QEMU) - whole cluster\"",
                  "menu \"Select guest\"", tasksMenu, StartsWith("textbox \"qmstart of guest 100"),
                  tasksMenu, "menu \"Virtual Machines (QEMU) - whole cluster\"", mainMenu))
      << run.report();
  // The list is read again after the log view is closed, hence two equal reads. Both go to the
  // guest's node alone, and "--source all" brings in running tasks along with ended ones.
  EXPECT_THAT(taskListReads(run),
              ElementsAre(pvesh("get", "/nodes/pve1/tasks",
                                {"--vmid", "100", "--source", "all", "--limit", "50"}),
                          pvesh("get", "/nodes/pve1/tasks",
                                {"--vmid", "100", "--source", "all", "--limit", "50"})));
  const dialogCall& m = run.Dialogs[4];
  EXPECT_THAT(m.Text, MatchesRegex("1 running and 2 ended tasks of .*100.*, newest first:"));
  // Three tasks with a tag and a label each; tasks of other guests on pve1 must not be among them.
  ASSERT_EQ(m.Items.size(), 6u);
  EXPECT_THAT(m.Items[1], MatchesRegex("pve1 qmsnapshot 100 root@pam " + when + " running 0m"));
  EXPECT_THAT(m.Items[3], MatchesRegex("pve1 qmstart +100 root@pam " + when + " OK"));
  EXPECT_THAT(m.Items[5], MatchesRegex("pve1 vzdump +100 root@pam " + when + " OK"));
  EXPECT_THAT(run.Dialogs[5].Textbox, EndsWith("TASK OK\n\nResult: OK\n"));
}

// --- the start-up step ----------------------------------------------------------

// Appends an event to the run's own action log, stamped SECONDS ago.
const std::string eventFunction =
    "event() { printf '%s %s\\n' \"$(date -u -d \"@$(( $(date +%s) - $1 ))\" "
    "+%Y-%m-%dT%H:%M:%SZ)\" \"$2\" >> /var/log/tarnfold.log; }\n";

// Five tasks were once left running. Two have ended since and are told of, one still runs and is
// offered, and two must stay unmentioned: "old", whose entry is 691200 seconds or 8 days old, and
// "seen", whose end is already in the log. The test answers the warning itself, because the new
// dialogs come between it and the main menu.
TEST_F(taskViewTest, AtStartTellsHowTheTasksLeftRunningEnded) {
  const consoleRun run =
      demoRun()
          .unshuffled()
          .env("TZ", "UTC")
          .expectingExit(0)
          .shellFirst(eventFunction +
                      "ok=$(\"$SIM\" task add pve1 vzdump 101 --ago 3000)\n"
                      "bad=$(\"$SIM\" task add pve2 qmigrate 202 --ago 2000 --status "
                      "'migration aborted')\n"
                      "on=$(\"$SIM\" task add pve1 vzdump 103 --ago 1000 --status running)\n"
                      "old=$(\"$SIM\" task add pve2 vzdump 1000 --ago 700000)\n"
                      "seen=$(\"$SIM\" task add pve1 qmstart 100 --ago 500)\n"
                      "event 691200 \"task: $old still running, no longer followed\"\n"
                      "event 2900 \"task: $ok still running, no longer followed\"\n"
                      "event 1900 \"task: $bad still running, no longer followed\"\n"
                      "event 900 \"task: $on still running, no longer followed\"\n"
                      "event 450 \"task: $seen still running, no longer followed\"\n"
                      "event 400 \"task: $seen ended: OK\"\n")
          .answers({expectTitle(warningTitle, "ok"), expectTitle("Tasks left running", "ok"),
                    expectTitle("Tasks still running", "esc"),
                    expectTitle(mainMenuTitle, "ok quit")})
          .run();
  ASSERT_THAT(run.dialogSummaries(), ElementsAre(warning, "msgbox \"Tasks left running\"",
                                                 "menu \"Tasks still running\"", mainMenu))
      << run.report();
  // Both ended tasks share one message, a good end as OK and a bad one as FAILED with the task's
  // own status in parentheses.
  EXPECT_THAT(run.Dialogs[1].Text,
              MatchesRegex("While the console was not running, 2 tasks it started have ended: "
                           "vzdump of guest 101 on pve1 \\(started " +
                           when + "\\) OK; qmigrate of guest 202 on pve2 \\(started " + when +
                           "\\) FAILED \\(migration aborted\\)\\."));
  const dialogCall& running = run.Dialogs[2];
  EXPECT_EQ(running.Text,
            "1 task the console started and left running runs on. Pick one to follow its log, or "
            "Cancel to go on:");
  ASSERT_EQ(running.Items.size(), 2u);
  // Started 1000 seconds ago, which is 16 whole minutes and 40 seconds.
  EXPECT_THAT(running.Items[1], MatchesRegex("pve1 vzdump 103 root@pam " + when + " running 16m"));
  // One read of each node's list, over the window of its tasks left running.
  const auto reads = taskListReads(run);
  // pve1 has two tasks to look up, "ok" and "on", but is asked only once.
  ASSERT_EQ(reads.size(), 2u) << run.report();
  EXPECT_THAT(reads[0],
              AllOf(Contains("/nodes/pve1/tasks"), Contains("--since"), Contains("--until")));
  EXPECT_THAT(reads[1], Contains("/nodes/pve2/tasks"));
  EXPECT_EQ(run.SimCalls.size(), 3u) << "the two reads and the main menu's look at quorum";
  // The setup wrote its own events to this same log, so only the last four entries belong to the
  // run. The size is asserted first, as end() - 4 would otherwise reach before the beginning.
  const std::vector<std::string>& log = run.ActionLog;
  ASSERT_GE(log.size(), 4u);
  // The ends are logged so that the next start finds these tasks closed and does not tell of them
  // again. The task that still runs gets no new entry.
  EXPECT_THAT(std::vector<std::string>(log.end() - 4, log.end()),
              ElementsAre(startEvent("pve1"), taskEnded("pve1", "vzdump", "101", "OK"),
                          taskEnded("pve2", "qmigrate", "202", "migration aborted"), exitEvent));
}

// Two ways of not knowing: the UPID in "gone" was never added to the simulator, so its node
// answers without it, while the node of "down" is offline and cannot answer at all. The message
// has to keep the two reasons apart.
TEST_F(taskViewTest, AtStartSaysWhichTasksLeftRunningCannotBeTold) {
  const consoleRun run =
      demoRun()
          .unshuffled()
          .env("TZ", "UTC")
          .expectingExit(0)
          .sim({{"set", "offline-delay", "0.1"}})
          .shellFirst(eventFunction +
                      "gone=UPID:pve1:00000001:00000002:6B396D50:vzdump:101:root@pam:\n"
                      "down=$(\"$SIM\" task add pve3 vzdump 300 --ago 3000 --status running)\n"
                      "event 2900 \"task: $gone still running, no longer followed\"\n"
                      "event 1900 \"task: $down still running, no longer followed\"\n")
          .answers({expectTitle(warningTitle, "ok"), expectTitle("Tasks left running", "ok"),
                    expectTitle(mainMenuTitle, "ok quit")})
          .run();
  // A task whose state is unknown is not offered as running, so no menu follows the message.
  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, "msgbox \"Tasks left running\"", mainMenu))
      << run.report();
  EXPECT_THAT(run.Dialogs[1].Text,
              MatchesRegex("Not known how 2 tasks it left running have ended: vzdump of guest 101 "
                           "on pve1 \\(started " +
                           when +
                           "\\): no longer in its node's task list; vzdump of guest 300 on pve3 "
                           "\\(started " +
                           when +
                           "\\): could not be looked up \\(proxy handler failed: ssh: connect "
                           "to host .* No route to host\\)\\."));
  // The read that fails on pve3 is counted too: one try for each node and no second one.
  EXPECT_EQ(taskListReads(run).size(), 2u);
  // Nothing is known of their ends, so nothing is logged.
  ASSERT_GE(run.ActionLog.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(run.ActionLog.end() - 2, run.ActionLog.end()),
              ElementsAre(startEvent("pve1"), exitEvent));
}

// A log that leaves the start-up step nothing to tell, given as the shell lines that write it.
struct quietStartCase {
  const char* Name;
  std::string Setup;   // shell lines; event() appends to the log
  // False where the setup makes the log a directory, so that no entries can be expected in it.
  bool Logged = true;  // the log takes events
  friend void PrintTo(const quietStartCase& c, std::ostream* os) { *os << c.Name; }
};

class quietStartTest : public consoleTest, public testing::WithParamInterface<quietStartCase> {};

// With nothing to report, the start must cost nothing: no extra dialog, and no call beyond the
// main menu's look at quorum, so the nodes are not asked for their task lists.
TEST_P(quietStartTest, StartsExactlyAsBefore) {
  const consoleRun run =
      demoRun()
          .expectingExit(0)
          .shellFirst(eventFunction + GetParam().Setup)
          .answers({expectTitle(warningTitle, "ok"), expectTitle(mainMenuTitle, "ok quit")})
          .run();
  EXPECT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu)) << run.report();
  EXPECT_THAT(run.SimCalls, ElementsAre(quorumRead));
  // The run itself must still succeed without a usable log; just the check of its entries is left
  // out.
  if (!GetParam().Logged) return;
  ASSERT_GE(run.ActionLog.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(run.ActionLog.end() - 2, run.ActionLog.end()),
              ElementsAre(startEvent("pve1"), exitEvent));
}

// Each case fails to open a question for another reason: there is no event, an entry names a
// command instead of a UPID, a later entry already gives the end, the entry is 8 days old and so
// past the week, or the log cannot be read. In the last one "|| true" keeps the failing write from
// ending the setup.
const std::vector<quietStartCase> quietStartCases = {
    {"noLog", ""},
    {"otherEvents",
     "t=$(\"$SIM\" task add pve1 qmstart 100 --ago 500)\n"
     "event 600 \"api: pvesh create /nodes/pve1/qemu/100/status/start --output-format json\"\n"
     "event 400 \"task: $t ended: OK\"\n"
     "event 300 \"task: pvesh create /nodes/pve1/vzdump --vmid 101 still running, no longer "
     "followed\"\n"},
    {"endedLater",
     "t=$(\"$SIM\" task add pve1 qmstart 100 --ago 500)\n"
     "event 450 \"task: $t still running, no longer followed\"\n"
     "event 400 \"task: $t ended: OK\"\n"},
    {"olderThanAWeek",
     "t=$(\"$SIM\" task add pve1 qmstart 100 --ago 700000)\n"
     "event 691200 \"task: $t still running, no longer followed\"\n"},
    // Root reads any file: a log that cannot be read is one that is no file.
    {"unreadable",
     "rm -f /var/log/tarnfold.log\n"
     "mkdir /var/log/tarnfold.log\n"
     "t=$(\"$SIM\" task add pve1 qmstart 100 --ago 500)\n"
     "event 450 \"task: $t still running, no longer followed\" 2>/dev/null || true\n",
     false},
};

INSTANTIATE_TEST_SUITE_P(startUp, quietStartTest, testing::ValuesIn(quietStartCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tarnfold::flowkit

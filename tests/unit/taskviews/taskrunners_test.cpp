// Run-and-wait and run-and-follow, in-process: what the viewer shows for
// every kind of answer, that an answer without a task is shown rather than
// followed, and, with the timings lowered to milliseconds, a request still
// running at the task wait, a task that never appears in its node's list,
// and Ctrl-C while following.
#include "taskviews/taskrunners.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "os/timings.h"
#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testkit::cannedCommands;
using testkit::cannedTask;
using testkit::consoleSession;
using testkit::onTerminal;
using testkit::scriptedDialogs;
using testkit::yes;
using namespace std::chrono_literals;

const std::vector<std::string> startVM103 = {"create", "/nodes/pve1/qemu/103/status/start"};
// The two identifiers differ only in the task type. That alone separates the "success" case from
// "handedToHA": same request, exit status and log, but one more sentence in the view.
const std::string qmstart = "UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:qmstart:103:root@pam:";
const std::string hastart = "UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:hastart:103:root@pam:";

// An empty UPID means that the request started no task; ExitStatus and Log are then not used.
struct waitCase {
  const char* Name;
  cannedTask Request;
  std::string UPID;        // the task it started, if any
  std::string ExitStatus;  // the task's
  std::vector<std::string> Log;
  // The whole text of the box, compared exactly, final line feed included.
  std::string View;
};

// GoogleTest finds this through the argument's namespace; without it, a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const waitCase& c, std::ostream* os) { *os << c.Name; }

struct runAndWaitView : testing::TestWithParam<waitCase> {
  consoleSession Session;
  cannedCommands Commands;
};

TEST_P(runAndWaitView, ShowsTheOutcomeInTheViewer) {
  const waitCase& c = GetParam();
  Commands.task(startVM103, c.Request);
  if (!c.UPID.empty()) Commands.endedTask(c.UPID, c.ExitStatus, c.Log);
  scriptedDialogs dialogs({yes()});
  const std::string screen =
      onTerminal([] { runAndWait("Start VM 103", startVM103[0], startVM103[1], {}); });
  ASSERT_THAT(dialogs.summaries(), ElementsAre("textbox \"Start VM 103\""));
  EXPECT_EQ(dialogs.shown()[0].Textbox, c.View);
  // The screen is cleared and says what is waited for, so an earlier screen
  // does not stay up for the whole wait.
  EXPECT_EQ(screen, "\033[2J\033[HWaiting for Start VM 103 to finish; the result will follow.\n");
  ASSERT_FALSE(Session.actionLog().empty());
  EXPECT_EQ(Session.actionLog()[0],
            "api: pvesh create /nodes/pve1/qemu/103/status/start --output-format json");
}

INSTANTIATE_TEST_SUITE_P(
    cases, runAndWaitView,
    testing::Values(
        waitCase{"success",
                 testkit::startedTask(qmstart),
                 qmstart,
                 "OK",
                 {"TASK OK"},
                 "TASK OK\n\nResult: OK\n"},
        waitCase{"failure",
                 testkit::startedTask(qmstart),
                 qmstart,
                 "start failed: QEMU exited with code 1",
                 {"", "TASK ERROR: start failed: QEMU exited with code 1"},
                 "\nTASK ERROR: start failed: QEMU exited with code 1\n\n"
                 "Result: start failed: QEMU exited with code 1\n"},
        // What standard error adds to the exit status is shown with it.
        waitCase{"warnings",
                 {"starting\n\"" + qmstart + "\"\n", "Task finished with 2 warning(s)!\n", 0},
                 qmstart,
                 "WARNINGS: 2",
                 {"starting", "TASK WARNINGS: 2"},
                 "starting\nTASK WARNINGS: 2\n\nResult: WARNINGS: 2\n"
                 "Task finished with 2 warning(s)!\n"},
        // The HA manager takes the request; the guest starts later.
        waitCase{"handedToHA",
                 testkit::startedTask(hastart),
                 hastart,
                 "OK",
                 {"TASK OK"},
                 "TASK OK\n\nResult: OK\nThe request was handed to the HA manager; the guest "
                 "changes state when the manager acts on it.\n"},
        waitCase{"null", {"null\n", "", 0}, "", "", {}, "Completed (no task returned).\n"},
        waitCase{"empty", {"", "", 0}, "", "", {}, "Completed (no task returned).\n"},
        waitCase{"otherText",
                 {"\"queued for later\"\n", "", 0},
                 "",
                 "",
                 {},
                 "Completed (no task returned).\nqueued for later\n"},
        waitCase{"almostATask",
                 {"\"UPID:pve1 started\"\n", "", 0},
                 "",
                 "",
                 {},
                 "Completed (no task returned).\nUPID:pve1 started\n"},
        waitCase{"requestFails",
                 {"", "VM 103 is locked (backup)\n", 2},
                 "",
                 "",
                 {},
                 "Request failed:\nVM 103 is locked (backup)\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The caller learns whether the task succeeded: the platform counts OK and
// WARNINGS as success; a failed task, a refused request and an answer
// without a task are not.
TEST(runAndWaitOutcome, TellsWhetherTheTaskSucceeded) {
  struct {
    const char* Name;
    cannedTask Request;
    std::string ExitStatus;  // of the task qmstart, when the request started it
    bool Succeeded;
  } cases[] = {
      {"ok", testkit::startedTask(qmstart), "OK", true},
      {"warnings", testkit::startedTask(qmstart), "WARNINGS: 2", true},
      {"failed", testkit::startedTask(qmstart), "start failed: QEMU exited with code 1", false},
      {"okLookalike", testkit::startedTask(qmstart), "OK, but not really", false},
      {"noTask", {"null\n", "", 0}, "", false},
      {"refused", {"", "VM 103 is locked (backup)\n", 2}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    commands.task(startVM103, c.Request);
    if (!c.ExitStatus.empty()) commands.endedTask(qmstart, c.ExitStatus, {"TASK"});
    scriptedDialogs dialogs({yes()});
    bool succeeded = !c.Succeeded;
    onTerminal([&] {
      succeeded = runAndWait("Start VM 103", startVM103[0], startVM103[1], {}).ranTaskToSuccess();
    });
    EXPECT_EQ(succeeded, c.Succeeded);
  }
}

// An answer without a task is shown in the viewer; nothing is followed and
// no task status is read.
TEST(runAndFollow, AnAnswerWithoutATaskIsShownNotFollowed) {
  const std::vector<std::string> migrate = {"create", "/nodes/pve1/qemu/103/migrate", "--target",
                                            "pve2"};
  struct {
    const char* Name;
    cannedTask Request;
    std::string View;
  } cases[] = {
      {"null", {"null\n", "", 0}, "Unexpected response (no task ID):\nnull\n"},
      {"empty", {"", "", 0}, "Unexpected response (no task ID):\n\n"},
      {"otherText",
       {"\"queued for later\"\n", "", 0},
       "Unexpected response (no task ID):\nqueued for later\n"},
      {"requestFails",
       {"", "VM 103 is locked (backup)\n", 2},
       "Request failed:\nVM 103 is locked (backup)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    commands.task(migrate, c.Request);
    scriptedDialogs dialogs({yes()});
    const std::string screen = onTerminal([&] {
      runAndFollow("Migrate VM 103", migrate[0], migrate[1], {migrate.begin() + 2, migrate.end()});
    });
    ASSERT_THAT(dialogs.summaries(), ElementsAre("textbox \"Migrate VM 103\""));
    EXPECT_EQ(dialogs.shown()[0].Textbox, c.View);
    EXPECT_EQ(screen, "") << "nothing is followed";
    EXPECT_THAT(commands.calls(),
                ElementsAre("pvesh create /nodes/pve1/qemu/103/migrate --target pve2 "
                            "--output-format json"));
  }
}

// Following a task ends with its exit status (warnings are a success like
// any other), and for an HA request with the note that the HA manager acts
// on it later, as run-and-wait says.
TEST(runAndFollow, EndsWithTheTasksOutcome) {
  const std::vector<std::string> migrate = {"create", "/nodes/pve1/qemu/103/migrate", "--target",
                                            "pve2"};
  const std::string hamigrate = "UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:hamigrate:103:root@pam:";
  const std::string qmigrate = "UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:qmigrate:103:root@pam:";
  struct {
    std::string UPID;
    std::string ExitStatus = "OK";
    std::string Ending;
  } cases[] = {
      {qmigrate, "OK", "\nTask finished: OK\nPress Enter to return to the menu..."},
      {qmigrate, "WARNINGS: 1",
       "\nTask finished: WARNINGS: 1\nPress Enter to return to the menu..."},
      {hamigrate, "OK",
       "\nTask finished: OK\nThe request was handed to the HA manager; the guest changes state "
       "when the manager acts on it.\nPress Enter to return to the menu..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.UPID + " " + c.ExitStatus);
    consoleSession session;
    cannedCommands commands;
    commands.task(migrate, testkit::startedTask(c.UPID));
    commands.endedTask(c.UPID, c.ExitStatus, {"Requesting HA migration", "TASK OK"});
    scriptedDialogs dialogs({});
    const std::string screen = onTerminal([&] {
      runAndFollow("Migrate VM 103", migrate[0], migrate[1], {migrate.begin() + 2, migrate.end()});
    });
    EXPECT_EQ(screen, "\033[2J\033[H=== Migrate VM 103 ===\nTask: " + c.UPID +
                          "\nPress Ctrl-C to stop following (the task keeps running on its "
                          "node).\n\nRequesting HA migration\nTASK OK\n" +
                          c.Ending);
    EXPECT_THAT(session.actionLog(),
                testing::Contains("task: " + c.UPID + " ended: " + c.ExitStatus));
  }
}

const std::vector<std::string> migrate = {"create", "/nodes/pve1/qemu/103/migrate", "--target",
                                          "pve2"};
const std::string migrateEvent =
    "api: pvesh create /nodes/pve1/qemu/103/migrate --target pve2 --output-format json";
const std::string stopHint =
    "Press Ctrl-C to stop following (the task keeps running on its node).\n\n";

std::vector<std::string> activeTasks(const std::string& type) {
  return {"--source", "active", "--typefilter", type, "--vmid", "103"};
}

programTimings withTaskWait(std::chrono::milliseconds wait) {
  programTimings t = testkit::briskTimings();
  t.TaskWait = wait;
  return t;
}

// A request still running when the task wait ends is left running, not
// cancelled: the view says so, with the task's UPID where the node lists
// it, and the log says it is no longer followed, by its UPID or, unlisted,
// by its request. (20 ms is "0s" in the texts that name the limit.)
TEST(runAndWaitLimit, ARequestRunningPastTheTaskWaitIsLeftRunning) {
  const std::string upid = testkit::upidStartedNow("pve1", "qmstart", 103);
  const struct {
    const char* Name;
    std::string TaskList;
    std::string TaskLine;
    std::string Event;
  } cases[] = {
      {"listed", testkit::taskListOf(upid), "Task: " + upid + "\n",
       "task: " + upid + " still running, no longer followed"},
      {"unlisted", "[]", "",
       "task: pvesh create /nodes/pve1/qemu/103/status/start --output-format json still running, "
       "no longer followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    const scopedTimings lowered(withTaskWait(20ms));
    commands.task(startVM103, testkit::heldTask("", upid));
    commands.read("/nodes/pve1/tasks", c.TaskList, activeTasks("qmstart"));
    scriptedDialogs dialogs({yes()});
    changeOutcome outcome;
    onTerminal([&] { outcome = runAndWait("Start VM 103", startVM103[0], startVM103[1], {}); });
    ASSERT_THAT(dialogs.summaries(), ElementsAre("textbox \"Start VM 103\""));
    EXPECT_EQ(dialogs.shown()[0].Textbox,
              "\n\ntask still running after 0s (see Cluster > Recent tasks)\n" + c.TaskLine);
    EXPECT_TRUE(outcome.LeftRunning);
    EXPECT_FALSE(outcome.ranTaskToSuccess());
    EXPECT_THAT(session.actionLog(),
                ElementsAre("api: pvesh create /nodes/pve1/qemu/103/status/start --output-format "
                            "json",
                            c.Event));
    EXPECT_THAT(commands.requests(),
                ElementsAre("pvesh create /nodes/pve1/qemu/103/status/start --output-format json"));
  }
}

// A task that never shows up in its node's list of running tasks is
// followed through the request's own output once the find deadline has
// passed; the request's end is the task's end, and the rest of its log and
// its status come with it.
TEST(runAndFollowFindDeadline, ShowsTheRequestsOutputWhenTheTaskNeverAppears) {
  const std::string upid = testkit::upidStartedNow("pve1", "qmigrate", 103);
  consoleSession session;
  cannedCommands commands;
  programTimings t = testkit::briskTimings();
  t.FindTask = 50ms;
  // Once the output is shown the follower wakes for the request's end; a
  // pass that fell between the request's last line and its exit would show
  // the UPID line as output.
  t.FollowInterval = 20s;
  const scopedTimings lowered(t);
  commands.task(migrate, testkit::heldTask("starting migration of VM 103\n", upid));
  commands.read("/nodes/pve1/tasks", "[]", activeTasks("qmigrate"));
  commands.endedTask(upid, "OK", {"starting migration of VM 103", "migration finished", "TASK OK"});
  scriptedDialogs dialogs({});
  const std::string screen = testkit::onTerminalWith(
      [] {
        runAndFollow("Migrate VM 103", migrate[0], migrate[1],
                     {migrate.begin() + 2, migrate.end()});
      },
      {"Its output:\nstarting migration of VM 103\n", [&] { commands.releaseTasks(); }});
  EXPECT_EQ(screen,
            "\033[2J\033[H=== Migrate VM 103 ===\nWaiting for the task to start on node pve1...\n" +
                stopHint +
                "The task did not appear in the task list of node pve1; waiting for the request "
                "to end. Its output:\nstarting migration of VM 103\nmigration finished\nTASK OK\n"
                "\nTask finished: OK\nPress Enter to return to the menu...");
  EXPECT_THAT(session.actionLog(), ElementsAre(migrateEvent, "task: " + upid + " ended: OK"));
}

// Ctrl-C stops only the following, wherever the follower is: looking for
// the task, following a real node's request, or polling a task that was
// answered at once. The task runs on and nothing cancels it; the log says
// it is no longer followed.
TEST(runAndFollowInterrupt, StopsOnlyTheFollowing) {
  const testkit::caughtInterrupts ctrlC;
  const std::string upid = testkit::upidStartedNow("pve1", "qmigrate", 103);
  const std::string title = "\033[2J\033[H=== Migrate VM 103 ===\n";
  const struct {
    const char* Name;
    cannedTask Request;
    std::string TaskList;  // the node's running tasks, when they are read
    std::string Screen;    // up to the interrupt
    std::string Event;
  } cases[] = {
      {"lookingForTheTask", testkit::heldTask("", upid), "[]",
       title + "Waiting for the task to start on node pve1...\n" + stopHint,
       "task: pvesh create /nodes/pve1/qemu/103/migrate --target pve2 --output-format json still "
       "running, no longer followed"},
      {"followingTheRequest", testkit::heldTask("", upid), testkit::taskListOf(upid),
       title + "Task: " + upid + "\n" + stopHint,
       "task: " + upid + " still running, no longer followed"},
      {"answeredAtOnce", testkit::startedTask(upid), "", title + "Task: " + upid + "\n" + stopHint,
       "task: " + upid + " still running, no longer followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    programTimings t = testkit::briskTimings();
    // A request that answers at once is told apart by having answered
    // within the grace, which a busy machine may not do in milliseconds.
    if (!c.Request.HeldUntilReleased) t.AnswerGrace = programTimings().AnswerGrace;
    const scopedTimings lowered(t);
    commands.task(migrate, c.Request);
    if (!c.TaskList.empty())
      commands.read("/nodes/pve1/tasks", c.TaskList, activeTasks("qmigrate"));
    commands.runningTask(upid);
    scriptedDialogs dialogs({});
    followedTask followed{"unset", "unset"};
    const std::string screen = testkit::onTerminalWith(
        [&] {
          followed = runAndFollow("Migrate VM 103", migrate[0], migrate[1],
                                  {migrate.begin() + 2, migrate.end()});
        },
        {stopHint, [] { ::raise(SIGINT); }});
    EXPECT_EQ(screen, c.Screen +
                          "\nStopped following. The task is still running.\nPress Enter to return "
                          "to the menu...");
    EXPECT_EQ(followed.ExitStatus, "");
    EXPECT_THAT(session.actionLog(), ElementsAre(migrateEvent, c.Event));
    EXPECT_THAT(commands.requests(),
                ElementsAre("pvesh create /nodes/pve1/qemu/103/migrate --target pve2 "
                            "--output-format json"));
  }
}

}  // namespace
}  // namespace tarnfold

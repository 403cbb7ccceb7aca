// Run-and-wait and run-and-follow, in-process, for requests that end at once:
// what the viewer shows for every kind of answer, and that an answer
// without a task is shown rather than followed.
#include "taskviews/taskrunners.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

const std::vector<std::string> startVM103 = {"create", "/nodes/pve1/qemu/103/status/start"};
const std::string qmstart = "UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:qmstart:103:root@pam:";
const std::string hastart = "UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:hastart:103:root@pam:";

struct waitCase {
  const char* Name;
  cannedTask Request;
  std::string UPID;        // the task it started, if any
  std::string ExitStatus;  // the task's
  std::vector<std::string> Log;
  std::string View;
};

void PrintTo(const waitCase& c, std::ostream* os) { *os << c.Name; }

struct runAndWaitView : testing::TestWithParam<waitCase> {
  consoleSession session;
  cannedCommands commands;
};

TEST_P(runAndWaitView, showsTheOutcomeInTheViewer) {
  const waitCase& c = GetParam();
  commands.task(startVM103, c.Request);
  if (!c.UPID.empty()) commands.endedTask(c.UPID, c.ExitStatus, c.Log);
  scriptedDialogs dialogs({yes()});
  const std::string screen =
      onTerminal([] { runAndWait("Start VM 103", startVM103[0], startVM103[1], {}); });
  ASSERT_THAT(dialogs.summaries(), ElementsAre("textbox \"Start VM 103\""));
  EXPECT_EQ(dialogs.shown()[0].Textbox, c.View);
  // The screen is cleared and says what is waited for, so an earlier screen
  // does not stay up for the whole wait.
  EXPECT_EQ(screen, "\033[2J\033[HWaiting for Start VM 103 to finish; the result will follow.\n");
  ASSERT_FALSE(session.actionLog().empty());
  EXPECT_EQ(session.actionLog()[0],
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
TEST(runAndWaitOutcome, tellsWhetherTheTaskSucceeded) {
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
TEST(runAndFollow, anAnswerWithoutATaskIsShownNotFollowed) {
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
TEST(runAndFollow, endsWithTheTasksOutcome) {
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

}  // namespace
}  // namespace tarnfold

// The console in a real terminal with the real whiptail, driven by keys.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <thread>

#include "tmuxkit.h"

namespace tarnfold::terminal {
namespace {

const std::regex logLine(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) (.*)$)");
// The start and exit events end with the console's process ID.
const std::regex ownPid(R"( \(pid \d+\)$)");

std::vector<std::string> messages(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::smatch m;
    out.push_back(std::regex_match(line, m, logLine) ? std::regex_replace(m[2].str(), ownPid, "")
                                                     : "<malformed> " + line);
  }
  return out;
}

// Starts at the development warning, closes it and waits for the main menu.
void pastTheWarning(consoleSession& s) {
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor("Development software")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Select a task")) << s.screen();
}

TEST(terminal, WarningThenMainMenuThenQuit) {
  consoleSession s;
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor("Development software - do not use in production")) << s.screen();
  EXPECT_TRUE(s.waitFor("Actions are logged to /var/log/tarnfold.log."));
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Tarnfold - DEVELOPMENT ONLY - NOT FOR PRODUCTION V" TARNFOLD_VERSION))
      << s.screen();
  EXPECT_TRUE(s.waitFor("Select a task (running on node: pve1):")) << s.screen();
  EXPECT_TRUE(s.waitFor("Virtual machines (QEMU) - whole cluster")) << s.screen();

  // "quit" is the last of the 14 entries.
  s.keys({"End"});
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitExit()) << s.screen();
  EXPECT_EQ(s.exitStatus(), 0);
  EXPECT_EQ(messages(s.actionLog()),
            (std::vector<std::string>{"toolkit V" TARNFOLD_VERSION " started on node pve1",
                                      "toolkit exited"}));
}

TEST(terminal, VersionReportOpensInTheScrollingViewer) {
  consoleSession s;
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  // Tags are selected by their first letter: "v" goes to "vms", then "version".
  s.keys({"v"});
  s.keys({"v"});
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Proxmox VE version")) << s.screen();
  EXPECT_TRUE(s.waitFor("pve-manager")) << s.screen();
  // The text has the focus in a scrolling view; Tab moves it to <Ok>.
  s.keys({"Tab", "Enter"});
  ASSERT_TRUE(s.waitFor("Select a task")) << s.screen();
  s.keys({"Escape"});
  ASSERT_TRUE(s.waitExit()) << s.screen();
  EXPECT_EQ(s.exitStatus(), 0);
}

TEST(terminal, CtrlCDuringAReportEndsOnlyTheReport) {
  consoleSession s;
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  s.keys({"p"});
  s.keys({"p"});
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Run pveperf?")) << s.screen();
  s.keys({"Enter"});
  // The performance test runs for a few seconds in the terminal's foreground
  // process group, so Ctrl-C reaches it; the console catches the interrupt,
  // shows how the test ended and carries on.
  ASSERT_TRUE(s.waitForCall("\"pveperf\"")) << s.screen();
  s.keys({"C-c"});
  ASSERT_TRUE(s.waitFor("Host performance")) << s.screen();
  EXPECT_TRUE(s.waitFor("signal: interrupt")) << s.screen();
  s.keys({"Tab", "Enter"});
  ASSERT_TRUE(s.waitFor("Select a task")) << s.screen();
  s.keys({"Escape"});
  ASSERT_TRUE(s.waitExit()) << s.screen();
  EXPECT_EQ(s.exitStatus(), 0);
  std::vector<std::string> log = messages(s.actionLog());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "toolkit exited");
}

// On the answer-at-once platform, pinned on purpose.
TEST(terminal, BackupIsFollowedLiveUntilItEnds) {
  consoleSession s("demo", 100, 30, true);
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  s.keys({"b"});  // "backup"
  s.keys({"Enter"});
  // The demo's 15 guests are more than the picker shows at once: it asks for
  // a filter first, and nothing typed keeps them all.
  ASSERT_TRUE(s.waitFor("15 guests. Type part of an ID")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("All 15 guests.")) << s.screen();
  s.keys({"Enter"});  // the first guest, 100 on pve1
  ASSERT_TRUE(s.waitFor("Backup storage (pve1)")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Choose a backup mode:")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Choose compression:")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Back up 100 web01 [VM] on pve1?")) << s.screen();
  s.keys({"Enter"});
  // The task's log scrolls by on the terminal while it runs (in a fast build
  // the heading is off the 30 rows before a look at the screen would see
  // it), and the end is reported once the task has stopped.
  ASSERT_TRUE(s.waitForEver("=== Backup 100 web01 [VM] on pve1 ===")) << s.everything();
  ASSERT_TRUE(s.waitForEver("Task finished: OK", std::chrono::seconds(90))) << s.everything();
  EXPECT_TRUE(s.waitForEver("INFO: Backup job finished successfully")) << s.everything();
  EXPECT_TRUE(s.waitFor("Press Enter to return to the menu...")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Select a task")) << s.screen();
  s.keys({"Escape"});
  ASSERT_TRUE(s.waitExit()) << s.screen();
  EXPECT_EQ(s.exitStatus(), 0);
  std::vector<std::string> log = messages(s.actionLog());
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].rfind("api: pvesh create /nodes/pve1/vzdump --vmid 100 --storage ", 0), 0u)
      << log[1];
  EXPECT_TRUE(
      std::regex_match(log[2], std::regex("task: UPID:pve1:.*:vzdump:100:root@pam: ended: OK")))
      << log[2];
}

// On the answer-at-once platform, pinned on purpose.
TEST(terminal, CtrlCStopsFollowingButNotTheTaskOrTheProgram) {
  consoleSession s("demo", 100, 30, true);
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  s.keys({"b"});
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Select the VM or container to back up:")) << s.screen();
  for (const char* step : {"All 15 guests.", "Backup storage (pve1)", "Choose a backup mode:",
                           "Choose compression:", "Back up 100 web01 [VM] on pve1?"}) {
    s.keys({"Enter"});
    ASSERT_TRUE(s.waitFor(step)) << s.screen();
  }
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitForEver("INFO: starting new backup job")) << s.everything();
  s.keys({"C-c"});
  ASSERT_TRUE(s.waitFor("Stopped following. The task is still running.")) << s.screen();
  EXPECT_EQ(s.screen().find("Task finished:"), std::string::npos) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Select a task")) << s.screen();
  s.keys({"Escape"});
  ASSERT_TRUE(s.waitExit()) << s.screen();
  EXPECT_EQ(s.exitStatus(), 0);
  std::vector<std::string> log = messages(s.actionLog());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "toolkit exited");
}

// From the main menu to the started backup of guest 100 on pve1.
void startBackupOf100(consoleSession& s) {
  s.keys({"b"});
  s.keys({"Enter"});
  // More guests than fit: the picker asks for a filter first; none keeps all.
  ASSERT_TRUE(s.waitFor("15 guests. Type part of an ID")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("All 15 guests.")) << s.screen();
  for (const char* step : {"Backup storage (pve1)", "Choose a backup mode:", "Choose compression:",
                           "Back up 100 web01 [VM] on pve1?"}) {
    s.keys({"Enter"});
    ASSERT_TRUE(s.waitFor(step)) << s.screen();
  }
  s.keys({"Enter"});
}

// The exit status of the newest task of the session's cluster once it has
// finished; empty if it has not within the bound.
std::string newestTaskEnd(const consoleSession& s, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const std::regex status("\"status\":\"([^\"]*)\"");
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string tasks = s.simOutput({"tasks"});
    const size_t last = tasks.rfind('\n', tasks.size() > 1 ? tasks.size() - 2 : 0);
    const std::string line = tasks.substr(last == std::string::npos ? 0 : last + 1);
    std::smatch m;
    // A running task's status is RUNNING; an ended one has its end time.
    if (line.find(":vzdump:100:") != std::string::npos &&
        line.find("\"endtime\":") != std::string::npos && std::regex_search(line, m, status))
      return m[1].str();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return "";
}

// A real node runs the backup inside its request. The console finds the
// task and follows it: the log grows on the screen while the backup runs,
// and the end comes from the task's status.
TEST(terminal, RealNodeBackupIsFollowedLiveWhileItRuns) {
  consoleSession s;
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  ASSERT_NO_FATAL_FAILURE(startBackupOf100(s));
  // The heading is written once the task is found in the node's list, and
  // the log lines written by then follow at once: they can push it off the
  // pane before a look at the screen comes round.
  ASSERT_TRUE(s.waitForEver("=== Backup 100 web01 [VM] on pve1 ===")) << s.everything();
  ASSERT_TRUE(s.waitForEver("Task: UPID:pve1:")) << s.everything();
  // A progress line; the first lines may have scrolled off by then.
  ASSERT_TRUE(s.waitFor(" GiB of 32.0 GiB) in ")) << s.screen();
  EXPECT_EQ(s.screen().find("Task finished:"), std::string::npos)
      << "the first lines are there before the backup ends\n"
      << s.screen();
  ASSERT_TRUE(s.waitFor("INFO: Backup job finished successfully", std::chrono::seconds(60)))
      << s.screen();
  ASSERT_TRUE(s.waitFor("Task finished: OK")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Select a task")) << s.screen();
  s.keys({"Escape"});
  ASSERT_TRUE(s.waitExit()) << s.screen();
  EXPECT_EQ(s.exitStatus(), 0);
}

// Ctrl-C reaches the console, not the request, which has a session of its
// own: the following stops, the console goes on, and when it is left it
// says the request goes on; the backup finishes well.
TEST(terminal, RealNodeCtrlCStopsOnlyTheFollowing) {
  consoleSession s;
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  ASSERT_NO_FATAL_FAILURE(startBackupOf100(s));
  ASSERT_TRUE(s.waitFor(" GiB of 32.0 GiB) in ")) << s.screen();
  s.keys({"C-c"});
  ASSERT_TRUE(s.waitFor("Stopped following. The task is still running.")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Select a task")) << s.screen();
  s.keys({"Escape"});
  ASSERT_TRUE(s.waitExit()) << s.screen();
  EXPECT_EQ(s.exitStatus(), 0);
  EXPECT_TRUE(
      s.waitFor("1 request started by this console is still running; it goes on without the"))
      << s.screen();
  EXPECT_EQ(newestTaskEnd(s, std::chrono::seconds(60)), "OK");
}

// Run-and-wait shows nothing until the task has ended; meanwhile the screen
// says what it waits for instead of showing the last one.
TEST(terminal, RunAndWaitSaysWhatItWaitsFor) {
  consoleSession s;
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  s.sim({"set", "duration", "qmstart", "4"});
  s.keys({"Enter"});  // "vms"
  ASSERT_TRUE(s.waitFor("Choose an action:")) << s.screen();
  s.keys({"s"});  // "status", then "start"
  s.keys({"s"});
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Select a VM:")) << s.screen();
  s.keys({"Down"});  // 100, then 103
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Start 103 build-agent [VM] on pve1?")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Waiting for Start VM 103 to finish; the result will follow."))
      << s.screen();
  EXPECT_EQ(s.screen().find("Start 103 build-agent [VM] on pve1?"), std::string::npos)
      << s.screen();
  ASSERT_TRUE(s.waitFor("Result: OK", std::chrono::seconds(30))) << s.screen();
  s.keys({"Tab", "Enter"});
  ASSERT_TRUE(s.waitFor("Choose an action:")) << s.screen();
  s.keys({"Escape"});
  ASSERT_TRUE(s.waitFor("Select a task")) << s.screen();
  s.keys({"Escape"});
  ASSERT_TRUE(s.waitExit()) << s.screen();
}

// A report shown only once its command has ended says meanwhile what it
// waits for, instead of leaving the last screen standing.
TEST(terminal, AReportSaysWhatItWaitsFor) {
  consoleSession s;
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  s.sim({"set", "perf", "4"});
  s.keys({"p"});
  s.keys({"p"});
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Run pveperf?")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Waiting for Host performance to finish; the result will follow."))
      << s.screen();
  EXPECT_EQ(s.screen().find("Run pveperf?"), std::string::npos) << s.screen();
  ASSERT_TRUE(s.waitFor("FSYNCS/SECOND", std::chrono::seconds(30))) << s.screen();
  s.keys({"Tab", "Enter"});
  ASSERT_TRUE(s.waitFor("Select a task")) << s.screen();
  s.keys({"Escape"});
  ASSERT_TRUE(s.waitExit()) << s.screen();
}

// Keys pressed while a task is followed wait in the terminal; the first Enter
// among them would end the closing "Press Enter" at once and take the result
// off the screen unseen. It is discarded: the result stays until Enter is
// pressed after it is shown.
TEST(terminal, EnterPressedDuringAFollowedTaskLeavesTheResultOnScreen) {
  consoleSession s;
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  ASSERT_TRUE(s.sim({"set", "duration", "qmigrate", "8"}));
  s.keys({"Enter"});  // "vms"
  ASSERT_TRUE(s.waitFor("Choose an action:")) << s.screen();
  for (int i = 0; i < 10; ++i) s.keys({"Down"});  // "migrate"
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Select a VM:")) << s.screen();
  s.keys({"Enter"});  // 100, running on pve1; pve2 is the only other online node
  ASSERT_TRUE(s.waitFor("Migrate 100 web01 [VM] on pve1 to node pve2?")) << s.screen();
  s.keys({"Left", "Enter"});  // No is pre-selected; Yes is to its left
  ASSERT_TRUE(s.waitFor("=== Migrate VM 100 ===")) << s.screen();
  ASSERT_TRUE(s.waitFor("starting migration")) << s.screen();
  ASSERT_EQ(s.screen().find("Task finished:"), std::string::npos)
      << "the key must be typed while the task runs\n"
      << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Task finished: OK", std::chrono::seconds(90))) << s.screen();
  ASSERT_TRUE(s.waitReadingTerminal()) << "the early Enter ended the wait\n" << s.screen();
  EXPECT_NE(s.screen().find("Task finished: OK"), std::string::npos) << s.screen();
  EXPECT_NE(s.screen().find("Press Enter to return to the menu..."), std::string::npos)
      << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Choose an action:")) << s.screen();
}

TEST(terminal, EnterPressedDuringABulkRunLeavesTheSummaryOnScreen) {
  consoleSession s;
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  ASSERT_TRUE(s.sim({"set", "duration", "all", "6"}));
  s.keys({"p"});  // "pools"
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Choose an action (applies across all nodes):")) << s.screen();
  s.keys({"Down", "Enter"});  // "start"
  ASSERT_TRUE(s.waitFor("Resource pool:")) << s.screen();
  s.keys({"Enter"});  // "dev", the first in byte order
  ASSERT_TRUE(s.waitFor("in pool 'dev'?")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Waiting for tasks to finish...")) << s.screen();
  ASSERT_EQ(s.screen().find("Finished:"), std::string::npos)
      << "the key must be typed while the tasks run\n"
      << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Finished: ", std::chrono::seconds(90))) << s.screen();
  ASSERT_TRUE(s.waitReadingTerminal()) << "the early Enter ended the wait\n" << s.screen();
  EXPECT_NE(s.screen().find("Press Enter to return to the menu..."), std::string::npos)
      << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Choose an action (applies across all nodes):")) << s.screen();
}

// At 60 columns a 70-column confirmation would be drawn off the left edge and
// lose its verb; it is as wide as the terminal instead.
TEST(terminal, StopConfirmationKeepsItsVerbAtSixtyColumns) {
  consoleSession s("demo", 60, 20);
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  s.keys({"Enter"});  // "vms"
  ASSERT_TRUE(s.waitFor("Choose an action:")) << s.screen();
  for (int i = 0; i < 7; ++i) s.keys({"Down"});  // "stop"
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Select a VM:")) << s.screen();
  s.keys({"Enter"});  // 100
  ASSERT_TRUE(s.waitFor("Stop 100 web01 [VM] on pve1?")) << s.screen();
  EXPECT_TRUE(s.waitFor("This immediately powers off the guest")) << s.screen();
  // No is pre-selected: Enter declines.
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Choose an action:")) << s.screen();
}

// whiptail's text box would break the line at every backslash followed by an
// "n"; the view shows the text as it was written.
TEST(terminal, BackslashesInAViewAreShownAsWritten) {
  consoleSession s;
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  ASSERT_TRUE(s.sim({"fault", "add", "reply",
                     R"({"description":"a\nb","cpu":"C:\\new\\table","memory":"x\\\\ny\\tz"})",
                     "--", "pvesh", "get", "/nodes/pve1/qemu/100/config"}));
  s.keys({"Enter"});  // "vms"
  ASSERT_TRUE(s.waitFor("Choose an action:")) << s.screen();
  s.keys({"Down", "Down", "Enter"});  // "config"
  ASSERT_TRUE(s.waitFor("Select a VM:")) << s.screen();
  s.keys({"Enter"});
  // The JSON text as the platform wrote it.
  ASSERT_TRUE(s.waitFor(R"("description": "a\nb")")) << s.screen();
  EXPECT_TRUE(s.waitFor(R"("cpu": "C:\\new\\table")")) << s.screen();
  s.keys({"Tab", "Enter"});
  ASSERT_TRUE(s.waitFor("Choose an action:")) << s.screen();
  s.keys({"Down", "Enter"});  // "resources", below "config", where the menu opened again
  ASSERT_TRUE(s.waitFor("Select a VM:")) << s.screen();
  s.keys({"Enter"});
  // The values themselves, decoded.
  ASSERT_TRUE(s.waitFor(R"(cpu:       C:\new\table)")) << s.screen();
  EXPECT_TRUE(s.waitFor(R"(memory:    x\\ny\tz)")) << s.screen();
  s.keys({"Tab", "Enter"});
  ASSERT_TRUE(s.waitFor("Choose an action:")) << s.screen();
}

// At 80x24: a guest's status as a table of figures, and the guest menu
// opened again on the action chosen last, so that Enter repeats it.
TEST(terminal, StatusTableAndTheMenuKeepsItsPlace) {
  consoleSession s("demo", 80, 24);
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  s.keys({"Enter"});  // "vms"
  ASSERT_TRUE(s.waitFor("Choose an action:")) << s.screen();
  s.keys({"Down", "Enter"});  // "status"
  ASSERT_TRUE(s.waitFor("Select a VM:")) << s.screen();
  s.keys({"Enter"});  // 100
  ASSERT_TRUE(s.waitFor("VM 100 status")) << s.screen();
  for (const char* line :
       {"status:    running", "name:      web01", "node:      pve1",
        "uptime:    ", "CPU:       ", " of 2 CPUs", " / 4.00 GiB",
        "disk:      32.00 GiB (use not reported)", "HA:        not managed", "lock:      none"})
    EXPECT_TRUE(s.waitFor(line)) << line << "\n" << s.screen();
  EXPECT_EQ(s.screen().find("\"balloon\""), std::string::npos) << s.screen();
  s.keys({"Tab", "Enter"});
  ASSERT_TRUE(s.waitFor("Choose an action:")) << s.screen();
  // Enter alone: the cursor is still on "Show status".
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Select a VM:")) << s.screen();
  s.keys({"Enter"});
  EXPECT_TRUE(s.waitFor("VM 100 status")) << s.screen();
  EXPECT_TRUE(s.waitFor("status:    running")) << s.screen();
  s.keys({"Tab", "Enter"});
  ASSERT_TRUE(s.waitFor("Choose an action:")) << s.screen();
}

// The guest table of an 80-column terminal: every row on one line of the
// viewer; at 120 columns the full table.
TEST(terminal, GuestTableFitsTheViewerAtEightyAndOneHundredTwentyColumns) {
  struct {
    int Columns, Rows;
    const char* Header;
    const char* Row;
  } cases[] = {
      {80, 24, "ID       TYPE   NAME                    STATUS     NODE             POOL",
       "100      qemu   web01                   running    pve1             prod"},
      {120, 40, "ID       TYPE   NAME                       STATUS     NODE             POOL",
       "100      qemu   web01                      running    pve1             prod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Columns) + " columns");
    consoleSession s("demo", c.Columns, c.Rows);
    ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
    s.keys({"Enter"});  // "vms"
    ASSERT_TRUE(s.waitFor("Choose an action:")) << s.screen();
    s.keys({"Enter"});  // "list"
    ASSERT_TRUE(s.waitFor(c.Header)) << s.screen();
    EXPECT_TRUE(s.waitFor(c.Row)) << s.screen();
    EXPECT_TRUE(s.waitFor("9000     qemu   debian12-template")) << s.screen();
    s.keys({"Tab", "Enter"});
    ASSERT_TRUE(s.waitFor("Choose an action:")) << s.screen();
  }
}

// The real whiptail reads a positional text that begins with "-" as an
// option unless "--" comes first: a pool named "-5" made it exit with
// "-5: unknown option", and the pools menu silently did nothing.
TEST(terminal, PoolNamedLikeAnOptionIsShownAndPicked) {
  consoleSession s;
  ASSERT_TRUE(s.sim({"fault", "add", "reply", R"([{"poolid":"-5","comment":"--default-item"}])",
                     "--", "pvesh", "get", "/pools"}));
  ASSERT_TRUE(
      s.sim({"fault", "add", "reply", R"({"members":[]})", "--", "pvesh", "get", "/pools/-5"}));
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  s.keys({"p"});  // "pools"
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Choose an action")) << s.screen();
  s.keys({"Down", "Enter"});  // "start"
  ASSERT_TRUE(s.waitFor("0 guests - --default-item")) << s.screen();
  EXPECT_TRUE(s.waitFor("-5")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("No guests in pool '-5' match this action.")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Choose an action")) << s.screen();
  s.keys({"Escape"});
  ASSERT_TRUE(s.waitFor("Select a task")) << s.screen();
  s.keys({"Escape"});
  ASSERT_TRUE(s.waitExit()) << s.screen();
  EXPECT_EQ(s.exitStatus(), 0);
}

// Closing the terminal (a dropped SSH session) while a dialog is shown:
// the console ends its dialog, removes its directory, logs its exit and ends
// with 128 + SIGHUP.
TEST(terminal, HangUpEndsTheConsoleInOrder) {
  consoleSession s;
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  s.hangUp();
  ASSERT_TRUE(s.waitExit()) << "the console did not end on SIGHUP";
  EXPECT_EQ(s.exitStatus(), 129);
  EXPECT_EQ(messages(s.actionLog()),
            (std::vector<std::string>{"toolkit V0.4.0 started on node pve1", "toolkit exited"}));
  EXPECT_EQ(s.tmpLeft(), "");
}

// SIGTERM while a dialog is shown left the dialog running, holding the
// terminal in its raw mode, and the directory and the log without an end;
// SIGQUIT and SIGPIPE still did, and dumped core.
TEST(terminal, TermSignalEndsTheDialogAndRestoresTheTerminal) {
  for (const int sig : {SIGTERM, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(sig);
    consoleSession s;
    ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
    ASSERT_TRUE(s.signalConsole(sig));
    ASSERT_TRUE(s.waitExit()) << "the console did not end on signal " << sig;
    EXPECT_EQ(s.exitStatus(), 128 + sig);
    EXPECT_TRUE(s.terminalRestored());
    EXPECT_EQ(messages(s.actionLog()),
              (std::vector<std::string>{"toolkit V0.4.0 started on node pve1", "toolkit exited"}));
    EXPECT_EQ(s.tmpLeft(), "");
  }
}

// Ctrl-\ at the keyboard while a backup was followed dumped the console's
// core and left its directory, the request files in it and no exit event.
// It ends the console in order now; the log says the task was left running,
// the screen how many requests go on, and the backup finishes.
TEST(terminal, QuitKeyWhileFollowingEndsInOrderAndLeavesTheTaskRunning) {
  consoleSession s;
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  ASSERT_NO_FATAL_FAILURE(startBackupOf100(s));
  ASSERT_TRUE(s.waitFor(" GiB of 32.0 GiB) in ")) << s.screen();
  s.keys({"C-\\"});
  ASSERT_TRUE(s.waitExit()) << "the console did not end on Ctrl-\\\n" << s.screen();
  EXPECT_EQ(s.exitStatus(), 128 + SIGQUIT);
  EXPECT_TRUE(s.terminalRestored());
  EXPECT_EQ(s.tmpLeft(), "");
  const std::vector<std::string> log = messages(s.actionLog());
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log.front(), "toolkit V0.4.0 started on node pve1");
  EXPECT_EQ(log.back(), "toolkit exited");
  EXPECT_TRUE(std::regex_match(
      log[log.size() - 2],
      std::regex("task: UPID:pve1:.*:vzdump:100:root@pam: still running, no longer followed")))
      << log[log.size() - 2];
  EXPECT_TRUE(
      s.waitFor("1 request started by this console is still running; it goes on without the"))
      << s.screen();
  EXPECT_EQ(newestTaskEnd(s, std::chrono::seconds(60)), "OK");
}

// SIGTERM while the console waits for Enter after a task: nobody may be
// there to press it.
TEST(terminal, TermSignalWhileWaitingForEnterEndsInOrder) {
  consoleSession s("demo", 100, 30, true);
  ASSERT_NO_FATAL_FAILURE(pastTheWarning(s));
  s.keys({"b"});  // "backup"
  s.keys({"Enter"});
  for (const char* step :
       {"15 guests. Type part of an ID", "All 15 guests.", "Backup storage (pve1)",
        "Choose a backup mode:", "Choose compression:", "Back up 100 web01 [VM] on pve1?"}) {
    ASSERT_TRUE(s.waitFor(step)) << s.screen();
    s.keys({"Enter"});
  }
  ASSERT_TRUE(s.waitForEver("Task finished: OK", std::chrono::seconds(90))) << s.everything();
  ASSERT_TRUE(s.waitReadingTerminal()) << s.screen();
  ASSERT_TRUE(s.signalConsole(SIGTERM));
  ASSERT_TRUE(s.waitExit()) << "the console did not end on SIGTERM";
  EXPECT_EQ(s.exitStatus(), 143);
  EXPECT_TRUE(s.terminalRestored());
  std::vector<std::string> log = messages(s.actionLog());
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.front(), "toolkit V0.4.0 started on node pve1");
  EXPECT_EQ(log.back(), "toolkit exited");
  EXPECT_EQ(s.tmpLeft(), "");
}

// At 80x24 a guest's label carries its lock, HA state and tags in full
// after the label, and a read-only console says so in its title and offers
// no backup or restore.
TEST(terminal, MarksInALabelAndTheReadOnlyMainMenuAtEightyColumns) {
  consoleSession s("demo", 80, 24, false, true);
  ASSERT_TRUE(s.sim({"set", "lock", "1000", "backup"}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor("Development software")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("NOT FOR PRODUCTION V" TARNFOLD_VERSION " - READ-ONLY")) << s.screen();
  EXPECT_TRUE(s.waitFor("Resource pools - bulk actions")) << s.screen();
  EXPECT_EQ(s.screen().find("Back up a VM or container"), std::string::npos) << s.screen();
  EXPECT_EQ(s.screen().find("Restore a VM or container"), std::string::npos) << s.screen();
  s.keys({"Enter"});  // "vms"
  ASSERT_TRUE(s.waitFor("Choose an action:")) << s.screen();
  s.keys({"Down", "Enter"});  // "status"
  ASSERT_TRUE(s.waitFor("Select a VM:")) << s.screen();
  EXPECT_TRUE(s.waitFor("[VM] scratch (stopped) on pve2 locked:backup HA:stopped")) << s.screen();
  EXPECT_TRUE(s.waitFor("[VM] web01 (running) on pve1 {prod} #web #prod")) << s.screen();
  s.keys({"Escape"});
  ASSERT_TRUE(s.waitFor("Choose an action:")) << s.screen();
}

}  // namespace
}  // namespace tarnfold::terminal

// A request that starts a task belongs to the cluster once sent. On a real
// node the task runs inside the request, so the console's own end (leaving
// through the menu, a hang-up of its terminal) must leave the request, and
// with it the task, running to its end; nothing else of the console's stays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;

class detachedRequestTest : public consoleTest {};

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A pvesh that sends `signal` to its caller, the console, at the first read
// of a task log: the backup is then being followed.
std::string signallingPvesh(const std::string& signal) {
  return "case \"$1 $2\" in\n"
         "  'get '*/log)\n"
         "    if [ ! -e \"$TMPDIR/signalled\" ]; then : > \"$TMPDIR/signalled\"; kill -" +
         signal +
         " $PPID; fi ;;\n"
         "esac\n"
         "exec \"$SIM_PVESH\" \"$@\"\n";
}

// A real node's backup of container 203 on pve2, long enough to be followed,
// confirmed from the main menu. A request for another node hands back its
// output only at its end, so the follower reads the log meanwhile.
const demoRun backupOf203 =
    demoRun()
        .sim({{"set", "foreground", "on"}, {"set", "duration", "vzdump", "6"}})
        .fromMainMenu("backup")
        .answers({expectTitle("Select guest", "ok 203"),
                  expectTitle("Backup storage (pve2)", "ok local"),
                  expectTitle("Backup mode", "ok snapshot"), expectTitle("Compression", "ok zstd"),
                  expectTitle("Confirm", "yes")})
        .input("\n");

// The UPID of the backup, from the event that says it was left running.
std::string leftRunningUPID(const consoleRun& run) {
  for (const std::string& event : run.ActionLog) {
    const std::string tail = " still running, no longer followed";
    if (event.rfind("task: UPID:", 0) == 0 && event.size() > tail.size() &&
        event.compare(event.size() - tail.size(), tail.size(), tail) == 0)
      return event.substr(6, event.size() - 6 - tail.size());
  }
  return "";
}

// Ctrl-C stops the following, Enter returns to the main menu, and the menu
// is left (its answers are used up): the console says the request goes on,
// and it does, to a good end.
TEST_F(detachedRequestTest, LeavingTheConsoleDuringABackupLeavesItToFinish) {
  const consoleRun run = backupOf203.wrappedPvesh(signallingPvesh("INT")).run();
  EXPECT_EQ(run.Exit, 0) << run.report();
  EXPECT_THAT(run.Stdout, HasSubstr("\nStopped following. The task is still running.\n"));
  EXPECT_THAT(run.Stdout,
              EndsWith("1 request started by this console is still running; it goes on without "
                       "the console.\n"))
      << run.report();
  const std::string upid = leftRunningUPID(run);
  ASSERT_FALSE(upid.empty()) << run.report();
  EXPECT_THAT(run.ActionLog,
              ElementsAre(startEvent("pve1"),
                          "api: pvesh create /nodes/pve2/vzdump --vmid 203 --storage local --mode "
                          "snapshot --compress zstd --remove 0 --output-format json",
                          "task: " + upid + " still running, no longer followed", exitEvent));
  EXPECT_EQ(finishedTaskStatus(run, upid), "OK") << run.report();
  EXPECT_FALSE(run.TmpDirsLeft) << "the run's directory is gone";
}

// A hang-up of the terminal ends the console, not the request: it has a
// session of its own and writes into files, not into the terminal.
TEST_F(detachedRequestTest, AHangUpDuringABackupLeavesItToFinish) {
  const consoleRun run = backupOf203.wrappedPvesh(signallingPvesh("HUP")).run();
  std::string upid;
  for (const std::string& event : run.ActionLog)
    if (event.rfind("api: pvesh create /nodes/pve2/vzdump", 0) == 0) upid = "sent";
  ASSERT_EQ(upid, "sent") << run.report();
  // The backup is the simulator's newest task (the demo has a history).
  consoleOptions list;
  list.Program = SIM_EXE;
  list.Args = {"--dir", run.SimulatorDirectory, "tasks"};
  const consoleRun tasks = runConsole(list);
  const size_t at = tasks.Stdout.rfind("\"upid\":\"");
  ASSERT_NE(at, std::string::npos) << tasks.Stdout;
  upid = tasks.Stdout.substr(at + 8, tasks.Stdout.find('"', at + 8) - at - 8);
  EXPECT_THAT(upid, HasSubstr(":vzdump:203:root@pam:")) << tasks.Stdout;
  EXPECT_EQ(finishedTaskStatus(run, upid), "OK") << run.report();
}

// Leaving by a signal while a backup was followed logged no word of the task
// it left running (Ctrl-C and a normal end do), and said nothing of the
// request that goes on.
TEST_F(detachedRequestTest, ASignalWhileFollowingLogsTheTaskLeftRunning) {
  for (const auto& [name, number] :
       {std::pair{"TERM", SIGTERM}, std::pair{"HUP", SIGHUP}, std::pair{"QUIT", SIGQUIT}}) {
    SCOPED_TRACE(name);
    const consoleRun run = backupOf203.wrappedPvesh(signallingPvesh(name)).run();
    EXPECT_EQ(run.Exit, 128 + number) << run.report();
    const std::string upid = leftRunningUPID(run);
    ASSERT_THAT(upid, HasSubstr(":vzdump:203:root@pam:")) << run.report();
    EXPECT_THAT(run.ActionLog,
                ElementsAre(startEvent("pve1"),
                            "api: pvesh create /nodes/pve2/vzdump --vmid 203 --storage local "
                            "--mode snapshot --compress zstd --remove 0 --output-format json",
                            "task: " + upid + " still running, no longer followed", exitEvent));
    EXPECT_THAT(run.Stdout, EndsWith("1 request started by this console is still running; it "
                                     "goes on without the console.\n"));
    EXPECT_FALSE(run.TmpDirsLeft);
  }
}

// Waiting for a request that runs its task (run-and-wait) slept through a
// SIGTERM or a hang-up: the request is never signalled, so nothing woke the
// wait, and the console stayed until the task ended (up to ten minutes).
// It now ends at once, and the request goes on; the log says it was left
// running (it said nothing), and the terminal how many go on.
TEST_F(detachedRequestTest, ASignalDuringRunAndWaitEndsTheConsoleAndNotTheRequest) {
  for (const auto& [name, number] : {std::pair{"TERM", SIGTERM}, std::pair{"HUP", SIGHUP},
                                     std::pair{"QUIT", SIGQUIT}, std::pair{"PIPE", SIGPIPE}}) {
    SCOPED_TRACE(name);
    consoleOptions options;
    options.Hostname = "pve1";
    options.WithSim = true;
    // Far longer than the run's time limit: only a console that does not wait
    // for the request ends within it.
    options.SimSetup = {{"set", "foreground", "on"}, {"set", "duration", "qmstart", "600"}};
    options.Answers = {expectTitle(warningTitle, "ok"), expectTitle(mainMenuTitle, "ok vms"),
                       expectTitle("Virtual Machines (QEMU) - whole cluster", "ok start"),
                       expectTitle("Select guest", "ok 103"), expectTitle("Confirm", "yes")};
    const std::string pvesh = std::string("case \"$1 $2\" in\n") + "  'create '*/status/start)\n" +
                              "    echo $$ > \"$TMPDIR/request-pid\"; kill -" + name +
                              " $PPID ;;\n" + "esac\n" + "exec \"$SIM_PVESH\" \"$@\"\n";
    options.ExtraTools = {{"pvesh", pvesh}};
    options.Environment = {{"SIM_PVESH", std::string(SIM_BIN_DIR) + "/pvesh"}};
    options.Stdin = "\n";
    const consoleRun run = runConsole(options);
    const int request = std::atoi(readText(run.TemporaryDirectory + "/request-pid").c_str());
    const bool requestRuns = request > 0 && ::kill(request, 0) == 0;
    if (request > 0) ::kill(request, SIGKILL);  // the test's own cleanup
    EXPECT_EQ(run.Exit, 128 + number) << run.report();
    EXPECT_TRUE(requestRuns) << "the request " << request << " was ended with the console";
    EXPECT_THAT(run.ActionLog,
                ElementsAre(startEvent("pve1"),
                            "api: pvesh create /nodes/pve1/qemu/103/status/start --output-format "
                            "json",
                            "task: pvesh create /nodes/pve1/qemu/103/status/start --output-format "
                            "json still running, no longer followed",
                            exitEvent))
        << run.report();
    EXPECT_THAT(run.Stdout, EndsWith("1 request started by this console is still running; it "
                                     "goes on without the console.\n"));
    EXPECT_FALSE(run.TmpDirsLeft);
  }
}

}  // namespace
}  // namespace tarnfold::flowkit

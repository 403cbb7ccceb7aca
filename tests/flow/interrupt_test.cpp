// Ctrl-C in a real process: the interrupt stops the following of a task but
// never the program, an interrupt from before the following does not stop
// it, and the channel holds at most one pending interrupt. The interrupt is
// sent the way ninja's tests do it: a stand-in tool signals its parent (the
// driver) while the driver is following, so no test waits on the clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

class interruptTest : public consoleTest {};

// The driver's runs here: task flows of the answer-at-once platform, pinned
// on purpose.
const demoRun interruptDemo = demoRun().answerAtOnce().input("\n");

// The script that starts VM 103's task with `controls` in force, then runs
// the driver's `command` TITLE UPID; the UPID goes to TemporaryDirectory/upid.
std::string followScript(const std::string& controls, const std::string& command) {
  return "set -e\n" + controls +
         "\nupid=$(pvesh create /nodes/pve1/qemu/103/status/start "
         "--output-format json | tr -d '\"')\n"
         "printf %s \"$upid\" > \"$TMPDIR/upid\"\n"
         "exec \"$DRIVER\" " +
         command + " 'Start VM 103' \"$upid\"\n";
}

std::string header(const std::string& upid) {
  return "\033[2J\033[H=== Start VM 103 ===\nTask: " + upid +
         "\nPress Ctrl-C to stop following (the task keeps running on its node).\n\n";
}

const std::string stoppedFollowing =
    "\nStopped following. The task is still running.\n"
    "Press Enter to return to the menu...\n[driver: runner returned]\n";

// A pvesh that sends SIGINT to its caller on the second status read, i.e.
// after the header and one full pass. `then` says what the read itself does:
// answer normally, or die of the interrupt as a child in the terminal's
// foreground group would.
std::string interruptingPvesh(const std::string& then) {
  return "case \"$1 $2\" in\n"
         "  'get '*/status)\n"
         "    n=$(cat \"$TMPDIR/status-reads\" 2>/dev/null || echo 0)\n"
         "    n=$((n + 1)); echo $n > \"$TMPDIR/status-reads\"\n"
         "    if [ $n -eq 2 ]; then kill -INT $PPID; " +
         then +
         "; fi ;;\n"
         "esac\n"
         "exec \"$SIM_PVESH\" \"$@\"\n";
}

TEST_F(interruptTest, OneInterruptStopsFollowingButNotTheProgram) {
  const struct {
    const char* What;
    std::string Then;
  } cases[] = {
      {"the status read goes on", ":"},
      {"the status read dies of it too", "trap - INT; kill -INT $$"},
  };
  for (const auto& c : cases) {
    const consoleRun run =
        interruptDemo.script(followScript("\"$SIM\" set duration qmstart 600", "follow-task"))
            .wrappedPvesh(interruptingPvesh(c.Then))
            .run();
    const std::string upid = readFile(run.TemporaryDirectory + "/upid");
    EXPECT_EQ(run.Exit, 0) << c.What << "\n" << run.report();
    // The task has written nothing yet, so the screen holds only the header
    // and the stop message; after Enter the process carries on.
    EXPECT_EQ(run.Stdout, header(upid) + stoppedFollowing) << c.What;
    EXPECT_EQ(readFile(run.TemporaryDirectory + "/status-reads"), "2\n")
        << c.What << ": no read after the stop";
  }
}

TEST_F(interruptTest, AnInterruptFromBeforeFollowingIsDiscarded) {
  const consoleRun run =
      interruptDemo
          .script(followScript("\"$SIM\" set reads qmstart 2\n\"$SIM\" set loglen qmstart 1",
                               "follow-after-interrupt"))
          .run();
  const std::string upid = readFile(run.TemporaryDirectory + "/upid");
  EXPECT_EQ(run.Exit, 0) << run.report();
  EXPECT_EQ(run.Stdout, header(upid) +
                            "TASK OK\n\nTask finished: OK\n"
                            "Press Enter to return to the menu...\n[driver: runner returned]\n");
}

TEST_F(interruptTest, TheChannelHoldsOnePendingInterrupt) {
  const consoleRun run = demoRun().withoutSim().driver({"interrupt-twice"}).run();
  EXPECT_EQ(run.Exit, 0) << run.report();
  EXPECT_EQ(run.Stdout, "[true,false]\n");
}

// A real node's backup of VM 100, confirmed from the main menu and followed.
const demoRun followedBackup =
    demoRun()
        .sim({{"set", "foreground", "on"}, {"set", "duration", "vzdump", "4"}})
        .fromMainMenu("backup")
        .answers({expectTitle("Select guest", "ok 100"),
                  expectTitle("Backup storage (pve1)", "ok local"),
                  expectTitle("Backup mode", "ok snapshot"), expectTitle("Compression", "ok zstd"),
                  expectTitle("Confirm", "yes")})
        .input("\n");

const std::string backupRequest =
    "pvesh create /nodes/pve1/vzdump --vmid 100 --storage local --mode snapshot --compress zstd "
    "--remove 0 --output-format json";

// A pvesh that sends SIGINT to the console at the first call matching
// `call` ("METHOD PATH"), and then answers it with `answer` (or hands it on
// when that is empty).
std::string interruptAt(const std::string& call, const std::string& answer) {
  return "case \"$1 $2\" in\n"
         "  '" +
         call +
         "')\n"
         "    if [ ! -e \"$TMPDIR/interrupted\" ]; then\n"
         "      : > \"$TMPDIR/interrupted\"; kill -INT $PPID\n" +
         (answer.empty() ? "" : "      printf '%s\\n' '" + answer + "'; exit 0\n") +
         "    fi ;;\n"
         "esac\n"
         "exec \"$SIM_PVESH\" \"$@\"\n";
}

// Ctrl-C pressed while the operator was still choosing (here: during the
// read of the storage list, just before the confirmation) is no request to
// stop following a task that is not even sent yet.
TEST_F(interruptTest, ACtrlCBeforeTheRequestDoesNotStopItsFollowing) {
  const consoleRun run =
      followedBackup.wrappedPvesh(interruptAt("get /nodes/pve1/storage", "")).run();
  EXPECT_EQ(run.Exit, 0) << run.report();
  ASSERT_TRUE(std::filesystem::exists(run.TemporaryDirectory + "/interrupted")) << run.report();
  EXPECT_THAT(run.Stdout, HasSubstr("\nTask finished: OK\n")) << run.report();
  EXPECT_THAT(run.Stdout, Not(HasSubstr("Stopped following")));
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), "api: " + backupRequest,
                                         taskEnded("pve1", "vzdump", "100", "OK"), exitEvent));
}

// Ctrl-C while the task is still being looked for in the node's task list
// stops the waiting; the log says which request was left running, as it
// does for a task that was found.
TEST_F(interruptTest, ACtrlCBeforeTheTaskIsFoundIsLogged) {
  const consoleRun run =
      followedBackup.wrappedPvesh(interruptAt("get /nodes/pve1/tasks", "[]")).run();
  EXPECT_EQ(run.Exit, 0) << run.report();
  EXPECT_THAT(run.Stdout, HasSubstr("\nStopped following. The task is still running.\n"));
  EXPECT_THAT(
      run.ActionLog,
      ElementsAre(startEvent("pve1"), "api: " + backupRequest,
                  "task: " + backupRequest + " still running, no longer followed", exitEvent))
      << run.report();
}

}  // namespace
}  // namespace tarnfold::flowkit

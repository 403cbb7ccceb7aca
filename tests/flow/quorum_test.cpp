// A cluster without quorum, on the simulated demo cluster: the main menu says
// so, the changes the platform would refuse are refused before anything is
// asked, a stop or shutdown is still offered, and the state is read again
// after a refused action.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const std::string noQuorumNote = "No quorum: the cluster refuses starts, migrations and changes.\n";
const std::string refusal =
    "cluster not ready - no quorum?\n\nThe cluster has no quorum, so it refuses this change. "
    "Reads, reports and logs work, and a guest can still be stopped or shut down.";
const std::string noQuorumBox = "msgbox \"No quorum\"";

const demoRun withoutQuorum = demoRun()
                                  .answerAtOnce()
                                  .unshuffled()
                                  .instantTasks()
                                  .input("\n")
                                  .sim({{"set", "quorum", "off"}})
                                  .afterWarning()
                                  .expectingExit(0);

int quorumReads(const consoleRun& run) {
  return static_cast<int>(std::count(run.SimCalls.begin(), run.SimCalls.end(), quorumRead));
}

class quorumTest : public consoleTest {};

struct entryCase {
  const char* Name;
  std::vector<std::string> Answers;  // from the main menu on
  std::string Next;                  // the dialog the last answer leads to
  friend void PrintTo(const entryCase& c, std::ostream* os) { *os << c.Name; }
};

class quorumEntryTest : public quorumTest, public testing::WithParamInterface<entryCase> {};

// A refused entry says so before any picker or question; an entry the
// platform still takes goes on to its first question. Nothing is sent.
TEST_P(quorumEntryTest, RefusesBeforeAskingOrGoesOn) {
  const entryCase& c = GetParam();
  const consoleRun run = withoutQuorum.answers(c.Answers).run();
  ASSERT_GE(run.Dialogs.size(), c.Answers.size() + 2) << run.report();
  EXPECT_EQ(run.Dialogs[1].Text, noQuorumNote + mainMenuPrompt("pve1"));
  const dialogCall& next = run.Dialogs[c.Answers.size() + 1];
  EXPECT_EQ(next.summary(), c.Next) << run.report();
  if (c.Next == noQuorumBox) {
    EXPECT_EQ(next.Text, refusal);
    // Back in the main menu after the refusal, the state is read again.
    EXPECT_EQ(quorumReads(run), 2) << run.report();
  } else {
    EXPECT_EQ(quorumReads(run), 1) << run.report();
  }
  EXPECT_THAT(requests(run), IsEmpty());
}

const std::string vmMenu = "Virtual Machines (QEMU) - whole cluster";

INSTANTIATE_TEST_SUITE_P(
    entries, quorumEntryTest,
    testing::Values(
        entryCase{"Start", {"ok vms", expectTitle(vmMenu, "ok start")}, noQuorumBox},
        entryCase{"Migrate", {"ok vms", expectTitle(vmMenu, "ok migrate")}, noQuorumBox},
        entryCase{"Unlock", {"ok containers", "ok unlock"}, noQuorumBox},
        entryCase{"Restore", {"ok restore"}, noQuorumBox},
        entryCase{"SnapshotCreate",
                  {"ok vms", expectTitle(vmMenu, "ok snapshots"),
                   expectTitle("Select guest", "ok 100"), "ok create"},
                  noQuorumBox},
        entryCase{"SnapshotRollback",
                  {"ok vms", expectTitle(vmMenu, "ok snapshots"),
                   expectTitle("Select guest", "ok 100"), "ok rollback"},
                  noQuorumBox},
        entryCase{
            "PoolStart", {"ok pools", expectTitle("Resource Pools", "ok start")}, noQuorumBox},
        entryCase{"PoolSnapshot",
                  {"ok pools", expectTitle("Resource Pools", "ok snapshot")},
                  noQuorumBox},
        // Still offered: the platform stops and shuts down without quorum.
        entryCase{"Stop", {"ok vms", expectTitle(vmMenu, "ok stop")}, "menu \"Select guest\""},
        entryCase{
            "Shutdown", {"ok vms", expectTitle(vmMenu, "ok shutdown")}, "menu \"Select guest\""},
        entryCase{"PoolShutdown",
                  {"ok pools", expectTitle("Resource Pools", "ok shutdown")},
                  "menu \"Select pool\""},
        // Reads stay.
        entryCase{"List",
                  {"ok vms", expectTitle(vmMenu, "ok list")},
                  "textbox \"Virtual Machines (QEMU)\""}),
    [](const auto& info) { return std::string(info.param.Name); });

// A stop goes through to the platform, which carries it out.
TEST_F(quorumTest, AStopIsStillSentAndDone) {
  const consoleRun run =
      withoutQuorum
          .answers({"ok vms", expectTitle(vmMenu, "ok stop"), expectTitle("Select guest", "ok 100"),
                    expectTitle("Confirm", "yes"), expectTitle("Stop VM 100", "ok")})
          .run();
  EXPECT_THAT(requests(run), ElementsAre(pvesh("create", "/nodes/pve1/qemu/100/status/stop")));
  EXPECT_THAT(run.Dialogs[5].Textbox, testing::EndsWith("\nResult: OK\n")) << run.report();
}

// The state is read when the menu is first shown and again after the
// refused start, not on every menu: when quorum has come back by then, the
// note goes.
TEST_F(quorumTest, AfterQuorumReturnsTheNoteGoes) {
  const consoleRun run =
      demoRun()
          .unshuffled()
          .sim({faultAdd({"--once", "reply",
                          R"([{"id":"cluster","type":"cluster","quorate":0,"nodes":3}])", "--",
                          "pvesh", "get", "/cluster/status"})})
          .afterWarning()
          .expectingExit(0)
          .answers({"ok vms", expectTitle(vmMenu, "ok start"), expectTitle("No quorum", "ok"),
                    expectTitle(vmMenu, "ok back"), expectTitle(mainMenuTitle, "ok vms"),
                    expectTitle(vmMenu, "ok back"), expectTitle(mainMenuTitle, "ok quit")})
          .run();
  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, "menu \"" + vmMenu + "\"", noQuorumBox,
                          "menu \"" + vmMenu + "\"", mainMenu, "menu \"" + vmMenu + "\"", mainMenu))
      << run.report();
  EXPECT_EQ(run.Dialogs[1].Text, noQuorumNote + mainMenuPrompt("pve1"));
  EXPECT_EQ(run.Dialogs[5].Text, mainMenuPrompt("pve1"));
  EXPECT_EQ(run.Dialogs[7].Text, mainMenuPrompt("pve1"));
  // Once at the first showing and once after the refusal; the third showing
  // reads nothing.
  EXPECT_EQ(quorumReads(run), 2) << run.report();
  EXPECT_THAT(requests(run), IsEmpty());
}

// A platform that refuses for want of quorum the console had not seen (lost
// since it read the state): the main menu reads again and says so.
TEST_F(quorumTest, APlatformRefusalLeadsToANewRead) {
  const consoleRun run =
      demoRun()
          .answerAtOnce()
          .unshuffled()
          .instantTasks()
          .sim({faultAdd({"--once", "reply",
                          R"([{"id":"cluster","type":"cluster","quorate":1,"nodes":3}])", "--",
                          "pvesh", "get", "/cluster/status"}),
                {"set", "quorum", "off"}})
          .afterWarning()
          .expectingExit(0)
          .answers({"ok vms", expectTitle(vmMenu, "ok start"),
                    expectTitle("Select guest", "ok 103"), expectTitle("Confirm", "yes"),
                    expectTitle("Start VM 103", "ok"), expectTitle(vmMenu, "ok back"),
                    expectTitle(mainMenuTitle, "ok quit")})
          .run();
  ASSERT_EQ(run.Dialogs.size(), 8u) << run.report();
  EXPECT_EQ(run.Dialogs[1].Text, mainMenuPrompt("pve1"));
  EXPECT_EQ(run.Dialogs[5].Textbox, "Request failed:\ncluster not ready - no quorum?\n");
  EXPECT_EQ(run.Dialogs[7].Text, noQuorumNote + mainMenuPrompt("pve1"));
  EXPECT_EQ(quorumReads(run), 2) << run.report();
}

}  // namespace
}  // namespace tarnfold::flowkit

// The guest menu of one kind, in-process: the actions it offers, that the
// guest is picked after the action, and the unlock flow with its
// confirmation, its two ways of removing a lock and its refusals.
#include "guests/guestmenu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::cancel;
using testing::cannedCommands;
using testing::cannedTask;
using testing::choose;
using testing::consoleSession;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::no;
using testing::onTerminal;
using testing::scriptedAnswer;
using testing::scriptedDialogs;
using testing::yes;

const std::string vmMenu = "menu \"Virtual Machines (QEMU) - whole cluster\"";
const std::string ctMenu = "menu \"Containers (LXC) - whole cluster\"";
const std::string picker = "menu \"Select guest\"";

const std::string cluster =
    R"([{"type":"qemu","vmid":104,"name":"legacy-erp","node":"pve1","status":"stopped"},)"
    R"({"type":"qemu","vmid":202,"name":"gpu-worker","node":"pve2","status":"running"},)"
    R"({"type":"lxc","vmid":101,"name":"db01","node":"pve1","status":"running"},)"
    R"({"type":"lxc","vmid":201,"name":"monitoring","node":"pve2","status":"running"}])";

const std::string members =
    R"([{"type":"cluster","name":"demo"},{"type":"node","name":"pve1","ip":"10.10.10.11"},)"
    R"({"type":"node","name":"pve2","ip":"10.10.10.12"}])";

struct guestMenuTest : ::testing::Test {
  consoleSession session{"pve1"};
  cannedCommands commands;
  guestMenuTest() {
    commands.read("/cluster/resources", cluster);
    commands.read("/cluster/status", members);
  }
};

TEST_F(guestMenuTest, offersEveryActionAndAsksForNoGuestToLeave) {
  scriptedDialogs dialogs({cancel()});
  guestMenu(kindVM);
  ASSERT_THAT(dialogs.summaries(), ElementsAre(vmMenu));
  EXPECT_EQ(dialogs.shown()[0].text(), "Choose an action:");
  EXPECT_THAT(dialogs.shown()[0].items(),
              ElementsAre("list", "List all (every node)", "status", "Show status", "config",
                          "Show full configuration", "resources", "Show CPU / memory settings",
                          "start", "Start", "shutdown", "Gracefully shut down (60s timeout)",
                          "reboot", "Reboot", "stop", "Force stop (like pulling the power)",
                          "migrate", "Migrate to another node", "snapshots", "Snapshots", "unlock",
                          "Unlock", "back", "Back"));
  EXPECT_THAT(commands.calls(), IsEmpty());
}

// The guest is picked after the action; a cancelled pick asks nothing more.
TEST_F(guestMenuTest, aCancelledPickerReturnsToTheMenuWithoutACall) {
  for (const char* action :
       {"status", "config", "resources", "start", "stop", "migrate", "snapshots", "unlock"}) {
    SCOPED_TRACE(action);
    cannedCommands reads;
    reads.read("/cluster/resources", cluster);
    scriptedDialogs dialogs({choose(action), cancel(), cancel()});
    guestMenu(kindCT);
    EXPECT_THAT(dialogs.summaries(), ElementsAre(ctMenu, picker, ctMenu));
    EXPECT_EQ(dialogs.shown()[1].text(), "Select a container:");
    EXPECT_THAT(dialogs.shown()[1].tags(), ElementsAre("101", "201"));
    EXPECT_THAT(reads.calls(), ElementsAre("pvesh get /cluster/resources --output-format json"));
  }
  EXPECT_THAT(session.actionLog(), IsEmpty());
}

const std::string unlockWarning =
    "?\n\nOnly do this after confirming no task is still running for it.";

void lockOf(cannedCommands& commands, const std::string& path, const std::string& lock) {
  commands.read(path, lock.empty() ? R"({"memory":"4096"})"
                                   : R"({"memory":"4096","lock":")" + lock + R"("})");
}

struct unlockCase {
  const char* Name;
  const guestKind* Kind;
  std::string ID;
  std::string ConfigPath;
  std::string Lock;
  std::string Question;
  std::string Title;
  std::string View;
  std::vector<std::string> Log;
};

void PrintTo(const unlockCase& c, std::ostream* os) { *os << c.Name; }

struct guestUnlock : guestMenuTest, ::testing::WithParamInterface<unlockCase> {};

// A VM's lock goes through the API with the lock check skipped (the platform
// refuses otherwise); a container's with the platform's `pct unlock` on its
// node, through ssh at the node's cluster address when that is another node.
TEST_P(guestUnlock, removesTheLockAfterADestructiveConfirmation) {
  const unlockCase& c = GetParam();
  lockOf(commands, c.ConfigPath, c.Lock);
  commands.task({"set", c.ConfigPath, "--delete", "lock", "--skiplock", "1"},
                cannedTask{"update VM " + c.ID + ": -delete lock -skiplock 1\n", {}, 0});
  commands.answer({"pct", "unlock", c.ID}, {});
  commands.answer({"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "root@10.10.10.12",
                   "pct", "unlock", c.ID},
                  {});
  scriptedDialogs dialogs({choose("unlock"), choose(c.ID), yes(), yes(), cancel()});
  onTerminal([&] { guestMenu(*c.Kind); });

  const std::string menu = c.Kind == &kindVM ? vmMenu : ctMenu;
  ASSERT_THAT(dialogs.summaries(),
              ElementsAre(menu, picker, "yesno \"Confirm\"", "textbox \"" + c.Title + "\"", menu));
  EXPECT_EQ(dialogs.shown()[2].text(), c.Question);
  EXPECT_TRUE(dialogs.shown()[2].defaultNo());
  EXPECT_EQ(dialogs.shown()[3].Textbox, c.View);
  EXPECT_EQ(session.actionLog(), c.Log);
  EXPECT_THAT(commands.unmatched(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    cases, guestUnlock,
    ::testing::Values(
        unlockCase{"LockedVM",
                   &kindVM,
                   "104",
                   "/nodes/pve1/qemu/104/config",
                   "backup",
                   "Unlock 104 legacy-erp [VM] on pve1" + unlockWarning +
                       "\n\nRuns: pvesh set /nodes/pve1/qemu/104/config --delete lock --skiplock 1",
                   "Unlock VM 104",
                   "Completed (no task returned).\nupdate VM 104: -delete lock -skiplock 1\n",
                   {"api: pvesh set /nodes/pve1/qemu/104/config --delete lock --skiplock 1 "
                    "--output-format json"}},
        unlockCase{"LockedVMOnAnotherNode",
                   &kindVM,
                   "202",
                   "/nodes/pve2/qemu/202/config",
                   "snapshot",
                   "Unlock 202 gpu-worker [VM] on pve2" + unlockWarning +
                       "\n\nRuns: pvesh set /nodes/pve2/qemu/202/config --delete lock --skiplock 1",
                   "Unlock VM 202",
                   "Completed (no task returned).\nupdate VM 202: -delete lock -skiplock 1\n",
                   {"api: pvesh set /nodes/pve2/qemu/202/config --delete lock --skiplock 1 "
                    "--output-format json"}},
        unlockCase{"LockedContainer",
                   &kindCT,
                   "101",
                   "/nodes/pve1/lxc/101/config",
                   "backup",
                   "Unlock 101 db01 [CT] on pve1" + unlockWarning + "\n\nRuns: pct unlock 101",
                   "Unlock Container 101",
                   "Container 101 unlocked (the lock was backup).\n",
                   {"command: pct unlock 101"}},
        unlockCase{"LockedContainerOnAnotherNode",
                   &kindCT,
                   "201",
                   "/nodes/pve2/lxc/201/config",
                   "mounted",
                   "Unlock 201 monitoring [CT] on pve2" + unlockWarning +
                       "\n\nRuns: ssh -o BatchMode=yes -o ConnectTimeout=10 root@10.10.10.12 pct "
                       "unlock 201",
                   "Unlock Container 201",
                   "Container 201 unlocked (the lock was mounted).\n",
                   {"command: ssh -o BatchMode=yes -o ConnectTimeout=10 root@10.10.10.12 pct "
                    "unlock 201"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(guestMenuTest, anUnlockThatIsDeclinedOrNeedlessSendsNothing) {
  struct {
    const char* Name;
    std::string Lock;
    std::vector<std::string> Dialogs;  // between the picker and the menu again
  } cases[] = {
      {"Declined", "backup", {"yesno \"Confirm\""}},
      {"NotLocked", "", {"msgbox \"Not locked\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    lockOf(commands, "/nodes/pve1/lxc/101/config", c.Lock);
    scriptedDialogs dialogs({choose("unlock"), choose("101"), no(), cancel()});
    guestMenu(kindCT);
    std::vector<std::string> expected = {ctMenu, picker};
    expected.insert(expected.end(), c.Dialogs.begin(), c.Dialogs.end());
    expected.push_back(ctMenu);
    EXPECT_EQ(dialogs.summaries(), expected);
    if (c.Lock.empty()) {
      EXPECT_EQ(dialogs.shown()[2].text(),
                "101 db01 [CT] on pve1 is not locked; there is nothing to unlock.");
    }
  }
  EXPECT_THAT(commands.requests(), IsEmpty());
  for (const std::string& call : commands.calls())
    EXPECT_EQ(call.rfind("pvesh get ", 0), 0u) << call;
  EXPECT_THAT(session.actionLog(), IsEmpty());
}

// A container's unlock that fails says why, in the view and in the log.
TEST_F(guestMenuTest, aFailedContainerUnlockIsShownAndLogged) {
  lockOf(commands, "/nodes/pve1/lxc/101/config", "backup");
  commands.answer({"pct", "unlock", "101"},
                  {"", "exit status 255", "CT 101 is running a backup task"});
  scriptedDialogs dialogs({choose("unlock"), choose("101"), yes(), yes(), cancel()});
  onTerminal([] { guestMenu(kindCT); });
  ASSERT_EQ(dialogs.shown().size(), 5u);
  EXPECT_EQ(dialogs.shown()[3].Textbox, "Request failed:\nCT 101 is running a backup task\n");
  EXPECT_THAT(session.actionLog(), ElementsAre("command: pct unlock 101",
                                               "command failed: CT 101 is running a backup task"));
}

// The listing fits the viewer of the terminal it is shown on: from 120
// columns the full table, at 80 the pool column goes when it would leave the
// name too little room, and the first line says so.
TEST(guestListing, fitsTheTableToTheTerminal) {
  const std::string twoVMs =
      R"([{"type":"qemu","vmid":101,"name":"b","node":"pve1","status":"running"},)"
      R"({"type":"qemu","vmid":100,"name":"a-name-of-exactly-26-chars","node":"pve1",)"
      R"("status":"running","pool":"a-pool-of-23-characters"},)"
      R"({"type":"lxc","vmid":102,"name":"c","node":"pve1","status":"running"}])";
  struct {
    termSizeResult Terminal;
    std::string View;
  } cases[] = {
      {{40, 120},
       "ID       TYPE   NAME                       STATUS     NODE             POOL\n"
       "100      qemu   a-name-of-exactly-26-chars running    pve1             "
       "a-pool-of-23-characters\n"
       "101      qemu   b                          running    pve1             \n"},
      {{24, 80},
       "POOL column left out to fit; 102 columns show it.\n"
       "ID       TYPE   NAME                       STATUS     NODE\n"
       "100      qemu   a-name-of-exactly-26-chars running    pve1\n"
       "101      qemu   b                          running    pve1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Terminal.Cols);
    consoleSession session;
    cannedCommands commands;
    commands.read("/cluster/resources", twoVMs);
    scriptedDialogs dialogs({choose("list"), yes(), cancel()}, c.Terminal);
    guestMenu(kindVM);
    ASSERT_THAT(dialogs.summaries(),
                ElementsAre(vmMenu, "textbox \"Virtual Machines (QEMU)\"", vmMenu));
    EXPECT_EQ(dialogs.shown()[1].Textbox, c.View);
    EXPECT_THAT(commands.calls(), ElementsAre("pvesh get /cluster/resources --output-format json"));
  }
}

}  // namespace
}  // namespace tarnfold

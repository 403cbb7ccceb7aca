// The backups menu's flows in-process: the backup flow entered with its
// guest chosen, and a job run's report when a node's backup ends with
// warnings or fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/backupguest.h"
#include "backups/noderun.h"
#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testkit::cancel;
using testkit::cannedCommands;
using testkit::choose;
using testkit::consoleSession;
using testkit::onTerminal;
using testkit::scriptedDialogs;
using testkit::startedTask;

// Each guest sits on a node of its own, so the storage menu for 203 can name pve2 only if the node
// was looked up here; the session itself is given pve1.
const std::string cluster =
    R"([{"type":"qemu","vmid":100,"name":"web01","node":"pve1","status":"running"},)"
    R"({"type":"lxc","vmid":203,"name":"dns","node":"pve2","status":"stopped"}])";

// The guest's node is found from its ID alone. 203 is in the list, so the storage menu of pve2
// opens first; 999 is not, so the message is the one dialog shown.
TEST(backupGuest, StartsAtTheStorageOfTheGuestsNodeOrSaysItIsGone) {
  struct {
    int64_t ID;
    std::vector<std::string> Summaries;
    std::string Text;
  } cases[] = {
      {203, {"menu \"Backup storage (pve2)\""}, ""},
      {999, {"msgbox \"Nothing found\""}, "Guest 999 is no longer in the cluster."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ID);
    consoleSession session{"pve1"};
    cannedCommands commands;
    commands.read("/cluster/resources", cluster);
    commands.read("/nodes/pve2/storage", R"([{"storage":"local","type":"dir"}])",
                  {"--content", "backup", "--enabled", "1"});
    // One answer serves both cases: it leaves the storage menu for 203 and closes the message for
    // 999.
    scriptedDialogs dialogs({cancel()});
    const std::string screen = onTerminal([&] { backupGuest(c.ID); });
    EXPECT_EQ(dialogs.summaries(), c.Summaries);
    if (!c.Text.empty()) {
      EXPECT_EQ(dialogs.shown()[0].text(), c.Text);
    }
    EXPECT_THAT(commands.requests(), IsEmpty());
    EXPECT_EQ(screen, "");
  }
}

// The name stays unset, since the report names guests by ID, as in "pve1 (100, 101)".
guest make(int64_t id, const std::string& node) {
  guest g;
  g.ID = id;
  g.Node = node;
  g.Type = "qemu";
  return g;
}

TEST(runNodeBackups, CountsWarningsAsSuccessAndFailuresAsFailed) {
  consoleSession session{"pve1"};
  cannedCommands commands;
  const std::string warned = "UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:vzdump::root@pam:";
  const std::string failed = "UPID:pve2:0000A1B3:0001C3D5:65B0C0DE:vzdump:203:root@pam:";
  // The request is made of the node's name in the path and the arguments handed over with that
  // node, unchanged and in the same order.
  commands.task({"create", "/nodes/pve1/vzdump", "--vmid", "100,101", "--remove", "1"},
                startedTask(warned));
  commands.task({"create", "/nodes/pve2/vzdump", "--vmid", "203", "--remove", "1"},
                startedTask(failed));
  // The end status decides the outcome: "WARNINGS: 2" counts as a success and "job errors" as a
  // failure, and either is repeated in brackets on the node's line.
  commands.endedTask(warned, "WARNINGS: 2", {"TASK WARNINGS: 2"});
  commands.endedTask(failed, "job errors", {"TASK ERROR: job errors"});
  const std::string screen = onTerminal([] {
    runNodeBackups(
        "Backup job j",
        {{"pve1", {make(100, "pve1"), make(101, "pve1")}, {"--vmid", "100,101", "--remove", "1"}},
         {"pve2", {make(203, "pve2")}, {"--vmid", "203", "--remove", "1"}}});
  });
  // Both requests go out before the waiting starts, so one node's long backup does not hold back
  // the next one's. The leading escape codes clear the screen and move the cursor to its top left
  // corner.
  EXPECT_EQ(screen,
            "\033[2J\033[H=== Backup job j ===\n\n"
            "[1/2] pve1 (100, 101): requesting...\n"
            "[2/2] pve2 (203): requesting...\n"
            "\nWaiting for the backups to finish...\n"
            "  pve1: OK (WARNINGS: 2)\n"
            "  pve2: FAILED (job errors)\n"
            "\nFinished: 1 succeeded, 1 failed.\n"
            "Press Enter to return to the menu...");
  // The log keeps the same order: the run, its requests, then the ends. It holds the raw end
  // status without the OK or FAILED of the screen.
  EXPECT_THAT(session.actionLog(),
              ElementsAre("bulk: Backup job j (2 nodes)",
                          "api: pvesh create /nodes/pve1/vzdump --vmid 100,101 --remove 1 "
                          "--output-format json",
                          "api: pvesh create /nodes/pve2/vzdump --vmid 203 --remove 1 "
                          "--output-format json",
                          "task: " + warned + " ended: WARNINGS: 2",
                          "task: " + failed + " ended: job errors"));
}

// A node's request that ran its task inside it (it wrote the task's output)
// has ended with it: a status that cannot be read is then told as unknown
// at once, not waited on for a whole task wait, and not counted a success.
TEST(runNodeBackups, ATaskWhoseStatusCannotBeReadEndsUnknown) {
  consoleSession session{"pve1"};
  cannedCommands commands;
  const std::string upid = "UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:vzdump:100:root@pam:";
  // The UPID comes in quotes after a line of task output, so it has to be found within the output,
  // not taken as the whole of it.
  commands.task({"create", "/nodes/pve1/vzdump", "--vmid", "100", "--remove", "1"},
                {"INFO: starting new backup job\n\"" + upid + "\"\n", "", 0});
  const std::string task = "/nodes/pve1/tasks/" + upid;
  // Status and log both fail, so nothing can tell how the task ended. The error text, without its
  // line break, becomes the reason on the screen and in the log.
  commands.readFails(task + "/status", "exit status 255", "proxy loop\n");
  commands.readFails(task + "/log", "exit status 255", "proxy loop\n",
                     {"--start", "0", "--limit", "1000"});
  const std::string screen = onTerminal([] {
    runNodeBackups("Backup job j",
                   {{"pve1", {make(100, "pve1")}, {"--vmid", "100", "--remove", "1"}}});
  });
  EXPECT_EQ(screen,
            "\033[2J\033[H=== Backup job j ===\n\n"
            "[1/1] pve1 (100): requesting...\n"
            "\nWaiting for the backups to finish...\n"
            "  pve1: ended; status unknown: proxy loop\n"
            "\nFinished: 0 succeeded, 1 failed.\n"
            "Press Enter to return to the menu...");
  EXPECT_EQ(session.actionLog().back(), "task: " + upid + " ended; status unknown: proxy loop");
}

}  // namespace
}  // namespace tarnfold

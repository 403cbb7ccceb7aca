// The backup flow from the main menu of the real console, against the
// simulated demo cluster (shuffling off, tasks instant): the guest picker over
// both kinds, the backup storage of the guest's own node, mode and
// compression, the confirmation, the vzdump request and the followed task.
//
// Demo facts used here: the console runs on pve1; pve2 is online and pve3
// offline. Backup storages: local (dir, on every node) and pbs (shared);
// usb-backup is disabled and never listed. Guests: 100 qemu web01 pve1,
// 101 lxc db01 pve1, 104 qemu legacy-erp pve1 (stale backup lock), 201 lxc
// monitoring pve2, 300 qemu archive pve3, 9000 qemu template pve1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ContainsRegex;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

// The demo's 15 guests of both kinds are more than the picker's menu shows at
// once (14 lines), so the picker asks for a filter first; a typed ID picks
// that guest without the menu.
const std::string guestPicker = "inputbox \"Select guest\"";
const std::string guestMenu = "menu \"Select guest\"";
const std::string modeMenu = "menu \"Backup mode\"";
const std::string compressionMenu = "menu \"Compression\"";

std::string storageMenu(const std::string& node) {
  return "menu \"Backup storage (" + node + ")\"";
}

// The warning, "backup" in the main menu, the test's answers, and then Esc
// for everything, which leaves the main menu. Task flows of the
// answer-at-once platform, pinned on purpose; the rows that stand for a real
// node switch the simulator back in their set-up.
const demoRun backupFlow = demoRun()
                               .answerAtOnce()
                               .unshuffled()
                               .instantTasks()
                               .input("\n")
                               .fromMainMenu("backup")
                               .expectingExit(0);

class backupTest : public consoleTest {};

// --- a confirmed backup ------------------------------------------------------------

struct backupCase {
  const char* Name;
  std::string ID;
  std::string Node;
  std::string Short;
  std::string Storage;
  std::string Mode;
  std::string Compression;
  std::string Finished;  // the task's exit status
  // Simulator set-up: a real node's foreground mode for the rows that say so.
  std::vector<argv> Sim = {};
  // A failed backup's reason from its log, repeated under its result and
  // carried by the log's end event.
  std::string Reason = {};
  friend void PrintTo(const backupCase& c, std::ostream* os) { *os << c.Name; }
};

// A real node: the backup runs inside its request, long enough that the
// console finds it in the node's task list and follows it there.
const std::vector<argv> realNode = {{"set", "foreground", "on"},
                                    {"set", "duration", "vzdump", "3"}};

class backupRequestTest : public backupTest, public testing::WithParamInterface<backupCase> {};

TEST_P(backupRequestTest, ConfirmedBackupIsSentToTheGuestsNodeAndFollowed) {
  const backupCase& c = GetParam();
  const consoleRun run =
      backupFlow
          .answers({expectTitle("Select guest", "ok " + c.ID),
                    expectTitle("Backup storage (" + c.Node + ")", "ok " + c.Storage),
                    expectTitle("Backup mode", "ok " + c.Mode),
                    expectTitle("Compression", "ok " + c.Compression),
                    expectTitle("Confirm", "yes")})
          .sim(c.Sim)
          .run();

  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, guestPicker, storageMenu(c.Node), modeMenu,
                          compressionMenu, confirm, mainMenu))
      << run.report();
  // The storage list is the guest's node's, whichever node the console runs on.
  EXPECT_TRUE(called(run, pvesh("get", "/nodes/" + c.Node + "/storage",
                                {"--content", "backup", "--enabled", "1"})))
      << run.report();

  const argv request = pvesh("create", "/nodes/" + c.Node + "/vzdump",
                             {"--vmid", c.ID, "--storage", c.Storage, "--mode", c.Mode,
                              "--compress", c.Compression, "--remove", "0"});
  const dialogCall& confirmation = run.Dialogs[6];
  EXPECT_EQ(confirmation.Text, "Back up " + c.Short + "?\n\nStorage: " + c.Storage + "\nMode: " +
                                   c.Mode + "\nCompression: " + c.Compression + runsLine(request));
  EXPECT_FALSE(confirmation.DefaultNo) << "a backup changes no guest: Yes is pre-selected";

  EXPECT_THAT(requests(run), ElementsAre(request));
  const std::string ended = c.Reason.empty() ? c.Finished : c.Finished + " (" + c.Reason + ")";
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), apiEvent(request),
                                         taskEnded(c.Node, "vzdump", c.ID, ended), exitEvent));

  EXPECT_THAT(run.Stdout,
              StartsWith("\033[2J\033[H=== Backup " + c.Short + " ===\nTask: UPID:" + c.Node + ":"))
      << run.report();
  EXPECT_THAT(run.Stdout, ContainsRegex("\nTask: UPID:" + c.Node + ":[^\n]*:vzdump:" + c.ID +
                                        ":root@pam:\nPress Ctrl-C to stop following"));
  EXPECT_THAT(run.Stdout, HasSubstr("\nINFO: starting new backup job: vzdump " + c.ID +
                                    " --storage " + c.Storage + " --mode " + c.Mode +
                                    " --compress " + c.Compression + " --node " + c.Node + "\n"));
  EXPECT_THAT(run.Stdout, EndsWith("\nTask finished: " + c.Finished + "\n" +
                                   (c.Reason.empty() ? "" : c.Reason + "\n") +
                                   "Press Enter to return to the menu..."));
}

INSTANTIATE_TEST_SUITE_P(
    backup, backupRequestTest,
    testing::Values(backupCase{"LocalVM", "100", "pve1", "100 web01 [VM] on pve1", "local",
                               "snapshot", "zstd", "OK"},
                    // "None" is sent, and confirmed, as its tag 0.
                    backupCase{"ContainerOnTheOtherNodeUncompressed", "201", "pve2",
                               "201 monitoring [CT] on pve2", "pbs", "stop", "0", "OK"},
                    backupCase{"Template", "9000", "pve1", "9000 debian12-template [VM] on pve1",
                               "local", "suspend", "lzo", "OK"},
                    // The stale lock makes the job fail inside the task; the follower says so.
                    backupCase{"LockedGuestFailsInTheTask",
                               "104",
                               "pve1",
                               "104 legacy-erp [VM] on pve1",
                               "pbs",
                               "snapshot",
                               "gzip",
                               "job errors",
                               {},
                               "ERROR: Backup of VM 104 failed - VM is locked (backup)"},
                    backupCase{"RealNodeLocalVM", "100", "pve1", "100 web01 [VM] on pve1", "local",
                               "snapshot", "zstd", "OK", realNode},
                    // Sent to the other node, as the platform does over ssh.
                    backupCase{"RealNodeContainerOnTheOtherNode", "201", "pve2",
                               "201 monitoring [CT] on pve2", "pbs", "stop", "0", "OK", realNode}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- what is offered ---------------------------------------------------------------

// The picker holds both kinds in ID order; the storage menu only the node's
// enabled backup storages; the mode and compression menus their fixed
// choices in order.
TEST_F(backupTest, MenusOfferBothKindsTheNodesBackupStoragesAndTheFixedChoices) {
  const consoleRun run =
      backupFlow
          .answers({expectTitle("Select guest", "ok"), expectTitle("Select guest", "ok 101"),
                    expectTitle("Backup storage (pve1)", "ok local"),
                    expectTitle("Backup mode", "ok snapshot"),
                    expectTitle("Compression", "ok zstd"), expectTitle("Confirm", "no")})
          .run();
  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, guestPicker, guestMenu, storageMenu("pve1"), modeMenu,
                          compressionMenu, confirm, mainMenu))
      << run.report();

  // An empty filter keeps every guest.
  const dialogCall& picker = run.Dialogs[3];
  EXPECT_EQ(picker.Text, "All 15 guests.\nSelect the VM or container to back up:");
  EXPECT_THAT(picker.tags(), ElementsAre("100", "101", "102", "103", "104", "105", "200", "201",
                                         "202", "203", "300", "301", "1000", "9000", "9001"));
  EXPECT_EQ(picker.Items[3], "[CT] db01 (running) on pve1 {prod}");

  const dialogCall& storages = run.Dialogs[4];
  EXPECT_EQ(storages.Text, "Select a storage:");
  EXPECT_THAT(storages.Items,
              ElementsAre("local", "dir, 54.3 GiB free", "pbs", "pbs, 2772.1 GiB free"));

  EXPECT_EQ(run.Dialogs[5].Text, "Choose a backup mode:");
  EXPECT_THAT(run.Dialogs[5].Items,
              ElementsAre("snapshot", "Snapshot - guest keeps running (recommended)", "suspend",
                          "Suspend - brief pause while copying", "stop",
                          "Stop - shut down, back up, restart"));
  EXPECT_EQ(run.Dialogs[6].Text, "Choose compression:");
  EXPECT_THAT(run.Dialogs[6].Items, ElementsAre("zstd", "zstd (fast, good ratio)", "gzip", "gzip",
                                                "lzo", "lzo (fastest, larger)", "0", "None"));
}

// The storage menu is sorted by name (the API answers in hash order), leaves
// out identifiers that are no storage names, and labels free space in GiB
// with one decimal (0.0 when the API leaves it out).
TEST_F(backupTest, StorageMenuIsByNameAndSkipsBadNames) {
  const std::string listing = R"([{"storage":"zeta","type":"nfs","avail":2147483648},)"
                              R"({"storage":"_hidden","type":"dir","avail":1},)"
                              R"({"storage":"alpha.b-1","type":"dir"},)"
                              R"({"storage":"with space","type":"dir","avail":1},)"
                              R"({"storage":"-x","type":"dir","avail":1}])";
  const consoleRun run =
      backupFlow
          .answers({expectTitle("Select guest", "ok 100"),
                    expectTitle("Backup storage (pve1)", "ok alpha.b-1"),
                    expectTitle("Backup mode", "ok stop"), expectTitle("Compression", "ok gzip"),
                    expectTitle("Confirm", "no")})
          .sim({faultAdd({"reply", listing, "--", "pvesh", "get", "/nodes/pve1/storage"})})
          .run();
  ASSERT_GE(run.Dialogs.size(), 4u) << run.report();
  EXPECT_THAT(run.Dialogs[3].Items,
              ElementsAre("alpha.b-1", "dir, 0.0 GiB free", "zeta", "nfs, 2.0 GiB free"));
  EXPECT_EQ(run.Dialogs[6].Text,
            "Back up 100 web01 [VM] on pve1?\n\nStorage: alpha.b-1\nMode: stop\nCompression: gzip"
            "\n\nRuns: pvesh create /nodes/pve1/vzdump --vmid 100 --storage alpha.b-1 --mode stop "
            "--compress gzip --remove 0");
}

// --- nothing is sent ---------------------------------------------------------------

struct declineCase {
  const char* Name;
  std::vector<std::string> Answers;  // from the guest picker on
  friend void PrintTo(const declineCase& c, std::ostream* os) { *os << c.Name; }
};

class backupDeclineTest : public backupTest, public testing::WithParamInterface<declineCase> {};

TEST_P(backupDeclineTest, LeavingBeforeYesSendsAndLogsNothing) {
  const declineCase& c = GetParam();
  std::vector<std::string> answers = c.Answers;
  answers.push_back(expectTitle(mainMenuTitle, "ok quit"));
  const consoleRun run = backupFlow.answers(answers).run();

  // Every answer but the last was its own dialog; then the main menu again.
  ASSERT_EQ(run.Dialogs.size(), 2 + c.Answers.size() + 1) << run.report();
  EXPECT_EQ(run.Dialogs.back().summary(), mainMenu);
  EXPECT_THAT(requests(run), IsEmpty());
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
  EXPECT_EQ(run.Stdout, "");
}

const std::string pick100 = expectTitle("Select guest", "ok 100");

INSTANTIATE_TEST_SUITE_P(
    backup, backupDeclineTest,
    testing::Values(
        declineCase{"CancelledGuestPicker", {expectTitle("Select guest", "cancel")}},
        declineCase{"CancelledStorage", {pick100, expectTitle("Backup storage (pve1)", "cancel")}},
        declineCase{"CancelledMode",
                    {pick100, expectTitle("Backup storage (pve1)", "ok local"),
                     expectTitle("Backup mode", "esc")}},
        declineCase{
            "CancelledCompression",
            {pick100, expectTitle("Backup storage (pve1)", "ok local"),
             expectTitle("Backup mode", "ok snapshot"), expectTitle("Compression", "cancel")}},
        declineCase{"NoAtTheConfirmation",
                    {pick100, expectTitle("Backup storage (pve1)", "ok pbs"),
                     expectTitle("Backup mode", "ok snapshot"),
                     expectTitle("Compression", "ok zstd"), expectTitle("Confirm", "no")}}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- failures ------------------------------------------------------------------------

struct failureCase {
  const char* Name;
  std::string ID;
  std::vector<argv> Sim;
  std::string Title;
  std::string Text;
  friend void PrintTo(const failureCase& c, std::ostream* os) { *os << c.Name; }
};

class backupFailureTest : public backupTest, public testing::WithParamInterface<failureCase> {};

TEST_P(backupFailureTest, ExplainedInAMessageBoxAndNothingSent) {
  const failureCase& c = GetParam();
  const consoleRun run =
      backupFlow.answers({expectTitle("Select guest", "ok " + c.ID), expectTitle(c.Title, "ok")})
          .sim(c.Sim)
          .run();

  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, guestPicker, "msgbox \"" + c.Title + "\"", mainMenu))
      << run.report();
  EXPECT_EQ(run.Dialogs[3].Text, c.Text);
  EXPECT_THAT(requests(run), IsEmpty());
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

INSTANTIATE_TEST_SUITE_P(
    backup, backupFailureTest,
    testing::Values(
        failureCase{"StorageListFails",
                    "100",
                    {faultAdd({"fail", "255", "--stderr", "500 storage status unavailable", "--",
                               "pvesh", "get", "/nodes/pve1/storage"})},
                    "Storage error",
                    "Could not list backup storage on pve1:\n500 storage status unavailable"},
        failureCase{"GuestOnAnOfflineNode",
                    "300",
                    {},
                    "Storage error",
                    "Could not list backup storage on pve3:\nproxy handler failed: 500 Can't "
                    "connect to 10.10.10.13:8006 (No route to host)"},
        failureCase{"NoStorageListed",
                    "201",
                    {faultAdd({"reply", "[]", "--", "pvesh", "get", "/nodes/pve2/storage"})},
                    "No backup storage",
                    "No enabled storage with content type 'backup' on node pve2."},
        // Listed, but none with a usable name.
        failureCase{"OnlyBadNames",
                    "100",
                    {faultAdd({"reply", R"([{"storage":".dot","type":"dir","avail":5}])", "--",
                               "pvesh", "get", "/nodes/pve1/storage"})},
                    "No backup storage",
                    "No enabled storage with content type 'backup' on node pve1."}),
    [](const auto& info) { return std::string(info.param.Name); });

// An unreadable inventory is reported by the picker and ends the flow before
// any storage is read.
TEST_F(backupTest, UnreadableInventoryEndsTheFlow) {
  const consoleRun run = backupFlow.answers({expectTitle("Error", "ok")})
                             .sim({faultAdd({"fail", "255", "--stderr", "500 cluster not ready",
                                             "--", "pvesh", "get", "/cluster/resources"})})
                             .run();
  ASSERT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu, "msgbox \"Error\"", mainMenu))
      << run.report();
  EXPECT_EQ(run.Dialogs[2].Text, "Could not list guests:\n500 cluster not ready");
  // The main menu's look at quorum, then the inventory.
  EXPECT_EQ(run.SimCalls.size(), 2u) << run.report();
}

// A request that fails, or answers without a task, is shown in the viewer
// titled like the follower would have been; the terminal is left alone.
struct answerCase {
  const char* Name;
  argv Fault;
  std::string View;
  std::vector<std::string> Log;  // after the request line
  friend void PrintTo(const answerCase& c, std::ostream* os) { *os << c.Name; }
};

class backupAnswerTest : public backupTest, public testing::WithParamInterface<answerCase> {};

TEST_P(backupAnswerTest, NoTaskIsShownInTheViewer) {
  const answerCase& c = GetParam();
  argv rule = c.Fault;
  rule.insert(rule.end(), {"--", "pvesh", "create", "/nodes/pve1/vzdump"});
  const std::string title = "Backup 101 db01 [CT] on pve1";
  const consoleRun run = backupFlow
                             .answers({expectTitle("Select guest", "ok 101"),
                                       expectTitle("Backup storage (pve1)", "ok local"),
                                       expectTitle("Backup mode", "ok snapshot"),
                                       expectTitle("Compression", "ok zstd"),
                                       expectTitle("Confirm", "yes"), expectTitle(title, "ok")})
                             .sim({faultAdd(rule)})
                             .run();

  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, guestPicker, storageMenu("pve1"), modeMenu,
                          compressionMenu, confirm, "textbox \"" + title + "\"", mainMenu))
      << run.report();
  EXPECT_EQ(run.Dialogs[7].Textbox, c.View);
  std::vector<std::string> log = {
      startEvent("pve1"),
      "api: pvesh create /nodes/pve1/vzdump --vmid 101 --storage local --mode snapshot "
      "--compress zstd --remove 0 --output-format json"};
  log.insert(log.end(), c.Log.begin(), c.Log.end());
  log.push_back(exitEvent);
  EXPECT_EQ(run.ActionLog, log);
  EXPECT_EQ(run.Stdout, "");
}

INSTANTIATE_TEST_SUITE_P(
    backup, backupAnswerTest,
    testing::Values(answerCase{"RequestFails",
                               {"fail", "255", "--stderr", "storage 'local' is not online"},
                               "Request failed:\nstorage 'local' is not online\n",
                               {"api failed: storage 'local' is not online"}},
                    answerCase{"NullAnswer",
                               {"reply", "null"},
                               "Unexpected response (no task ID):\nnull\n",
                               {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- a storage with a retention ------------------------------------------------------

// The backups of `vmid` on storage local that the simulated cluster holds
// after the run, oldest first.
std::vector<std::string> backupsOnLocal(const consoleRun& run, int vmid) {
  const nlohmann::json state =
      nlohmann::json::parse(readFile(run.SimulatorDirectory + "/state.json"), nullptr, false);
  std::vector<std::pair<long, std::string>> found;
  if (state.is_object() && state.contains("volumes"))
    for (const auto& v : state["volumes"])
      if (v.value("storage", "") == "local" && v.value("vmid", 0) == vmid &&
          v.value("content", "") == "backup")
        found.emplace_back(v.value("ctime", 0L), v.value("volid", ""));
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (const auto& [ctime, volid] : found) out.push_back(volid);
  return out;
}

struct retentionCase {
  const char* Name;
  std::vector<std::string> Answers;  // from the refusal on
  bool Pruned;
  friend void PrintTo(const retentionCase& c, std::ostream* os) { *os << c.Name; }
};

class backupRetentionTest : public backupTest, public testing::WithParamInterface<retentionCase> {};

// A real node whose storage local keeps two backups of each guest, and VM 100
// has two there already: the backup must not delete one unless the operator
// asks for exactly that.
TEST_P(backupRetentionTest, AManualBackupKeepsTheOlderBackups) {
  const retentionCase& c = GetParam();
  std::vector<std::string> answers = {
      expectTitle("Select guest", "ok 100"), expectTitle("Backup storage (pve1)", "ok local"),
      expectTitle("Backup mode", "ok snapshot"), expectTitle("Compression", "ok zstd"),
      expectTitle("Confirm", "yes")};
  answers.insert(answers.end(), c.Answers.begin(), c.Answers.end());
  const consoleRun run = demoRun()
                             .unshuffled()
                             .instantTasks()
                             .sim({{"set", "prune-backups", "local", "keep-last=2"}})
                             .input("\n\n")
                             .fromMainMenu("backup")
                             .answers(answers)
                             .expectingExit(0)
                             .run();
  const std::vector<std::string> shown = run.dialogSummaries();
  ASSERT_GE(shown.size(), 8u) << run.report();
  ASSERT_EQ(shown[7], "menu \"Backup refused\"") << run.report();

  const std::string reason =
      "There is a max backup limit of 2 enforced by the target storage or the vzdump "
      "parameters. Either increase the limit or delete old backups.";
  const dialogCall& refused = run.Dialogs[7];
  EXPECT_EQ(refused.Text, reason + "\n\nNo backup was made and no older backup was deleted.");
  EXPECT_THAT(refused.Items,
              ElementsAre("keep", "Keep the older backups (no backup now)", "prune",
                          "Back up and prune older backups per the storage's retention"));
  EXPECT_THAT(run.Stdout, HasSubstr("\nERROR: Backup of VM 100 failed - " + reason + "\n"));
  // The reason is repeated under the result, and the log's end event
  // carries it.
  const std::string failure = "ERROR: Backup of VM 100 failed - " + reason;
  EXPECT_THAT(run.Stdout, HasSubstr("\nTask finished: job errors\n" + failure + "\n"));
  const std::string ended = "job errors (" + failure + ")";

  if (shown.size() > 8 && shown[8] == confirm) {
    EXPECT_EQ(run.Dialogs[8].Text,
              "Back up 100 web01 [VM] on pve1 and prune older backups?\n\nThe retention of "
              "storage 'local' keeps at most 2 backups of this guest, the new one and the newest "
              "older one: every other older backup of the guest there is DELETED. Protected "
              "backups are kept." +
                  runsLine(pvesh("create", "/nodes/pve1/vzdump",
                                 {"--vmid", "100", "--storage", "local", "--mode", "snapshot",
                                  "--compress", "zstd", "--remove", "1"})));
    EXPECT_TRUE(run.Dialogs[8].DefaultNo) << "pruning deletes backups: No is pre-selected";
  }

  const std::vector<std::string> params = {"--vmid", "100",      "--storage",  "local",
                                           "--mode", "snapshot", "--compress", "zstd"};
  argv keeping = params, pruning = params;
  keeping.insert(keeping.end(), {"--remove", "0"});
  pruning.insert(pruning.end(), {"--remove", "1"});
  const argv first = pvesh("create", "/nodes/pve1/vzdump", keeping);
  const argv second = pvesh("create", "/nodes/pve1/vzdump", pruning);

  // The demo's two backups of VM 100 on local; which of them are left.
  const std::vector<std::string> after = backupsOnLocal(run, 100);
  if (!c.Pruned) {
    EXPECT_THAT(requests(run), ElementsAre(first));
    EXPECT_EQ(after.size(), 2u) << "nothing was added or deleted";
    EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), apiEvent(first),
                                           taskEnded("pve1", "vzdump", "100", ended), exitEvent));
    EXPECT_THAT(run.Stdout, Not(HasSubstr("removing backup")));
    return;
  }
  EXPECT_THAT(requests(run), ElementsAre(first, second));
  EXPECT_THAT(
      run.ActionLog,
      ElementsAre(startEvent("pve1"), apiEvent(first), taskEnded("pve1", "vzdump", "100", ended),
                  apiEvent(second), taskEnded("pve1", "vzdump", "100", "OK"), exitEvent));
  // The new backup and the newer of the two old ones; the oldest was pruned,
  // and the follower showed it.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_THAT(after[0], HasSubstr("vzdump-qemu-100-"));
  EXPECT_THAT(run.Stdout, ContainsRegex("\nINFO: removing backup 'local:backup/vzdump-qemu-100-"
                                        "[^']*\\.vma\\.gz'\n"));
  EXPECT_THAT(run.Stdout, EndsWith("\nTask finished: OK\nPress Enter to return to the menu..."));
}

INSTANTIATE_TEST_SUITE_P(
    backup, backupRetentionTest,
    testing::Values(
        retentionCase{"KeepChosen", {expectTitle("Backup refused", "ok keep")}, false},
        retentionCase{"RefusalCancelled", {expectTitle("Backup refused", "cancel")}, false},
        retentionCase{"PruningDeclined",
                      {expectTitle("Backup refused", "ok prune"), expectTitle("Confirm", "no")},
                      false},
        retentionCase{"PruningConfirmed",
                      {expectTitle("Backup refused", "ok prune"), expectTitle("Confirm", "yes")},
                      true}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tarnfold::flowkit

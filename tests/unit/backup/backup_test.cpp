// The backup and restore flows, in-process: each confirmation with its text
// and default, the request once confirmed, and nothing sent or printed when
// the operator leaves on the way.
#include "backup/backup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/restore.h"
#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;
using testing::StartsWith;
using testkit::cancel;
using testkit::cannedCommands;
using testkit::choose;
using testkit::consoleSession;
using testkit::no;
using testkit::onTerminal;
using testkit::scriptedAnswer;
using testkit::scriptedDialogs;
using testkit::startedTask;
using testkit::yes;

// The two guests differ in type, node and state, and the session runs on pve1. A flow that used
// its own node instead of the guest's would build a wrong path for container 203, which lives on
// pve2.
const std::string cluster =
    R"([{"type":"qemu","vmid":100,"name":"web01","node":"pve1","status":"running"},)"
    R"({"type":"lxc","vmid":203,"name":"dns","node":"pve2","status":"stopped"}])";

// What a node answers for storages holding backups. The pbs entry has no "avail", so the menus are
// also fed an entry whose free space is unknown.
const std::string storages =
    R"([{"storage":"local","type":"dir","avail":1073741824},{"storage":"pbs","type":"pbs"}])";

// What a node answers for storages that can take a restored guest. None of these names occurs in
// the backup list above, so offering the wrong list at a storage menu leaves the scripted choice
// unavailable.
const std::string containerStorages =
    R"([{"storage":"local-lvm","type":"lvmthin","avail":3221225472},)"
    R"({"storage":"tank","type":"zfspool"}])";

// Each archive is listed on one node and one storage only: this one on pve1 under local, the
// container's on pve2 under pbs. The tests compare these full volume IDs with what the restore
// request carries.
const std::string vmArchive = "local:backup/vzdump-qemu-100-2024_05_01-10_00_00.vma.zst";
const std::string ctArchive = "pbs:backup/ct/203/2024-05-01T10:00:00Z";

// Holds the session on pve1 and the canned answers to the reads the two menus make on their way. A
// test adds only what is its own: the create request it expects and the end of that task.
// GoogleTest builds a new fixture for each test, so requests and log entries do not carry over
// between tests, but runs looped inside one test share them.
struct backupAndRestore : testing::Test {
  consoleSession Session{"pve1"};
  cannedCommands Commands;
  backupAndRestore() {
    Commands.read("/cluster/resources", cluster);
    Commands.read("/nodes", R"([{"node":"pve1","status":"online"},)"
                            R"({"node":"pve2","status":"online"}])");
    // The loop variable is a std::string because the paths are joined with +, which does not work
    // between a literal and a const char*. Both nodes answer alike, so the tests tell them apart
    // by the path and not by the listing.
    for (const std::string node : {"pve1", "pve2"}) {
      Commands.read("/nodes/" + node + "/storage", storages,
                    {"--content", "backup", "--enabled", "1"});
      // The path is the same as for backup storages; only the --content value differs. The answer
      // therefore depends on the parameters too, and a flow asking for the wrong content type gets
      // the wrong list.
      Commands.read("/nodes/" + node + "/storage", containerStorages,
                    {"--content", "rootdir", "--enabled", "1"});
      Commands.read("/nodes/" + node + "/storage", containerStorages,
                    {"--content", "images", "--enabled", "1"});
    }
    // The listing has a single entry, which is why the restore cases pick "1". The raw string is
    // closed before the archive name and opened again after it, so the quotes around the name
    // belong to the JSON.
    Commands.read("/nodes/pve1/storage/local/content",
                  R"([{"volid":")" + vmArchive + R"(","size":2147483648,"ctime":1714557600}])",
                  {"--content", "backup"});
    // This entry carries no size, unlike the one on pve1, so the container restore also runs over
    // a listing with that field missing.
    Commands.read("/nodes/pve2/storage/pbs/content",
                  R"([{"volid":")" + ctArchive + R"(","ctime":1714557600}])",
                  {"--content", "backup"});
    // The free ID arrives as a quoted JSON string with a newline. The restore test expects a bare
    // 106 in the prompt and in the field, so quotes and newline have to be stripped on the way.
    Commands.answer({"pvesh", "get", "/cluster/nextid"}, {"\"106\"\n", {}, {}});
    // What a restore over 203 checks first: no lock, stopped.
    Commands.read("/nodes/pve2/lxc/203/config", R"({"hostname":"dns"})");
    Commands.read("/nodes/pve2/lxc/203/status/current", R"({"status":"stopped"})");
  }
};

// Runs the backup menu from the guest choice to the end of the task. Guest 100 is on pve1, and
// that node must turn up in the storage menu's title, the request path, the log and the heading on
// screen.
TEST_F(backupAndRestore, AConfirmedBackupIsSentToTheGuestsNodeAndFollowed) {
  // One task ID ties the steps together: the create request answers with it, the task's end is
  // registered under it, and both the log entry and the screen must repeat it.
  const std::string upid = "UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:vzdump:100:root@pam:";
  // The expected request is matched word by word, so the order of parameters matters. --remove 0
  // is sent although no dialog asks about it: a plain backup must not prune older ones.
  Commands.task({"create", "/nodes/pve1/vzdump", "--vmid", "100", "--storage", "pbs", "--mode",
                 "snapshot", "--compress", "zstd", "--remove", "0"},
                startedTask(upid));
  Commands.endedTask(upid, "OK", {"INFO: starting new backup job", "TASK OK"});
  scriptedDialogs dialogs(
      {choose("100"), choose("pbs"), choose("snapshot"), choose("zstd"), yes()});
  const std::string screen = onTerminal(backupMenu);

  // This is an ASSERT because the checks below index shown()[4]; with fewer than five dialogs they
  // would read past the end.
  ASSERT_THAT(dialogs.summaries(),
              ElementsAre("menu \"Select guest\"", "menu \"Backup storage (pve1)\"",
                          "menu \"Backup mode\"", "menu \"Compression\"", "yesno \"Confirm\""));
  EXPECT_EQ(dialogs.shown()[4].text(),
            "Back up 100 web01 [VM] on pve1?\n\nStorage: pbs\nMode: snapshot\nCompression: zstd"
            "\n\nRuns: pvesh create /nodes/pve1/vzdump --vmid 100 --storage pbs --mode snapshot "
            "--compress zstd --remove 0");
  // A backup destroys nothing, so its confirmation opens on Yes. The restore confirmations below
  // open on No.
  EXPECT_FALSE(dialogs.shown()[4].defaultNo());
  // The logged command has --output-format json at its end, while the confirmation's "Runs:" line
  // leaves it out. A change to either text has to keep that difference or update both
  // expectations.
  EXPECT_THAT(Session.actionLog(),
              ElementsAre("api: pvesh create /nodes/pve1/vzdump --vmid 100 --storage pbs --mode "
                          "snapshot --compress zstd --remove 0 --output-format json",
                          "task: " + upid + " ended: OK"));
  // The two escape sequences clear the screen and move the cursor to the top left corner, so the
  // heading has to be the first thing printed after them.
  EXPECT_THAT(
      screen,
      StartsWith("\033[2J\033[H=== Backup 100 web01 [VM] on pve1 ===\nTask: " + upid + "\n"));
  EXPECT_THAT(screen, EndsWith("\nTask finished: OK\nPress Enter to return to the menu..."));
}

TEST_F(backupAndRestore, LeavingABackupBeforeYesSendsLogsAndPrintsNothing) {
  // Each way goes one dialog further than the one before. The first four cancel at the guest,
  // storage, mode and compression menus; the fifth answers them all and says No to the
  // confirmation.
  const std::vector<std::vector<scriptedAnswer>> ways = {
      {cancel()},
      {choose("100"), cancel()},
      {choose("100"), choose("local"), cancel()},
      {choose("100"), choose("local"), choose("snapshot"), cancel()},
      {choose("100"), choose("pbs"), choose("snapshot"), choose("zstd"), no()},
  };
  for (const auto& answers : ways) {
    // The ways have one to five answers, so the count alone tells in a failure message which of
    // them broke.
    SCOPED_TRACE(answers.size());
    scriptedDialogs dialogs(answers);
    const std::string screen = onTerminal(backupMenu);
    // As many dialogs as answers, and none without an answer, means the flow ended at the very
    // dialog where the operator left and opened nothing after it.
    EXPECT_EQ(dialogs.shown().size(), answers.size());
    EXPECT_EQ(dialogs.unscripted(), 0);
    EXPECT_EQ(screen, "");
  }
  // Checked once after the loop, since the five runs share the fixture's commands and session. The
  // listings read to fill the menus do not count as requests here.
  EXPECT_THAT(Commands.requests(), IsEmpty());
  EXPECT_THAT(Session.actionLog(), IsEmpty());
}

// Puts one space between words and none in front: {"create", "/nodes/pve1/qemu"} becomes "create
// /nodes/pve1/qemu". Words are not quoted, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

struct restoreCase {
  const char* Name;
  std::vector<scriptedAnswer> Answers;
  std::vector<std::string> Dialogs;
  // The test reads this by position: element 1 must be the path ending in the guest type, and
  // element 3 the ID. A case that puts another parameter before --vmid would break the expected
  // task ID and question.
  std::vector<std::string> Request;
  std::string Node;
  std::string Archive;
  // The default lets a case leave this out, and then the question is followed directly by the
  // "Runs:" part.
  std::string Warning = {};  // what the last confirmation adds to its question
};

// GoogleTest finds this overload through the parameter's namespace. Without it a failing case
// would be shown as a dump of the struct's bytes.
void PrintTo(const restoreCase& c, std::ostream* os) { *os << c.Name; }

// The fixture already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
struct restoreFlow : backupAndRestore, testing::WithParamInterface<restoreCase> {};

TEST_P(restoreFlow, ConfirmedIsSentAndFollowed) {
  const restoreCase& c = GetParam();
  // The type is the last part of the path: "/nodes/pve2/lxc" gives "lxc". It decides below whether
  // the task is named qmrestore or vzrestore.
  const std::string type = c.Request[1].substr(c.Request[1].rfind('/') + 1);
  const std::string upid = "UPID:" + c.Node + ":0000A1B2:0001C3D4:65B0C0DE:" +
                           (type == "qemu" ? "qmrestore" : "vzrestore") + ":" + c.Request[3] +
                           ":root@pam:";
  Commands.task(c.Request, startedTask(upid));
  Commands.endedTask(upid, "OK", {"TASK OK"});
  scriptedDialogs dialogs(c.Answers);
  const std::string screen = onTerminal(restoreMenu);

  ASSERT_EQ(dialogs.summaries(), c.Dialogs);
  EXPECT_EQ(dialogs.shown()[0].text(), "Enter the target VMID / container ID (next free ID: 106):");
  // The field starts with that ID.
  EXPECT_EQ(dialogs.shown()[0].Args.back(), "106");
  // The final confirmation; over an existing guest the typed ID follows it.
  size_t lastYesNo = 0;
  // The VM case has one yes/no dialog, at index 5. The container case has two, the overwrite
  // warning at 1 and the final question at 5, with the typed ID after it at 6; keeping the last
  // match gives 5 in both.
  for (size_t i = 0; i < dialogs.shown().size(); ++i)
    if (dialogs.shown()[i].kind() == "--yesno") lastYesNo = i;
  const testkit::shownDialog& last = dialogs.shown()[lastYesNo];
  EXPECT_EQ(last.text(), "Restore '" + c.Archive + "' as ID " + c.Request[3] + " on node " +
                             c.Node + "?" + c.Warning + "\n\nRuns: pvesh " + joined(c.Request));
  // Enter alone must not start a restore, whether or not the ID is taken.
  EXPECT_TRUE(last.defaultNo());
  std::string sent = "api: pvesh";
  for (const std::string& a : c.Request) sent += " " + a;
  EXPECT_THAT(Session.actionLog(),
              ElementsAre(sent + " --output-format json", "task: " + upid + " ended: OK"));
  EXPECT_THAT(screen, EndsWith("\nTask finished: OK\nPress Enter to return to the menu..."));
  EXPECT_THAT(Commands.unmatched(), IsEmpty());
}

// A free ID makes the flow ask for a node and sends no --force. An existing guest supplies the
// node, so that menu is missing, and a warning and a typed ID are added. A VM names its archive
// with --archive, a container with --ostemplate and --restore 1. Case names become test names, so
// they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, restoreFlow,
    testing::Values(restoreCase{"NewVMOnAChosenNodeAndStorage",
                                {choose("106"), choose("pve1"), choose("local"), choose("1"),
                                 choose("local-lvm"), yes()},
                                {"inputbox \"Enter ID\"", "menu \"Select node\"",
                                 "menu \"Backup storage (pve1)\"", "menu \"Select backup\"",
                                 "menu \"Target storage\"", "yesno \"Confirm\""},
                                {"create", "/nodes/pve1/qemu", "--vmid", "106", "--archive",
                                 vmArchive, "--storage", "local-lvm"},
                                "pve1",
                                vmArchive},
                    // The node is the existing guest's, and the restore is forced.
                    // A container's storage is picked from those that hold container volumes.
                    restoreCase{
                        "ContainerOverAnExistingContainer",
                        {choose("203"), yes(), choose("pbs"), choose("1"), choose("tank"), yes(),
                         choose("203")},
                        {"inputbox \"Enter ID\"", "yesno \"Confirm\"",
                         "menu \"Backup storage (pve2)\"", "menu \"Select backup\"",
                         "menu \"Target storage\"", "yesno \"Confirm\"", "inputbox \"Confirm\""},
                        {"create", "/nodes/pve2/lxc", "--vmid", "203", "--ostemplate", ctArchive,
                         "--restore", "1", "--storage", "tank", "--force", "1"},
                        "pve2",
                        ctArchive}),
    [](const auto& info) { return std::string(info.param.Name); });

// Restoring over an existing guest destroys it: the warning opens on No and
// names the guest.
TEST_F(backupAndRestore, AnExistingIDIsWarnedAboutFirst) {
  scriptedDialogs dialogs({choose("100"), no()});
  restoreMenu();
  // Two dialogs and no more: after No to the warning the flow may not go on to the storage or
  // backup menus.
  ASSERT_THAT(dialogs.summaries(), ElementsAre("inputbox \"Enter ID\"", "yesno \"Confirm\""));
  EXPECT_EQ(dialogs.shown()[1].text(),
            "ID 100 already exists:\n  100 web01 [VM] on pve1\n\nRestoring will DESTROY and "
            "overwrite it. Continue?");
  EXPECT_TRUE(dialogs.shown()[1].defaultNo());
  EXPECT_THAT(Commands.requests(), IsEmpty());
  EXPECT_THAT(Session.actionLog(), IsEmpty());
}

TEST_F(backupAndRestore, DecliningOrRefusedInputSendsNothing) {
  // Each case leaves at a different dialog, and Last names the one that must be the final one
  // shown. In the first case "-" is accepted at the target storage menu, so the flow still reaches
  // the closing question, where No ends it.
  struct {
    const char* Name;
    std::vector<scriptedAnswer> Answers;
    std::string Last;  // the last dialog's summary
  } cases[] = {
      {"NoAtTheEnd",
       {choose("106"), choose("pve1"), choose("local"), choose("1"), choose("-"), no()},
       "yesno \"Confirm\""},
      {"CancelledTargetStorage",
       {choose("106"), choose("pve1"), choose("local"), choose("1"), cancel()},
       "menu \"Target storage\""},
      {"CancelledID", {cancel()}, "inputbox \"Enter ID\""},
      {"CancelledNode", {choose("106"), cancel()}, "menu \"Select node\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    scriptedDialogs dialogs(c.Answers);
    onTerminal(restoreMenu);
    // Stops the test before back() is called, which is undefined on an empty list.
    ASSERT_FALSE(dialogs.shown().empty());
    EXPECT_EQ(dialogs.shown().back().summary(), c.Last);
  }
  // The four runs share the fixture, so one check after the loop covers them all.
  EXPECT_THAT(Commands.requests(), IsEmpty());
  EXPECT_THAT(Session.actionLog(), IsEmpty());
}

}  // namespace
}  // namespace tarnfold

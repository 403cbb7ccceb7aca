// The restore flow from the main menu of the real console, against the
// simulated demo cluster (shuffling off, tasks instant): the target ID with
// its suggestion, the overwrite warning for an existing ID, the node, the
// backup storage, the archive (listed, or typed on the local node), its type,
// the target storage, the confirmation, the request and the followed task.
//
// Demo facts used here: the console runs on pve1; pve2 is online and pve3
// offline, so a new ID gets a node menu of pve1 and pve2. The next free ID
// is 106. Existing guests: 100 qemu web01 pve1 and 101 lxc db01 pve1 (both
// running), 203 lxc dns pve2 (stopped). Backups, newest first: on local as
// pve1 sees it 101 (lxc), 100, 103, 100; on pbs (shared) ct/101, vm/100,
// vm/202, vm/300. Their names carry the day the cluster was made, so a listed
// archive is read back from the menu the console showed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::EndsWith;
using testing::IsEmpty;
using testing::StartsWith;

const std::string idBox = "inputbox \"Enter ID\"";
const std::string nodeMenu = "menu \"Select node\"";
const std::string backupMenu = "menu \"Select backup\"";
const std::string archiveBox = "inputbox \"Backup archive\"";
const std::string typeMenu = "menu \"Archive type\"";
const std::string targetBox = "menu \"Target storage\"";
const std::string typedBox = "inputbox \"Confirm\"";
const std::string containerTargetMenu = "menu \"Target storage\"";

std::string storageMenu(const std::string& node) {
  return "menu \"Backup storage (" + node + ")\"";
}
std::string box(const std::string& title) { return "msgbox \"" + title + "\""; }
std::string textbox(const std::string& title) { return "textbox \"" + title + "\""; }

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::vector<std::string> summariesAfterMainMenu(const consoleRun& run) {
  std::vector<std::string> all = run.dialogSummaries();
  if (all.size() < 3) return {};
  return {all.begin() + 2, all.end() - 1};
}

// The volume ID behind the item the operator picked in the backup menu: the
// label's name before its two blanks, which for a file store is the part
// after "STORAGE:backup/".
std::string pickedVolume(const consoleRun& run, const std::string& storage) {
  for (const dialogCall& d : run.Dialogs) {
    if (d.Title != "Select backup") continue;
    const std::string tag = d.Answer.substr(3);  // "ok N"
    for (size_t i = 0; i + 1 < d.Items.size(); i += 2) {
      if (d.Items[i] != tag) continue;
      const std::string name = d.Items[i + 1].substr(0, d.Items[i + 1].rfind("  "));
      return name.find(':') != std::string::npos ? name : storage + ":backup/" + name;
    }
  }
  return "(no backup picked)";
}

// Task flows of the answer-at-once platform, pinned on purpose; the rows
// that stand for a real node switch the simulator back in their set-up.
const demoRun restoreStart = demoRun()
                                 .answerAtOnce()
                                 .unshuffled()
                                 .instantTasks()
                                 .input("\n")
                                 .fromMainMenu("restore")
                                 .expectingExit(0);

// Archive files on this machine for the typed-path cases; the console and
// the simulator both look at them by path. "{dir}" in a case stands for
// the directory.
class restoreTest : public consoleTest {
 protected:
  void SetUp() override {
    consoleTest::SetUp();
    if (IsSkipped()) return;
    // A fresh directory of its own: a fixed name would be shared with a
    // second run of the same test on this machine, each deleting the
    // other's archives.
    std::string pattern =
        (std::filesystem::path(testing::TempDir()) / "restore-archives-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const char* sub : {"backup/vm", "links", "store", "vzdump-qemu-dir"})
      std::filesystem::create_directories(dir_ / sub);
    for (const char* file : {"vzdump-qemu-150-2024_05_01-10_00_00.vma.zst", "backup.tar",
                             "backup/vm/vzdump-lxc-7.tar", "store/archive.bin"})
      std::ofstream(dir_ / file) << "archive\n";
    std::filesystem::create_symlink("../store/archive.bin", dir_ / "links/vzdump-lxc-153.tar.zst");
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string withDir(const std::string& s) const { return replaceAll(s, "{dir}", dir_.string()); }

  std::vector<std::string> withDirs(std::vector<std::string> answers) const {
    for (std::string& answer : answers) answer = withDir(answer);
    return answers;
  }

  // The warning, "restore" in the main menu, the test's answers (through
  // withDirs), and then Esc for everything, which leaves the main menu. A
  // typed relative path names a file here, so only the rule that a path must
  // be absolute refuses it.
  demoRun restoreFlow() const { return restoreStart.set(&consoleOptions::WorkDir, dir_.string()); }

  std::filesystem::path dir_;
};

// --- confirmed restores ------------------------------------------------------------

struct restoreCase {
  const char* Name;
  std::vector<argv> Sim;
  std::vector<std::string> Answers;  // after the main menu
  std::vector<std::string> Dialogs;  // between the main menu and its return
  std::string ID;
  std::string Node;
  std::string Storage;  // the backup storage, for a listed archive
  // After "pvesh", before the output format; "{listed}" is the picked
  // volume, "{dir}" the archive directory.
  argv Request;
  std::string Notice;        // the text of the "No backups listed" box, if shown
  std::string Warning = {};  // what the last confirmation adds to its question
  friend void PrintTo(const restoreCase& c, std::ostream* os) { *os << c.Name; }
};

class restoreRequestTest : public restoreTest, public testing::WithParamInterface<restoreCase> {};

TEST_P(restoreRequestTest, ConfirmedRestoreIsSentAndFollowed) {
  const restoreCase& c = GetParam();
  const consoleRun run = restoreFlow().answers(withDirs(c.Answers)).sim(c.Sim).run();
  ASSERT_THAT(summariesAfterMainMenu(run), ElementsAreArray(c.Dialogs)) << run.report();

  argv words;
  std::string archive;
  for (size_t i = 0; i < c.Request.size(); ++i) {
    std::string arg = withDir(replaceAll(c.Request[i], "{listed}", pickedVolume(run, c.Storage)));
    if (i > 0 && (c.Request[i - 1] == "--archive" || c.Request[i - 1] == "--ostemplate"))
      archive = arg;
    words.push_back(arg);
  }
  const argv request = pvesh(words[0], words[1], argv(words.begin() + 2, words.end()));
  EXPECT_THAT(requests(run), ElementsAre(request)) << run.report();
  EXPECT_THAT(run.ActionLog,
              ElementsAre(startEvent("pve1"), apiEvent(request), someTaskEnded("OK"), exitEvent));

  // The final confirmation; over an existing guest the typed ID follows it.
  size_t lastYesNo = 0;
  for (size_t i = 0; i < run.Dialogs.size(); ++i)
    if (run.Dialogs[i].Kind == "yesno") lastYesNo = i;
  const dialogCall& last = run.Dialogs[lastYesNo];
  EXPECT_EQ(last.Kind, "yesno");
  EXPECT_EQ(last.Text, "Restore '" + archive + "' as ID " + c.ID + " on node " + c.Node + "?" +
                           c.Warning + runsLine(request));
  EXPECT_TRUE(last.DefaultNo);
  for (const dialogCall& d : run.Dialogs) {
    if (d.Title == "No backups listed") {
      EXPECT_EQ(d.Text, c.Notice);
    }
  }

  EXPECT_THAT(run.Stdout, StartsWith("\033[2J\033[H=== Restore ID " + c.ID +
                                     " ===\nTask: UPID:" + c.Node + ":"))
      << run.report();
  EXPECT_THAT(run.Stdout, EndsWith("\nTask finished: OK\nPress Enter to return to the menu..."));
}

INSTANTIATE_TEST_SUITE_P(
    restore, restoreRequestTest,
    testing::Values(
        restoreCase{
            "NewVMFromTheListingOnAChosenNodeAndStorage",
            {},
            {expectTitle("Enter ID", "ok 106"), expectTitle("Select node", "ok pve1"),
             expectTitle("Backup storage (pve1)", "ok local"), expectTitle("Select backup", "ok 2"),
             expectTitle("Target storage", "ok local-lvm"), expectTitle("Confirm", "yes")},
            {idBox, nodeMenu, storageMenu("pve1"), backupMenu, targetBox, confirm},
            "106",
            "pve1",
            "local",
            {"create", "/nodes/pve1/qemu", "--vmid", "106", "--archive", "{listed}", "--storage",
             "local-lvm"},
            ""},
        // The node is the existing guest's; the listing of a remote node has
        // no typed-path entry.
        restoreCase{
            "ContainerOverAnExistingContainer",
            {},
            {expectTitle("Enter ID", "ok 203"), expectTitle("Confirm", "yes"),
             expectTitle("Backup storage (pve2)", "ok pbs"), expectTitle("Select backup", "ok 1"),
             expectTitle("Target storage", "ok local-lvm"), expectTitle("Confirm", "yes"),
             expectTitle("Confirm", "ok 203")},
            {idBox, confirm, storageMenu("pve2"), backupMenu, containerTargetMenu, confirm,
             typedBox},
            "203",
            "pve2",
            "pbs",
            {"create", "/nodes/pve2/lxc", "--vmid", "203", "--ostemplate", "{listed}", "--restore",
             "1", "--storage", "local-lvm", "--force", "1"},
            "",
            "\n\nThis archive is a backup of guest 101, not of 203."},
        // On a real node the forced restore runs inside its request, on the
        // guest's node, and is followed there to its end.
        restoreCase{
            "RealNodeContainerOverAnExistingContainer",
            {{"set", "foreground", "on"}, {"set", "duration", "vzrestore", "3"}},
            {expectTitle("Enter ID", "ok 203"), expectTitle("Confirm", "yes"),
             expectTitle("Backup storage (pve2)", "ok pbs"), expectTitle("Select backup", "ok 1"),
             expectTitle("Target storage", "ok local-lvm"), expectTitle("Confirm", "yes"),
             expectTitle("Confirm", "ok 203")},
            {idBox, confirm, storageMenu("pve2"), backupMenu, containerTargetMenu, confirm,
             typedBox},
            "203",
            "pve2",
            "pbs",
            {"create", "/nodes/pve2/lxc", "--vmid", "203", "--ostemplate", "{listed}", "--restore",
             "1", "--storage", "local-lvm", "--force", "1"},
            "",
            "\n\nThis archive is a backup of guest 101, not of 203."},
        // The first entry of the target menu leaves the disks where the
        // backup says they were: no storage is sent.
        restoreCase{
            "TypedPathFromTheListingsLastEntry",
            {},
            {expectTitle("Enter ID", "ok 150"), expectTitle("Select node", "ok pve1"),
             expectTitle("Backup storage (pve1)", "ok local"),
             expectTitle("Select backup", "ok manual"),
             expectTitle("Backup archive", "ok {dir}/vzdump-qemu-150-2024_05_01-10_00_00.vma.zst"),
             expectTitle("Target storage", "ok -"), expectTitle("Confirm", "yes")},
            {idBox, nodeMenu, storageMenu("pve1"), backupMenu, archiveBox, targetBox, confirm},
            "150",
            "pve1",
            "",
            {"create", "/nodes/pve1/qemu", "--vmid", "150", "--archive",
             "{dir}/vzdump-qemu-150-2024_05_01-10_00_00.vma.zst"},
            ""},
        restoreCase{"UnrecognisedArchiveTypeIsAsked",
                    {},
                    {expectTitle("Enter ID", "ok 151"), expectTitle("Select node", "ok pve1"),
                     expectTitle("Backup storage (pve1)", "ok local"),
                     expectTitle("Select backup", "ok manual"),
                     expectTitle("Backup archive", "ok {dir}/backup.tar"),
                     expectTitle("Archive type", "ok lxc"),
                     expectTitle("Target storage", "ok tank"), expectTitle("Confirm", "yes")},
                    {idBox, nodeMenu, storageMenu("pve1"), backupMenu, archiveBox, typeMenu,
                     containerTargetMenu, confirm},
                    "151",
                    "pve1",
                    "",
                    {"create", "/nodes/pve1/lxc", "--vmid", "151", "--ostemplate",
                     "{dir}/backup.tar", "--restore", "1", "--storage", "tank"},
                    ""},
        // The VM markers win over the container marker of the file name.
        restoreCase{
            "EmptyLocalListingLeadsToTheTypedPath",
            {faultAdd({"reply", "[]", "--", "pvesh", "get", "/nodes/pve1/storage/pbs/content"})},
            {expectTitle("Enter ID", "ok 152"), expectTitle("Select node", "ok pve1"),
             expectTitle("Backup storage (pve1)", "ok pbs"), expectTitle("No backups listed", "ok"),
             expectTitle("Backup archive", "ok {dir}/backup/vm/vzdump-lxc-7.tar"),
             expectTitle("Target storage", "ok -"), expectTitle("Confirm", "yes")},
            {idBox, nodeMenu, storageMenu("pve1"), box("No backups listed"), archiveBox, targetBox,
             confirm},
            "152",
            "pve1",
            "",
            {"create", "/nodes/pve1/qemu", "--vmid", "152", "--archive",
             "{dir}/backup/vm/vzdump-lxc-7.tar"},
            "No backups were found on 'pbs'. You can enter an archive path manually."},
        // An unreadable listing is not reported; a link to a regular file is
        // accepted.
        restoreCase{
            "UnreadableLocalListingLeadsToTheTypedPath",
            {faultAdd({"fail", "2", "--stderr", "storage 'local' is not online", "--", "pvesh",
                       "get", "/nodes/pve1/storage/local/content"})},
            {expectTitle("Enter ID", "ok 153"), expectTitle("Select node", "ok pve1"),
             expectTitle("Backup storage (pve1)", "ok local"),
             expectTitle("No backups listed", "ok"),
             expectTitle("Backup archive", "ok {dir}/links/vzdump-lxc-153.tar.zst"),
             expectTitle("Target storage", "ok local-lvm"), expectTitle("Confirm", "yes")},
            {idBox, nodeMenu, storageMenu("pve1"), box("No backups listed"), archiveBox,
             containerTargetMenu, confirm},
            "153",
            "pve1",
            "",
            {"create", "/nodes/pve1/lxc", "--vmid", "153", "--ostemplate",
             "{dir}/links/vzdump-lxc-153.tar.zst", "--restore", "1", "--storage", "local-lvm"},
            "No backups were found on 'local'. You can enter an archive path manually."}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- the target ID ---------------------------------------------------------------

struct promptCase {
  const char* Name;
  std::vector<argv> Sim;
  std::string Prompt;
  argv Field;  // what the box's field starts with, if anything
  friend void PrintTo(const promptCase& c, std::ostream* os) { *os << c.Name; }
};

class restorePromptTest : public restoreTest, public testing::WithParamInterface<promptCase> {};

// The free ID is named and fills the field; without an answer from the
// cluster the flow goes on with the plain prompt and an empty field.
TEST_P(restorePromptTest, NextFreeIDIsSuggestedInThePrompt) {
  const promptCase& c = GetParam();
  const consoleRun run =
      restoreFlow()
          .answers(withDirs({expectTitle("Enter ID", "ok 106"), expectTitle("Select node", "esc")}))
          .sim(c.Sim)
          .run();
  ASSERT_THAT(summariesAfterMainMenu(run), ElementsAre(idBox, nodeMenu)) << run.report();
  const dialogCall& ask = run.Dialogs[2];
  argv expected = {"--output-fd", "3",      "--title", "Enter ID", "--inputbox",
                   "--",          c.Prompt, "9",       "72"};
  expected.insert(expected.end(), c.Field.begin(), c.Field.end());
  EXPECT_EQ(ask.Argv, expected);
  ASSERT_GE(run.SimCalls.size(), 2u);
  EXPECT_EQ(run.SimCalls[0], quorumRead);
  EXPECT_THAT(run.SimCalls[1], ElementsAre("pvesh", "get", "/cluster/nextid"));
  EXPECT_EQ(run.Dialogs[3].Text, "Restore on which node?");
  EXPECT_THAT(run.Dialogs[3].Items, ElementsAre("pve1", "node", "pve2", "node"));
  EXPECT_THAT(requests(run), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    restore, restorePromptTest,
    testing::Values(
        promptCase{
            "Suggested", {}, "Enter the target VMID / container ID (next free ID: 106):", {"106"}},
        promptCase{"ClusterCannotBeAsked",
                   {faultAdd({"fail", "255", "--stderr", "no quorum", "--", "pvesh", "get",
                              "/cluster/nextid"})},
                   "Enter the target VMID / container ID:",
                   {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The overwrite warning comes first and opens on No; declining it ends the
// flow before any storage is read.
TEST_F(restoreTest, ExistingIDIsWarnedAboutFirst) {
  const consoleRun run =
      restoreFlow()
          .answers(withDirs({expectTitle("Enter ID", "ok 100"), expectTitle("Confirm", "no")}))
          .run();
  ASSERT_THAT(summariesAfterMainMenu(run), ElementsAre(idBox, confirm)) << run.report();
  EXPECT_EQ(run.Dialogs[3].Text,
            "ID 100 already exists:\n  100 web01 [VM] on pve1\n\nRestoring will DESTROY and "
            "overwrite it. Continue?");
  EXPECT_TRUE(run.Dialogs[3].DefaultNo);
  EXPECT_EQ(run.SimCalls.size(), 3u) << "the main menu's look at quorum, the ID suggestion and "
                                        "the inventory only\n"
                                     << run.report();
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// --- the backup listing ------------------------------------------------------------

struct listingCase {
  const char* Name;
  std::string Node;
  std::vector<std::string> Answers;  // up to the storage menu
  std::vector<std::string> Items;    // the whole backup menu
  friend void PrintTo(const listingCase& c, std::ostream* os) { *os << c.Name; }
};

class restoreListingTest : public restoreTest, public testing::WithParamInterface<listingCase> {};

// Newest first, numbered from 1, with short names for file backups and whole
// IDs for backup-server volumes; the picked item stands for its full ID.
TEST_P(restoreListingTest, BackupsAreListedNewestFirst) {
  const listingCase& c = GetParam();
  const std::string listing =
      R"([{"volid":"local:backup/vzdump-qemu-100-2024_05_01-10_00_00.vma.zst","size":2147483648,"ctime":1714557600},)"
      R"({"volid":"pbs:backup/vm/100/2024-05-01T10:00:00Z","size":1610612736,"ctime":1714561200},)"
      R"({"volid":"pbs:backup/ct/101/2024-05-01T10:00:00Z","ctime":1714550000},)"
      R"({"volid":"plainvolume","size":107374182,"ctime":1714500000},)"
      R"({"volid":"local:backup/vzdump-lxc-101-2024_04_30-10_00_00.tar.gz","size":5000000000}])";
  std::vector<std::string> answers = c.Answers;
  answers.insert(answers.end(),
                 {expectTitle("Select backup", "ok 5"), expectTitle("Target storage", "ok tank"),
                  expectTitle("Confirm", "no")});
  const consoleRun run =
      restoreFlow()
          .answers(withDirs(answers))
          .sim({faultAdd({"reply", listing, "--", "pvesh", "get",
                          "/nodes/" + c.Node + "/storage/local/content", "--content", "backup"})})
          .run();

  const dialogCall* menu = nullptr;
  for (const dialogCall& d : run.Dialogs)
    if (d.Title == "Select backup") menu = &d;
  ASSERT_NE(menu, nullptr) << run.report();
  EXPECT_EQ(menu->Text, "Newest first:");
  EXPECT_THAT(menu->Items, ElementsAreArray(c.Items));
  EXPECT_EQ(
      run.Dialogs[run.Dialogs.size() - 2].Text,
      "Restore 'local:backup/vzdump-lxc-101-2024_04_30-10_00_00.tar.gz' as ID 106 on node " +
          c.Node + "?\n\nRuns: pvesh create /nodes/" + c.Node +
          "/lxc --vmid 106 --ostemplate local:backup/vzdump-lxc-101-2024_04_30-10_00_00.tar.gz "
          "--restore 1 --storage tank");
  EXPECT_THAT(requests(run), IsEmpty());
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

const std::vector<std::string> listed = {
    "1", "pbs:backup/vm/100/2024-05-01T10:00:00Z  1.5 GiB",
    "2", "vzdump-qemu-100-2024_05_01-10_00_00.vma.zst  2.0 GiB",
    "3", "pbs:backup/ct/101/2024-05-01T10:00:00Z  0.0 GiB",
    "4", "plainvolume  0.1 GiB",
    "5", "vzdump-lxc-101-2024_04_30-10_00_00.tar.gz  4.7 GiB"};

std::vector<std::string> withManualEntry(std::vector<std::string> items) {
  items.insert(items.end(), {"manual", "Enter an archive path manually..."});
  return items;
}

INSTANTIATE_TEST_SUITE_P(
    restore, restoreListingTest,
    testing::Values(
        listingCase{"LocalNodeOffersATypedPath",
                    "pve1",
                    {expectTitle("Enter ID", "ok 106"), expectTitle("Select node", "ok pve1"),
                     expectTitle("Backup storage (pve1)", "ok local")},
                    withManualEntry(listed)},
        listingCase{"OtherNodeDoesNot",
                    "pve2",
                    {expectTitle("Enter ID", "ok 106"), expectTitle("Select node", "ok pve2"),
                     expectTitle("Backup storage (pve2)", "ok local")},
                    listed}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- ending with a message -----------------------------------------------------------

struct failureCase {
  const char* Name;
  std::vector<argv> Sim;
  std::vector<std::string> Answers;  // up to the message box
  std::string Title;
  std::string Text;
  // A refused value is asked for again in the box titled so, with what was
  // typed kept in its field ("" for an empty answer); that box is then
  // cancelled. Empty: the message ends the flow.
  std::string AskedAgain = {};
  std::string Kept = {};
  friend void PrintTo(const failureCase& c, std::ostream* os) { *os << c.Name; }
};

class restoreFailureTest : public restoreTest, public testing::WithParamInterface<failureCase> {};

TEST_P(restoreFailureTest, EndsWithAMessageAndNothingSent) {
  const failureCase& c = GetParam();
  std::vector<std::string> answers = c.Answers;
  answers.push_back(expectTitle(c.Title, "ok"));
  if (!c.AskedAgain.empty()) answers.push_back(expectTitle(c.AskedAgain, "cancel"));
  answers.push_back(expectTitle(mainMenuTitle, "ok quit"));
  const consoleRun run = restoreFlow().answers(withDirs(answers)).sim(c.Sim).run();

  const size_t again = c.AskedAgain.empty() ? 0 : 1;
  ASSERT_EQ(run.Dialogs.size(), c.Answers.size() + 4 + again) << run.report();
  const dialogCall& shown = run.Dialogs[run.Dialogs.size() - 2 - again];
  EXPECT_EQ(shown.summary(), box(c.Title));
  EXPECT_EQ(shown.Text, c.Text);
  if (again) {
    // The same box as before the message, with the typed value kept.
    const dialogCall& before = run.Dialogs[run.Dialogs.size() - 3 - again];
    const dialogCall& asked = run.Dialogs[run.Dialogs.size() - 2];
    EXPECT_EQ(asked.Title, c.AskedAgain);
    argv expected = before.Argv;
    if (before.Argv.size() > 9) expected.pop_back();
    if (!c.Kept.empty()) expected.push_back(withDir(c.Kept));
    EXPECT_EQ(asked.Argv, expected) << run.report();
  }
  EXPECT_EQ(run.Dialogs.back().summary(), mainMenu);
  EXPECT_THAT(requests(run), IsEmpty());
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
  EXPECT_EQ(run.Stdout, "");
}

const std::vector<std::string> newOnLocal = {expectTitle("Enter ID", "ok 106"),
                                             expectTitle("Select node", "ok pve1"),
                                             expectTitle("Backup storage (pve1)", "ok local")};

std::vector<std::string> typing(const std::string& path) {
  std::vector<std::string> answers = newOnLocal;
  answers.insert(answers.end(), {expectTitle("Select backup", "ok manual"),
                                 expectTitle("Backup archive", "ok " + path)});
  return answers;
}

const std::string notFound = "Enter an absolute path to an existing regular file.";

INSTANTIATE_TEST_SUITE_P(
    restore, restoreFailureTest,
    testing::Values(
        failureCase{"InvalidID",
                    {},
                    {expectTitle("Enter ID", "ok 0100")},
                    "Invalid ID",
                    "Enter a numeric VM or container ID between 100 and 999999999.",
                    "Enter ID",
                    "0100"},
        failureCase{"NoBackupStorage",
                    {faultAdd({"reply", "[]", "--", "pvesh", "get", "/nodes/pve1/storage"})},
                    {expectTitle("Enter ID", "ok 106"), expectTitle("Select node", "ok pve1")},
                    "No backup storage",
                    "No enabled storage with content type 'backup' on node pve1."},
        failureCase{
            "EmptyListingOnAnotherNode",
            {faultAdd({"reply", "[]", "--", "pvesh", "get", "/nodes/pve2/storage/local/content"})},
            {expectTitle("Enter ID", "ok 106"), expectTitle("Select node", "ok pve2"),
             expectTitle("Backup storage (pve2)", "ok local")},
            "No backups",
            "No backups were found on 'local' (pve2)."},
        failureCase{"UnreadableListingOnAnotherNode",
                    {faultAdd({"fail", "255", "--stderr", "storage 'pbs' is not online", "--",
                               "pvesh", "get", "/nodes/pve2/storage/pbs/content"})},
                    {expectTitle("Enter ID", "ok 106"), expectTitle("Select node", "ok pve2"),
                     expectTitle("Backup storage (pve2)", "ok pbs")},
                    "No backups",
                    "No backups were found on 'pbs' (pve2)."},
        failureCase{"RelativePath",
                    {},
                    typing("vzdump-qemu-150-2024_05_01-10_00_00.vma.zst"),
                    "Archive not found",
                    notFound,
                    "Backup archive",
                    "vzdump-qemu-150-2024_05_01-10_00_00.vma.zst"},
        failureCase{"Directory",
                    {},
                    typing("{dir}/vzdump-qemu-dir"),
                    "Archive not found",
                    notFound,
                    "Backup archive",
                    "{dir}/vzdump-qemu-dir"},
        failureCase{"MissingFile",
                    {},
                    typing("{dir}/vzdump-qemu-404.vma"),
                    "Archive not found",
                    notFound,
                    "Backup archive",
                    "{dir}/vzdump-qemu-404.vma"},
        failureCase{"Device",
                    {},
                    typing("/dev/null"),
                    "Archive not found",
                    notFound,
                    "Backup archive",
                    "/dev/null"},
        failureCase{"EmptyPath", {}, typing(""), "Archive not found", notFound, "Backup archive"},
        // The mismatch is found once the archive is known, before anything
        // else is asked.
        failureCase{"ExistingVMWithAContainerArchive",
                    {{"set", "status", "100", "stopped"}},
                    {expectTitle("Enter ID", "ok 100"), expectTitle("Confirm", "yes"),
                     expectTitle("Backup storage (pve1)", "ok local"),
                     expectTitle("Select backup", "ok 1")},
                    "Type mismatch",
                    "The existing guest is a VM but the archive is a container. Choose a "
                    "different ID."},
        failureCase{
            "ExistingContainerWithAVMArchive",
            {{"set", "status", "101", "stopped"}},
            {expectTitle("Enter ID", "ok 101"), expectTitle("Confirm", "yes"),
             expectTitle("Backup storage (pve1)", "ok pbs"), expectTitle("Select backup", "ok 2")},
            "Type mismatch",
            "The existing guest is a container but the archive is a VM. Choose a "
            "different ID."},
        failureCase{"NoVMStorage",
                    {faultAdd({"fail", "255", "--stderr", "500 storage status unavailable", "--",
                               "pvesh", "get", "/nodes/pve1/storage", "--content", "images"})},
                    {expectTitle("Enter ID", "ok 106"), expectTitle("Select node", "ok pve1"),
                     expectTitle("Backup storage (pve1)", "ok local"),
                     expectTitle("Select backup", "ok 2")},
                    "Storage error",
                    "Could not list VM storage on pve1:\n500 storage status unavailable"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Declining the last confirmation of a fully specified restore sends nothing.
TEST_F(restoreTest, DecliningTheRestoreSendsNothing) {
  std::vector<std::string> answers = newOnLocal;
  answers.insert(answers.end(),
                 {expectTitle("Select backup", "ok 2"), expectTitle("Target storage", "ok -"),
                  expectTitle("Confirm", "no")});
  const consoleRun run = restoreFlow().answers(withDirs(answers)).run();
  ASSERT_THAT(summariesAfterMainMenu(run),
              ElementsAre(idBox, nodeMenu, storageMenu("pve1"), backupMenu, targetBox, confirm))
      << run.report();
  EXPECT_TRUE(run.Dialogs[7].DefaultNo);
  // A VM's disks go to a storage of the node that holds VM disks, or stay
  // where the backup says, which comes first.
  EXPECT_EQ(run.Dialogs[6].Text, "Storage for the restored disks:");
  EXPECT_THAT(run.Dialogs[6].Items,
              ElementsAre("-", "Leave as in the backup", "local-lvm", "lvmthin, 820.0 GiB free",
                          "tank", "zfspool, 1560.0 GiB free"));
  EXPECT_THAT(requests(run), IsEmpty());
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// A refused request is shown in the viewer titled like the follower, and
// logged with its failure.
TEST_F(restoreTest, RefusedRequestIsShownInTheViewer) {
  const std::string refusal = "storage 'local-lvm' is not online";
  const consoleRun run =
      restoreFlow()
          .answers(withDirs({expectTitle("Enter ID", "ok 101"), expectTitle("Confirm", "yes"),
                             expectTitle("Backup storage (pve1)", "ok local"),
                             expectTitle("Select backup", "ok 1"),
                             expectTitle("Target storage", "ok local-lvm"),
                             expectTitle("Confirm", "yes"), expectTitle("Confirm", "ok 101"),
                             expectTitle("Restore ID 101", "ok")}))
          .sim({{"set", "status", "101", "stopped"},
                faultAdd({"fail", "255", "--stderr", refusal, "--", "pvesh", "create",
                          "/nodes/pve1/lxc"})})
          .run();
  ASSERT_THAT(summariesAfterMainMenu(run),
              ElementsAre(idBox, confirm, storageMenu("pve1"), backupMenu, containerTargetMenu,
                          confirm, typedBox, "textbox \"Restore ID 101\""))
      << run.report();
  const std::string volume = pickedVolume(run, "local");
  EXPECT_THAT(requests(run),
              ElementsAre(pvesh("create", "/nodes/pve1/lxc",
                                {"--vmid", "101", "--ostemplate", volume, "--restore", "1",
                                 "--storage", "local-lvm", "--force", "1"})));
  EXPECT_EQ(run.Dialogs[9].Textbox, "Request failed:\n" + refusal + "\n");
  EXPECT_THAT(run.ActionLog,
              ElementsAre(startEvent("pve1"),
                          "api: pvesh create /nodes/pve1/lxc --vmid 101 --ostemplate " + volume +
                              " --restore 1 --storage local-lvm --force 1 --output-format json",
                          "api failed: " + refusal, exitEvent));
  EXPECT_EQ(run.Stdout, "");
}

// A forced restore destroys the guest there now: after the yes/no the
// guest's ID is typed, and anything but that ID sends nothing.
struct typedCase {
  const char* Name;
  std::string Typed;  // the answer to the typed confirmation
  bool Sent;
  friend void PrintTo(const typedCase& c, std::ostream* os) { *os << c.Name; }
};

class typedConfirmationTest : public restoreTest, public testing::WithParamInterface<typedCase> {};

TEST_P(typedConfirmationTest, OnlyTheGuestsIDGoesOn) {
  const typedCase& c = GetParam();
  std::vector<std::string> answers = {expectTitle("Enter ID", "ok 203"),
                                      expectTitle("Confirm", "yes"),
                                      expectTitle("Backup storage (pve2)", "ok pbs"),
                                      expectTitle("Select backup", "ok 1"),
                                      expectTitle("Target storage", "ok local-lvm"),
                                      expectTitle("Confirm", "yes"),
                                      expectTitle("Confirm", c.Typed)};
  if (!c.Sent) answers.push_back(expectTitle("Not confirmed", "ok"));
  const consoleRun run = restoreFlow().answers(answers).run();
  std::vector<std::string> expected = {
      idBox, confirm, storageMenu("pve2"), backupMenu, containerTargetMenu, confirm, typedBox};
  if (!c.Sent) expected.push_back(box("Not confirmed"));
  ASSERT_THAT(summariesAfterMainMenu(run), ElementsAreArray(expected)) << run.report();
  const dialogCall& typed = run.Dialogs[8];
  EXPECT_EQ(typed.Text, "Type the ID of the guest (203) to confirm:");
  if (c.Sent) {
    EXPECT_EQ(requests(run).size(), 1u) << run.report();
    return;
  }
  EXPECT_EQ(run.Dialogs[9].Text, "Not confirmed: nothing was done.");
  EXPECT_THAT(requests(run), IsEmpty()) << run.report();
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

INSTANTIATE_TEST_SUITE_P(
    restore, typedConfirmationTest,
    testing::Values(typedCase{"Accepted", "ok 203", true}, typedCase{"Mistyped", "ok 230", false},
                    typedCase{"AnotherGuestsID", "ok 100", false}, typedCase{"Empty", "ok", false},
                    typedCase{"Cancelled", "cancel", false}, typedCase{"Escaped", "esc", false}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- a real node ------------------------------------------------------------------

// The platform as a real node runs it: task requests in the foreground.
const demoRun realNodeRestore =
    demoRun().unshuffled().instantTasks().input("\n").fromMainMenu("restore").expectingExit(0);

// Up to the archive: a new container 150 on pve1 from the newest backup on
// local, which is of container 101.
const std::vector<std::string> newContainerOnPve1 = {
    expectTitle("Enter ID", "ok 150"), expectTitle("Select node", "ok pve1"),
    expectTitle("Backup storage (pve1)", "ok local"), expectTitle("Select backup", "ok 1")};

// Without a storage the platform would put the container on local, which
// holds no container volumes: the console asks, offering only the storages
// that do.
TEST_F(restoreTest, AContainerRestoreAsksForAStorage) {
  std::vector<std::string> answers = newContainerOnPve1;
  answers.insert(answers.end(),
                 {expectTitle("Target storage", "ok tank"), expectTitle("Confirm", "yes")});
  const consoleRun run = realNodeRestore.answers(answers).run();
  ASSERT_THAT(summariesAfterMainMenu(run), ElementsAre(idBox, nodeMenu, storageMenu("pve1"),
                                                       backupMenu, containerTargetMenu, confirm))
      << run.report();
  const dialogCall& target = run.Dialogs[6];
  EXPECT_EQ(target.Text, "Storage for the restored container's root disk and mount points:");
  EXPECT_THAT(target.tags(), ElementsAre("local-lvm", "tank"));
  EXPECT_TRUE(
      called(run, pvesh("get", "/nodes/pve1/storage", {"--content", "rootdir", "--enabled", "1"})));

  const argv request = pvesh("create", "/nodes/pve1/lxc",
                             {"--vmid", "150", "--ostemplate", pickedVolume(run, "local"),
                              "--restore", "1", "--storage", "tank"});
  EXPECT_THAT(requests(run), ElementsAre(request));
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), apiEvent(request),
                                         taskEnded("pve1", "vzrestore", "150", "OK"), exitEvent));
  EXPECT_THAT(run.Stdout, EndsWith("\nTask finished: OK\nPress Enter to return to the menu..."));
}

TEST_F(restoreTest, AContainerRestoreWithoutAContainerStorageSendsNothing) {
  std::vector<std::string> answers = newContainerOnPve1;
  answers.push_back(expectTitle("No container storage", "ok"));
  const consoleRun run = realNodeRestore.answers(answers)
                             .sim({faultAdd({"reply", "[]", "--", "pvesh", "get",
                                             "/nodes/pve1/storage", "--content", "rootdir"})})
                             .run();
  ASSERT_THAT(summariesAfterMainMenu(run), ElementsAre(idBox, nodeMenu, storageMenu("pve1"),
                                                       backupMenu, box("No container storage")))
      << run.report();
  EXPECT_EQ(run.Dialogs[6].Text, "No enabled storage with content type 'rootdir' on node pve1.");
  EXPECT_THAT(requests(run), IsEmpty());
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

struct failedForcedCase {
  const char* Name;
  std::vector<argv> Sim;
  std::string ID;
  std::string Type;
  std::vector<std::string> Answers;  // from the backup storage to the last confirmation
  std::string ExitStatus;
  std::string Message;  // the "Restore failed" box; empty: none is shown
  std::string Event;    // what the action log adds; empty: nothing
  friend void PrintTo(const failedForcedCase& c, std::ostream* os) { *os << c.Name; }
};

class failedForcedRestoreTest : public restoreTest,
                                public testing::WithParamInterface<failedForcedCase> {};

// A forced restore removes the guest it replaces before it reads the
// archive: when it then fails, the operator is told what is left, and the
// log says it too.
TEST_P(failedForcedRestoreTest, AForcedRestoreThatFailsSaysTheOriginalIsGone) {
  const failedForcedCase& c = GetParam();
  std::vector<std::string> answers = {expectTitle("Enter ID", "ok " + c.ID),
                                      expectTitle("Confirm", "yes")};
  answers.insert(answers.end(), c.Answers.begin(), c.Answers.end());
  answers.push_back(expectTitle("Confirm", "yes"));
  answers.push_back(expectTitle("Confirm", "ok " + c.ID));
  if (!c.Message.empty()) answers.push_back(expectTitle("Restore failed", "ok"));
  const consoleRun run = realNodeRestore.answers(answers).sim(c.Sim).run();

  std::vector<std::string> shown = summariesAfterMainMenu(run);
  ASSERT_GE(shown.size(), 7u) << run.report();
  if (c.Message.empty()) {
    EXPECT_EQ(shown.back(), typedBox) << "no message after the follower\n" << run.report();
  } else {
    ASSERT_EQ(shown.back(), box("Restore failed")) << run.report();
    EXPECT_EQ(run.Dialogs[run.Dialogs.size() - 2].Text, c.Message);
  }
  std::vector<testing::Matcher<const std::string&>> log = {
      testing::Eq(startEvent("pve1")),
      testing::StartsWith("api: pvesh create /nodes/pve1/" + c.Type + " --vmid " + c.ID + " "),
      taskEnded("pve1", c.Type == "qemu" ? "qmrestore" : "vzrestore", c.ID, c.ExitStatus)};
  if (!c.Event.empty()) log.push_back(testing::Eq(c.Event));
  log.push_back(testing::Eq(exitEvent));
  EXPECT_THAT(run.ActionLog, ElementsAreArray(log)) << run.report();
  EXPECT_THAT(run.Stdout, testing::HasSubstr("\nTask finished: " + c.ExitStatus + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    restore, failedForcedRestoreTest,
    testing::Values(
        // VM 103 from its own backup, the third on local.
        failedForcedCase{
            "AVMIsLeftAsAnEmptyStub",
            {{"set", "fail", "qmrestore", "unable to read archive"}},
            "103",
            "qemu",
            {expectTitle("Backup storage (pve1)", "ok local"), expectTitle("Select backup", "ok 3"),
             expectTitle("Target storage", "ok local-lvm")},
            "unable to read archive",
            "The original guest 103 was removed before the restore failed; what is left on node "
            "pve1 is an empty VM 103 locked 'restore', whose old disks were freed. Check the task "
            "log, then unlock it and restore it again from a backup over ID 103.",
            "restore: original guest 103 on pve1 was removed before the restore failed; an empty "
            "configuration locked 'restore' is left"},
        // Container 101, stopped, from its own backup, the newest on local.
        failedForcedCase{
            "AContainerIsGone",
            {{"set", "status", "101", "stopped"},
             {"set", "fail", "vzrestore", "unable to read archive"}},
            "101",
            "lxc",
            {expectTitle("Backup storage (pve1)", "ok local"), expectTitle("Select backup", "ok 1"),
             expectTitle("Target storage", "ok local-lvm")},
            "unable to read archive",
            "The original guest 101 was removed before the restore failed; nothing of container "
            "101 is left on node pve1. Its backups are kept: check the task log, then restore it "
            "again from one.",
            "restore: original guest 101 on pve1 was removed before the restore failed; nothing "
            "is left of it"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- the guest a restore replaces ------------------------------------------------

struct replacedCase {
  const char* Name;
  std::vector<argv> Sim;
  std::string ID;
  std::vector<std::string> Answers;  // after the overwrite warning
  std::vector<std::string> Dialogs;  // after the overwrite warning, to the main menu's return
  std::string Text;                  // of the first of them
  std::vector<argv> Requests;
  friend void PrintTo(const replacedCase& c, std::ostream* os) { *os << c.Name; }
};

class restoreReplacedTest : public restoreTest, public testing::WithParamInterface<replacedCase> {};

// Before anything is chosen for it, a restore over an existing guest says
// what stands in its way: a running guest (which may be stopped here, after a
// question that opens on No), a lock, a node that is offline.
TEST_P(restoreReplacedTest, SaysWhatStandsInTheWayBeforeTheRestoreIsChosen) {
  const replacedCase& c = GetParam();
  std::vector<std::string> answers = {expectTitle("Enter ID", "ok " + c.ID),
                                      expectTitle("Confirm", "yes")};
  answers.insert(answers.end(), c.Answers.begin(), c.Answers.end());
  const consoleRun run = restoreFlow().answers(withDirs(answers)).sim(c.Sim).run();
  std::vector<std::string> shown = {idBox, confirm};
  shown.insert(shown.end(), c.Dialogs.begin(), c.Dialogs.end());
  ASSERT_EQ(summariesAfterMainMenu(run), shown) << run.report();
  const dialogCall& first = run.Dialogs[4];
  EXPECT_EQ(first.Text, c.Text);
  if (first.Kind == "yesno") {
    EXPECT_TRUE(first.DefaultNo);
  }
  EXPECT_EQ(requests(run), c.Requests) << run.report();
}

const std::string stopQuestion =
    " is running. It must be stopped before it can be restored over.\n\nStop it now? This "
    "immediately powers off the guest without shutting down the OS. Unsaved data may be lost.";

INSTANTIATE_TEST_SUITE_P(
    restore, restoreReplacedTest,
    testing::Values(
        replacedCase{"RunningContainerNotStopped",
                     {},
                     "101",
                     {expectTitle("Confirm", "no")},
                     {confirm},
                     "101 db01 [CT] on pve1" + stopQuestion,
                     {}},
        // Stopped on the spot, the VM is then restored over as usual.
        replacedCase{
            "RunningVMStopped",
            {},
            "100",
            {expectTitle("Confirm", "yes"), expectTitle("Stop VM 100", "ok"),
             expectTitle("Backup storage (pve1)", "ok local"), expectTitle("Select backup", "esc")},
            {confirm, textbox("Stop VM 100"), storageMenu("pve1"), backupMenu},
            "100 web01 [VM] on pve1" + stopQuestion,
            {pvesh("create", "/nodes/pve1/qemu/100/status/stop")}},
        replacedCase{"PausedVM",
                     {},
                     "200",
                     {expectTitle("Confirm", "no")},
                     {confirm},
                     "200 win-test [VM] on pve2" + stopQuestion,
                     {}},
        replacedCase{"LockedVM",
                     {},
                     "104",
                     {expectTitle("Guest locked", "ok")},
                     {box("Guest locked")},
                     "104 legacy-erp [VM] on pve1 is locked (backup). It cannot be restored over "
                     "while the lock is held; wait for its task to end, or unlock it in the guest "
                     "menu.",
                     {}},
        replacedCase{"OnAnOfflineNode",
                     {},
                     "300",
                     {expectTitle("Node offline", "ok")},
                     {box("Node offline")},
                     "300  [VM] on pve3 is on node pve3, which is offline. It cannot be restored "
                     "over until the node is back.",
                     {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Over an existing guest, the backups of other guests are marked in the
// picker, which otherwise keeps its order and labels.
TEST_F(restoreTest, BackupsOfOtherGuestsAreMarkedWhenAGuestIsReplaced) {
  const consoleRun run =
      restoreFlow()
          .answers({expectTitle("Enter ID", "ok 103"), expectTitle("Confirm", "yes"),
                    expectTitle("Backup storage (pve1)", "ok local"),
                    expectTitle("Select backup", "esc")})
          .run();
  ASSERT_EQ(summariesAfterMainMenu(run),
            (std::vector<std::string>{idBox, confirm, storageMenu("pve1"), backupMenu}))
      << run.report();
  const std::vector<std::string>& items = run.Dialogs[5].Items;
  ASSERT_EQ(items.size(), 10u) << run.report();
  const char* const owners[] = {"101", "100", "103", "100"};
  for (size_t i = 0; i < 4; ++i) {
    const std::string& label = items[2 * i + 1];
    SCOPED_TRACE(label);
    EXPECT_EQ(items[2 * i], std::to_string(i + 1));
    EXPECT_NE(label.find(std::string("-") + owners[i] + "-"), std::string::npos);
    const std::string mark = std::string(" - backup of ") + owners[i];
    const bool marked = label.size() > mark.size() &&
                        label.compare(label.size() - mark.size(), mark.size(), mark) == 0;
    EXPECT_EQ(marked, std::string(owners[i]) != "103");
  }
  EXPECT_EQ(items[9], "Enter an archive path manually...");
}

}  // namespace
}  // namespace tarnfold::flowkit

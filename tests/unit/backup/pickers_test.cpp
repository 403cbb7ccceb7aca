// The storage and archive pickers of the backup and restore flows,
// in-process: what they offer, in which order, and that only an offered
// entry is ever taken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "backup/archives.h"
#include "backup/storages.h"
#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testkit::cancel;
using testkit::cannedAnswer;
using testkit::cannedCommands;
using testkit::choose;
using testkit::consoleSession;
using testkit::scriptedDialogs;
using testkit::yes;

// The full command line the picker must run for backup storages on pve1. It is registered as a
// whole, so a changed order or an extra parameter would no longer match.
const std::vector<std::string> storageRead = {
    "pvesh",     "get", "/nodes/pve1/storage", "--content", "backup",
    "--enabled", "1",   "--output-format",     "json"};

// Identifiers the storage pattern refuses are left out; the rest come by
// name, whatever order the API answers in.
TEST(backupStoragePicker, SortsByNameAndSkipsBadNames) {
  consoleSession session;
  cannedCommands commands;
  // The names arrive unsorted, zeta before alpha. Refused are a leading underscore, a space inside
  // and a leading dash, while a dot and a dash later in the name are accepted. alpha.b-1 also
  // lacks "avail".
  commands.answer(storageRead, {R"([{"storage":"zeta","type":"nfs","avail":2147483648},)"
                                R"({"storage":"_hidden","type":"dir","avail":1},)"
                                R"({"storage":"alpha.b-1","type":"dir"},)"
                                R"({"storage":"with space","type":"dir","avail":1},)"
                                R"({"storage":"-x","type":"dir","avail":1}])",
                                {},
                                {}});
  scriptedDialogs dialogs({choose("alpha.b-1")});
  std::optional<std::string> p = pickBackupStorage("pve1");
  // Ends the test when nothing was picked, because reading an empty optional on the next line
  // would be undefined.
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "alpha.b-1");
  ASSERT_THAT(dialogs.summaries(), ElementsAre("menu \"Backup storage (pve1)\""));
  EXPECT_EQ(dialogs.shown()[0].text(), "Select a storage:");
  // Items alternate between the entry's name and its description. 2147483648 bytes divided by
  // 1073741824 gives 2.0 GiB, and a missing "avail" is shown as 0.0 GiB free.
  EXPECT_THAT(dialogs.shown()[0].items(),
              ElementsAre("alpha.b-1", "dir, 0.0 GiB free", "zeta", "nfs, 2.0 GiB free"));
}

TEST(backupStoragePicker, ExplainsWhyNothingCanBeChosen) {
  // Two ways to have nothing to offer: the read itself fails, or it succeeds and each name in it
  // is refused. The error box quotes the last part of the canned answer and not the exit status,
  // and the second case must not be reported as an error.
  struct {
    const char* Name;
    cannedAnswer Answer;
    std::string Title, Text;
  } cases[] = {
      {"ReadFails",
       {"", "exit status 2", "storage listing unavailable"},
       "Storage error",
       "Could not list backup storage on pve1:\nstorage listing unavailable"},
      {"OnlyBadNames",
       {R"([{"storage":"_hidden","type":"dir"}])", {}, {}},
       "No backup storage",
       "No enabled storage with content type 'backup' on node pve1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Session and commands are built anew for each case, so the answer registered for one case
    // cannot serve the next.
    consoleSession session;
    cannedCommands commands;
    commands.answer(storageRead, c.Answer);
    // The yes() closes the message box; no menu may follow it, as the single expected summary
    // shows.
    scriptedDialogs dialogs({yes()});
    EXPECT_FALSE(pickBackupStorage("pve1"));
    ASSERT_THAT(dialogs.summaries(), ElementsAre("msgbox \"" + c.Title + "\""));
    EXPECT_EQ(dialogs.shown()[0].text(), c.Text);
  }
}

// The container storage menu: the same rules over the storages that hold
// container volumes, with its own titles.
TEST(containerStoragePicker, OffersTheNodesContainerStoragesOrSaysWhyNone) {
  // Differs from the backup read in the node and in the content type, rootdir instead of backup.
  // Asking with the wrong type would not match the canned answer.
  const std::vector<std::string> read = {
      "pvesh",     "get", "/nodes/pve2/storage", "--content", "rootdir",
      "--enabled", "1",   "--output-format",     "json"};
  // Items also tells the kinds of case apart: if it is filled a menu is expected and "tank" is
  // chosen, if it is empty a message box is expected and nothing is picked. In the listed case
  // 3221225472 bytes are 3.0 GiB, and tank, which reports no free space, shows 0.0.
  struct {
    const char* Name;
    cannedAnswer Answer;
    std::string Summary, Text;
    std::vector<std::string> Items;
  } cases[] = {
      {"Listed",
       {R"([{"storage":"local-lvm","type":"lvmthin","avail":3221225472},)"
        R"({"storage":"_hidden","type":"dir"},{"storage":"tank","type":"zfspool"}])",
        {},
        {}},
       "menu \"Target storage\"",
       "Storage for the restored container's root disk and mount points:",
       {"local-lvm", "lvmthin, 3.0 GiB free", "tank", "zfspool, 0.0 GiB free"}},
      {"ReadFails",
       {"", "exit status 2", "storage listing unavailable"},
       "msgbox \"Storage error\"",
       "Could not list container storage on pve2:\nstorage listing unavailable",
       {}},
      {"NoneListed",
       {"[]", {}, {}},
       "msgbox \"No container storage\"",
       "No enabled storage with content type 'rootdir' on node pve2.",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    commands.answer(read, c.Answer);
    scriptedDialogs dialogs({c.Items.empty() ? yes() : choose("tank")});
    std::optional<std::string> picked = pickContainerStorage("pve2");
    // value_or turns "nothing picked" into an empty string, so one comparison serves both
    // outcomes.
    EXPECT_EQ(picked.value_or(""), c.Items.empty() ? "" : "tank");
    ASSERT_THAT(dialogs.summaries(), ElementsAre(c.Summary));
    EXPECT_EQ(dialogs.shown()[0].text(), c.Text);
    EXPECT_THAT(dialogs.shown()[0].items(), ElementsAreArray(c.Items));
  }
}

// The entries are deliberately not in time order: the second is the newest with 1714561200, then
// come the first, the third and the fourth. The last has no ctime and must sort behind all the
// others; the third has no size.
const std::string listing =
    R"([{"volid":"local:backup/vzdump-qemu-100-2024_05_01-10_00_00.vma.zst","size":2147483648,"ctime":1714557600},)"
    R"({"volid":"pbs:backup/vm/100/2024-05-01T10:00:00Z","size":1610612736,"ctime":1714561200},)"
    R"({"volid":"pbs:backup/ct/101/2024-05-01T10:00:00Z","ctime":1714550000},)"
    R"({"volid":"plainvolume","size":107374182,"ctime":1714500000},)"
    R"({"volid":"local:backup/vzdump-lxc-101-2024_04_30-10_00_00.tar.gz","size":5000000000}])";

// The expected menu before any manual entry. Sizes are in GiB with one decimal: 1610612736 bytes
// give 1.5, 107374182 give 0.1, 5000000000 give 4.7, and a missing size gives 0.0. A volume
// without a storage prefix is shown as it is.
const std::vector<std::string> listed = {
    "1", "pbs:backup/vm/100/2024-05-01T10:00:00Z  1.5 GiB",
    "2", "vzdump-qemu-100-2024_05_01-10_00_00.vma.zst  2.0 GiB",
    "3", "pbs:backup/ct/101/2024-05-01T10:00:00Z  0.0 GiB",
    "4", "plainvolume  0.1 GiB",
    "5", "vzdump-lxc-101-2024_04_30-10_00_00.tar.gz  4.7 GiB"};

// The storage is fixed to local, so the tests using this must call the picker with "local" as
// well.
std::vector<std::string> contentRead(const std::string& node) {
  return {"pvesh",     "get",    "/nodes/" + node + "/storage/local/content",
          "--content", "backup", "--output-format",
          "json"};
}

// Newest first, numbered from 1, with short names for file backups and whole
// IDs for backup-server volumes; the picked number stands for its full ID. A
// typed path is offered on the local node only.
TEST(backupPicker, ListsNewestFirstAndGivesBackTheWholeID) {
  // The session's own node is pve1, so the first pass is the local case and the second a remote
  // one, over the same listing.
  for (const std::string node : {"pve1", "pve2"}) {
    SCOPED_TRACE(node);
    consoleSession session("pve1");
    cannedCommands commands;
    commands.answer(contentRead(node), {listing, {}, {}});
    // Entry 5 is shown under its short file name, so the result proves that the number is led back
    // to the full volume ID and not to the label.
    scriptedDialogs dialogs({choose("5")});
    std::optional<std::string> a = pickBackup(node, "local", "");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, "local:backup/vzdump-lxc-101-2024_04_30-10_00_00.tar.gz");
    ASSERT_THAT(dialogs.summaries(), ElementsAre("menu \"Select backup\""));
    EXPECT_EQ(dialogs.shown()[0].text(), "Newest first:");
    std::vector<std::string> items = listed;
    // The manual entry comes after the numbered ones, as one more pair of tag and label. Only pve1
    // gets it: a path typed here is checked against the files of the machine the console runs on.
    if (node == "pve1") items.insert(items.end(), {"manual", "Enter an archive path manually..."});
    EXPECT_THAT(dialogs.shown()[0].items(), ElementsAreArray(items));
  }
}

// Only an offered number is an answer: anything else shows the menu again.
TEST(backupPicker, TakesOnlyAnOfferedNumber) {
  // With five entries, 0, 99 and -1 fall outside 1 to 5. "manual" is a real tag on the local node,
  // but the listing here is for pve2, where it is not offered and must be refused too.
  for (const char* answer : {"0", "99", "-1", "manual"}) {
    SCOPED_TRACE(answer);
    consoleSession session("pve1");
    cannedCommands commands;
    commands.answer(contentRead("pve2"), {listing, {}, {}});
    // The second answer is needed to leave: the refused one brings the menu up again, and the
    // cancel there ends the picker without a result.
    scriptedDialogs dialogs({choose(answer), cancel()});
    EXPECT_FALSE(pickBackup("pve2", "local", ""));
    EXPECT_THAT(dialogs.summaries(),
                ElementsAre("menu \"Select backup\"", "menu \"Select backup\""));
  }
}

// An empty or unreadable listing on the local node leads to a typed path,
// which must name an existing regular file; on another node it ends.
TEST(backupPicker, WithoutAListingTheLocalNodeAsksForAPath) {
  // One session serves all the cases, because the archive lies in its directory and the table
  // below holds that path.
  consoleSession session("pve1");
  const std::string archive = session.dir() + "/vzdump-qemu-100.vma.zst";
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // picker looks for it.
  std::ofstream(archive) << "archive";
  // The first yes() closes the message about the missing listing, and a second one closes "Archive
  // not found". The relative path names the existing file without its directory and is still
  // refused. A directory exists but is no regular file, so it is refused as well, and the cancel
  // after it leaves nothing picked.
  struct {
    const char* Name;
    std::string Node;
    cannedAnswer Listing;
    std::vector<testkit::scriptedAnswer> Answers;
    std::vector<std::string> Dialogs;
    std::string Picked;  // empty: none
  } cases[] = {
      {"EmptyLocal",
       "pve1",
       {"[]", {}, {}},
       {yes(), choose(archive)},
       {"msgbox \"No backups listed\"", "inputbox \"Backup archive\""},
       archive},
      {"UnreadableLocal",
       "pve1",
       {"", "exit status 2", "no such storage"},
       {yes(), choose(archive)},
       {"msgbox \"No backups listed\"", "inputbox \"Backup archive\""},
       archive},
      // A refused path is asked for again, and the mended one taken.
      {"RelativePath",
       "pve1",
       {"[]", {}, {}},
       {yes(), choose("vzdump-qemu-100.vma.zst"), yes(), choose(archive)},
       {"msgbox \"No backups listed\"", "inputbox \"Backup archive\"",
        "msgbox \"Archive not found\"", "inputbox \"Backup archive\""},
       archive},
      {"ADirectory",
       "pve1",
       {"[]", {}, {}},
       {yes(), choose(session.dir()), yes(), cancel()},
       {"msgbox \"No backups listed\"", "inputbox \"Backup archive\"",
        "msgbox \"Archive not found\"", "inputbox \"Backup archive\""},
       ""},
      {"EmptyElsewhere", "pve2", {"[]", {}, {}}, {yes()}, {"msgbox \"No backups\""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    cannedCommands commands;
    // Only the listing is canned. A typed path is looked up in the file system and needs no
    // command.
    commands.answer(contentRead(c.Node), c.Listing);
    scriptedDialogs dialogs(c.Answers);
    std::optional<std::string> a = pickBackup(c.Node, "local", "");
    EXPECT_EQ(dialogs.summaries(), c.Dialogs);
    EXPECT_EQ(a.value_or(""), c.Picked);
    // No dialog beyond the scripted ones may open. For pve2 this means that the message box is the
    // end and no path is asked for.
    EXPECT_EQ(dialogs.unscripted(), 0);
    EXPECT_THAT(commands.requests(), IsEmpty());
  }
}

}  // namespace
}  // namespace tarnfold

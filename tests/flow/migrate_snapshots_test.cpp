// Migration of one guest and the snapshot menu of one guest, driven through
// the test driver (`migrate ID`, `snapshot-menu ID`) against the demo cluster:
// pve1 and pve2 online, pve3 offline. The guests used here:
//   100 qemu web01 pve1, running; snapshots clean-install (one-line
//       description) and before-upgrade (three lines), then "current"
//   101 lxc db01 pve1, running; snapshot pre-update (no description)
//   103 qemu build-agent pve1, stopped; no snapshots, only "current"
//   9001 lxc alpine-ct-template pve2, template
// Every run turns the simulator's shuffling off and makes tasks end at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ContainsRegex;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::EndsWith;
using testing::IsEmpty;
using testing::StartsWith;

// Every run turns the simulator's shuffling off and makes tasks end at once.
// Task flows of the answer-at-once platform, pinned on purpose; the rows
// that stand for a real node switch the simulator back in their set-up.
const demoRun guestDemo = demoRun().answerAtOnce().unshuffled().instantTasks().expectingExit(0);

// Opens with a blank line because it is appended as a paragraph of its own. The migration
// confirmations below end with it, directly before what runsLine adds, so a note about the guest
// or its disks has to be placed in front of it.
const char* const localDisks = "\n\nLocal disks or devices may block migration.";
// VM 100's disk is on the node's own storage, so the platform's live
// migration copies it along.
const char* const copiedDisks100 =
    "\n\nIts local disks are copied to the target: "
    "local-lvm:vm-100-disk-0.";

// ---- migration ------------------------------------------------------------------------

class migrationTest : public consoleTest {};

// One confirmed migration from the question to the followed task. The rows name a guest that has a
// single possible target, since the test scripts one answer and expects one dialog.
struct migrationCase {
  const char* Name;
  std::string ID;
  // The question without the part that shows the command; the test appends runsLine(Request), so a
  // row states its request once and cannot disagree with itself.
  std::string Confirmation;
  // Compared in three places: the confirmation's text, the request sent and the action log. Its
  // third word must be the API path, which the test also takes the node's name from.
  argv Request;
  // Expected between "===" marks at the head of the followed output, so it names the guest by kind
  // and ID only.
  std::string Title;
  // The default lets rows that need no simulator set-up end after Title; the test passes the empty
  // list to sim() just the same.
  std::vector<argv> Sim = {};  // a real node's foreground mode for the rows that say so
};
// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// failures instead of a dump of the struct's bytes.
void PrintTo(const migrationCase& c, std::ostream* os) { *os << c.Name; }

// A real node: the task runs inside its request, long enough to be found in
// the node's task list and followed there.
const std::vector<argv> realNode = {{"set", "foreground", "on"}, {"set", "duration", "all", "3"}};

// The shared fixture supplies the console set-up and the second base supplies GetParam(); TEST_P
// needs both in one class.
class migrationRuleTest : public migrationTest,
                          public testing::WithParamInterface<migrationCase> {};

// With pve3 offline each guest has exactly one possible target, so no node
// menu comes up: the confirmation is the only dialog, it opens on No, and
// the task is followed on the terminal to its end.
TEST_P(migrationRuleTest, ConfirmedMigrationIsSentAndFollowed) {
  // A reference is enough here: GoogleTest keeps the parameter alive for the whole test.
  const migrationCase& c = GetParam();
  // The single line feed on standard input is the Enter that the closing "Press Enter" prompt
  // waits for. The row's simulator commands are added to guestDemo's own settings, so a realNode
  // row still runs unshuffled.
  const consoleRun run =
      guestDemo.answers({"yes"}).sim(c.Sim).input("\n").driver({"migrate", c.ID}).run();

  // An ASSERT rather than an EXPECT, because Dialogs[0] is read next and would be out of range if
  // no dialog had come up.
  ASSERT_THAT(run.dialogSummaries(), ElementsAre("yesno \"Confirm\"")) << run.report();
  // Compared whole, so a note too many fails as well: a stopped guest must not get the live
  // migration sentence.
  EXPECT_EQ(run.Dialogs[0].Text, c.Confirmation + runsLine(c.Request));
  EXPECT_TRUE(run.Dialogs[0].DefaultNo);
  // Exactly one request: sending it twice or to another path fails here even if the followed
  // output looks right.
  EXPECT_THAT(requests(run), ElementsAre(c.Request));
  // The order counts: the request is logged first, and its task's end follows once the task has
  // been watched to completion.
  EXPECT_THAT(run.ActionLog, ElementsAre(apiEvent(c.Request), someTaskEnded("OK")));

  // "/nodes/" takes up characters 0 to 6, so the name starts at 7: "/nodes/pve1/qemu/100/migrate"
  // gives "pve1". The length 4 fits node names of four characters only; a row with a longer name
  // would need another way to cut it.
  const std::string node = c.Request[2].substr(7, 4);  // "/nodes/pve1/..."
  // The two escape sequences clear the screen and move the cursor to the top left. StartsWith pins
  // that nothing is printed before them, and that the UPID names the node the request was
  // addressed to, which is the source and not the target.
  EXPECT_THAT(run.Stdout,
              StartsWith("\033[2J\033[H=== " + c.Title + " ===\nTask: UPID:" + node + ":"))
      << run.report();
  // [^\n]* keeps the match within the task's own line. Nothing is required directly before
  // "migrate:", so a longer task type that ends in it, such as qmigrate, matches too.
  EXPECT_THAT(run.Stdout, ContainsRegex("\nTask: UPID:[^\n]*migrate:" + c.ID + ":root@pam:\n"));
  // Only the beginning and the end are fixed; the task's own output between them is left open.
  EXPECT_THAT(run.Stdout, EndsWith("\nTask finished: OK\nPress Enter to return to the menu..."));
}

// The guest's kind and state decide the options: a running VM gets --online 1, a stopped one does
// not, a running container gets --restart 1, and the container template gets neither.
// --with-local-disks 1 goes with the rows whose text lists copied disks. The last argument turns
// Name into the test's suffix, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    migration, migrationRuleTest,
    testing::Values(
        migrationCase{"RunningVMGoesLive", "100",
                      std::string("Migrate 100 web01 [VM] on pve1 to node pve2?\n\nThe VM is "
                                  "running and will be live-migrated.") +
                          copiedDisks100 + localDisks,
                      pvesh("create", "/nodes/pve1/qemu/100/migrate",
                            {"--target", "pve2", "--online", "1", "--with-local-disks", "1"}),
                      "Migrate VM 100"},
        migrationCase{
            "RunningContainerIsRestarted", "101",
            std::string("Migrate 101 db01 [CT] on pve1 to node pve2?\n\nThe container "
                        "is running and will be restarted on the target (containers "
                        "cannot live-migrate).") +
                localDisks,
            pvesh("create", "/nodes/pve1/lxc/101/migrate", {"--target", "pve2", "--restart", "1"}),
            "Migrate container 101"},
        migrationCase{
            "StoppedVMHasNoRunningNote", "103",
            std::string("Migrate 103 build-agent [VM] on pve1 to node pve2?\n\nIts local disks "
                        "are copied to the target: local-lvm:vm-103-disk-0.") +
                localDisks,
            pvesh("create", "/nodes/pve1/qemu/103/migrate",
                  {"--target", "pve2", "--with-local-disks", "1"}),
            "Migrate VM 103"},
        migrationCase{
            "TemplateOnTheOtherNodeGoesToTheLocalOne", "9001",
            std::string("Migrate 9001 alpine-ct-template [CT] on pve2 to node pve1?") + localDisks,
            pvesh("create", "/nodes/pve2/lxc/9001/migrate", {"--target", "pve1"}),
            "Migrate container 9001"},
        migrationCase{"RealNodeRunningVMGoesLive", "100",
                      std::string("Migrate 100 web01 [VM] on pve1 to node pve2?\n\nThe VM is "
                                  "running and will be live-migrated.") +
                          copiedDisks100 + localDisks,
                      pvesh("create", "/nodes/pve1/qemu/100/migrate",
                            {"--target", "pve2", "--online", "1", "--with-local-disks", "1"}),
                      "Migrate VM 100", realNode},
        // The request runs on the guest's node, and the task is found there.
        migrationCase{
            "RealNodeContainerOnTheOtherNode", "201",
            std::string("Migrate 201 monitoring [CT] on pve2 to node pve1?\n\nThe container "
                        "is running and will be restarted on the target (containers "
                        "cannot live-migrate).") +
                localDisks,
            pvesh("create", "/nodes/pve2/lxc/201/migrate", {"--target", "pve1", "--restart", "1"}),
            "Migrate container 201", realNode}),
    [](const auto& info) { return std::string(info.param.Name); });

// Declining or escaping the confirmation sends and logs nothing, and leaves
// the terminal alone.
TEST_F(migrationTest, DecliningSendsNothing) {
  // The No button and the Escape key are different answers from a dialog, so both ways of refusing
  // are run.
  for (const char* answer : {"no", "esc"}) {
    // Adds the current answer to any failure message in this pass; without it the two passes would
    // look alike.
    SCOPED_TRACE(answer);
    // Standard input holds the same line feed as in the confirmed runs, so the missing output
    // checked below comes from the refusal and not from a lack of input.
    const consoleRun run = guestDemo.answers({answer}).input("\n").driver({"migrate", "100"}).run();
    EXPECT_THAT(run.dialogSummaries(), ElementsAre("yesno \"Confirm\""));
    EXPECT_THAT(requests(run), IsEmpty());
    EXPECT_THAT(run.ActionLog, IsEmpty());
    // Empty output also means that the screen was not cleared and no prompt was printed, both of
    // which belong to following a task.
    EXPECT_EQ(run.Stdout, "");
  }
}

// With a third node online the operator chooses among the other two; the
// guest's own node is never offered.
TEST_F(migrationTest, SeveralTargetsAreOfferedInAMenu) {
  // Switching pve3 on leaves VM 100 on pve1 with two candidates, pve2 and pve3, which is what
  // brings up the node menu. The first answer is tied to that menu's title; the plain "yes" goes
  // to the confirmation.
  const consoleRun run = guestDemo.answers({expectTitle("Select node", "ok pve3"), "yes"})
                             .sim({{"set", "node", "pve3", "online"}})
                             .input("\n")
                             .driver({"migrate", "100"})
                             .run();
  // The choice comes before the confirmation, because the confirmation's text and the request both
  // name the chosen target.
  ASSERT_THAT(run.dialogSummaries(), ElementsAre("menu \"Select node\"", "yesno \"Confirm\""))
      << run.report();
  EXPECT_EQ(run.Dialogs[0].Text, "Migrate 100 web01 [VM] on pve1 to:");
  // Items is a flat list of tag and label in turn, so these four strings are two entries. The
  // exact match is what shows that pve1, the guest's own node, is left out.
  EXPECT_THAT(run.Dialogs[0].Items, ElementsAre("pve2", "node", "pve3", "node"));
  // The start of the text is enough here: only the target differs from the rows that compare the
  // whole confirmation.
  EXPECT_THAT(run.Dialogs[1].Text, StartsWith("Migrate 100 web01 [VM] on pve1 to node pve3?"));
  // The choice ends up in --target alone. The path stays on pve1, because the request is addressed
  // to the node where the guest is now.
  EXPECT_THAT(requests(run),
              ElementsAre(pvesh("create", "/nodes/pve1/qemu/100/migrate",
                                {"--target", "pve3", "--online", "1", "--with-local-disks", "1"})));
}

// A migration that stops before any question. Sim creates the obstacle, and Title and Text are
// those of the one message box expected.
struct noTargetCase {
  const char* Name;
  std::string ID;
  std::vector<argv> Sim;
  std::string Title;
  std::string Text;
};
void PrintTo(const noTargetCase& c, std::ostream* os) { *os << c.Name; }

class migrationNoTargetTest : public migrationTest,
                              public testing::WithParamInterface<noTargetCase> {};

TEST_P(migrationNoTargetTest, ExplainsAndSendsNothing) {
  const noTargetCase& c = GetParam();
  // No answer is scripted, as the message box asks nothing. guestDemo's expected exit status of 0
  // applies here too: having no target is a result to explain, not a failure of the run.
  const consoleRun run = guestDemo.sim(c.Sim).input("\n").driver({"migrate", c.ID}).run();
  // The message box must be the only dialog; a node menu or a confirmation before it would mean
  // the obstacle was found too late.
  ASSERT_THAT(run.dialogSummaries(), ElementsAre("msgbox \"" + c.Title + "\"")) << run.report();
  EXPECT_EQ(run.Dialogs[0].Text, c.Text);
  EXPECT_THAT(requests(run), IsEmpty());
  EXPECT_THAT(run.ActionLog, IsEmpty());
  // Nothing was followed, so the terminal was neither cleared nor written to.
  EXPECT_EQ(run.Stdout, "");
}

// The title tells the reasons apart. "No nodes" means no other node is online: with pve3 offline
// from the start, switching pve2 off leaves guest 100 nowhere to go. "Cannot migrate" means a node
// is there but the guest may not move to it: pve1 is online for 202, and pve3 for 103, yet a host
// device or the storage tank rules them out. "Error" is a node list that could not be read, with
// the command's own error text below it.
INSTANTIATE_TEST_SUITE_P(
    migration, migrationNoTargetTest,
    testing::Values(noTargetCase{"OtherNodesOffline",
                                 "100",
                                 {{"set", "node", "pve2", "offline"}},
                                 "No nodes",
                                 "No suitable nodes were found."},
                    // The only online node is the guest's own.
                    noTargetCase{"OnlyTheGuestsNodeOnline",
                                 "9001",
                                 {{"set", "node", "pve1", "offline"}},
                                 "No nodes",
                                 "No suitable nodes were found."},
                    // Host devices tie the VM to its node: said before any question,
                    // on a real node.
                    noTargetCase{"PassedThroughPCIDevice", "202", realNode, "Cannot migrate",
                                 "202 gpu-worker [VM] on pve2 cannot be migrated: it uses local "
                                 "resources of pve2 (hostpci0), such as PCI or USB devices "
                                 "passed through from the host, which cannot move to another "
                                 "node."},
                    noTargetCase{"TheOnlyOnlineTargetLacksAStorage",
                                 "103",
                                 {{"set", "foreground", "on"},
                                  {"set", "node", "pve3", "online"},
                                  {"set", "node", "pve2", "offline"},
                                  {"set", "config", "103", "scsi1", "tank:vm-103-disk-1,size=64G"}},
                                 "Cannot migrate",
                                 "103 build-agent [VM] on pve1 cannot be migrated to any online "
                                 "node:\npve3: storage tank is not available there"},
                    noTargetCase{
                        "NodeListUnreadable",
                        "100",
                        {faultAdd({"fail", "255", "--stderr", "500 Can't connect to cluster", "--",
                                   "pvesh", "get", "/nodes"})},
                        "Error",
                        "Could not list nodes:\n500 Can't connect to cluster"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A real node: a target the platform does not allow (it lacks a storage of
// the VM's disks) is not offered but named, and the VM goes to the other
// one with its local disks.
TEST_F(migrationTest, OnlyTheAllowedTargetIsOfferedAndTheOtherIsNamed) {
  // Both pve2 and pve3 are online, yet the second disk on tank rules pve3 out. One candidate
  // remains, so no node menu is expected and the only scripted answer is the confirmation's.
  const consoleRun run =
      guestDemo.answers({expectTitle("Confirm", "yes")})
          .sim({{"set", "foreground", "on"},
                {"set", "node", "pve3", "online"},
                {"set", "config", "103", "scsi1", "tank:vm-103-disk-1,size=64G"}})
          .input("\n")
          .driver({"migrate", "103"})
          .run();
  // Had pve3 still been counted as a target, a "Select node" menu would come first and this would
  // fail.
  ASSERT_THAT(run.dialogSummaries(), ElementsAre("yesno \"Confirm\"")) << run.report();
  // Fixes the order of the paragraphs: the question, the copied disks, the node left out with its
  // reason, the general warning and last the command. The disk added on tank is in the list of
  // copied disks too, beside the one on local-lvm.
  EXPECT_EQ(run.Dialogs[0].Text,
            std::string("Migrate 103 build-agent [VM] on pve1 to node pve2?\n\nIts local disks "
                        "are copied to the target: local-lvm:vm-103-disk-0, "
                        "tank:vm-103-disk-1.\n\nNot offered: pve3: storage tank is not "
                        "available there.") +
                localDisks +
                runsLine(pvesh("create", "/nodes/pve1/qemu/103/migrate",
                               {"--target", "pve2", "--with-local-disks", "1"})));
  // Without --online, as VM 103 is stopped. The same words are expected inside the confirmation's
  // text above.
  const argv request = pvesh("create", "/nodes/pve1/qemu/103/migrate",
                             {"--target", "pve2", "--with-local-disks", "1"});
  EXPECT_THAT(requests(run), ElementsAre(request));
  EXPECT_THAT(run.ActionLog, ElementsAre(apiEvent(request), someTaskEnded("OK")));
  EXPECT_THAT(run.Stdout, EndsWith("\nTask finished: OK\nPress Enter to return to the menu..."));
}

// A refused request is shown under the migration title; nothing is followed.
TEST_F(migrationTest, RefusedRequestIsShownUnderTheTitle) {
  // The fault names only the command, the verb and the path, yet the request it has to catch also
  // carries --target and --restart. Reads go through untouched, so the guest and its target are
  // still found and only the sending fails.
  const consoleRun run =
      guestDemo.answers({"yes", expectTitle("Migrate container 101", "ok")})
          .sim({faultAdd({"fail", "255", "--stderr", "CT 101 is locked (snapshot)", "--", "pvesh",
                          "create", "/nodes/pve1/lxc/101/migrate"})})
          .input("\n")
          .driver({"migrate", "101"})
          .run();
  // The second dialog takes the place of the followed task: a refused request has no task to
  // watch.
  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre("yesno \"Confirm\"", "textbox \"Migrate container 101\""))
      << run.report();
  // The command's error output is shown as it came, below a fixed first line and closed with a
  // line feed.
  EXPECT_EQ(run.Dialogs[1].Textbox, "Request failed:\nCT 101 is locked (snapshot)\n");
  const argv request =
      pvesh("create", "/nodes/pve1/lxc/101/migrate", {"--target", "pve2", "--restart", "1"});
  // The attempt is logged although it failed, followed by the reason. There is no entry for a
  // task's end, because no task was started.
  EXPECT_THAT(run.ActionLog,
              ElementsAre(apiEvent(request), "api failed: CT 101 is locked (snapshot)"));
  EXPECT_EQ(run.Stdout, "");
}

// A task that fails on its node ends the followed output with its exit status.
TEST_F(migrationTest, FailedTaskEndsWithItsExitStatus) {
  // The fault is set on the task type qmigrate and not on a command, so the request itself is
  // accepted and the failure shows only in the task's final status. The run is still expected to
  // exit with 0.
  const consoleRun run = guestDemo.answers({"yes"})
                             .sim({{"set", "fail", "qmigrate", "migration aborted"}})
                             .input("\n")
                             .driver({"migrate", "103"})
                             .run();
  // The status stands where a successful task has "OK", and the prompt still follows, so the
  // operator can read the reason before the menu covers it.
  EXPECT_THAT(run.Stdout,
              EndsWith("\nTask finished: migration aborted\nPress Enter to return to the menu..."))
      << run.report();
}

// ---- snapshots ------------------------------------------------------------------------

class snapshotTest : public consoleTest {};

// Tag and label in turn, as whiptail takes them. The tags are what the scripted answers choose by,
// as in "ok rollback", and the order is compared as well.
const std::vector<std::string> snapshotMenuItems = {"list",     "List snapshots",
                                                    "create",   "Create snapshot",
                                                    "rollback", "Roll back to a snapshot",
                                                    "delete",   "Delete snapshot",
                                                    "back",     "Back"};

// The menu comes back after every entry until "back" or a cancel.
TEST_F(snapshotTest, MenuReturnsAfterEachEntryUntilBack) {
  // The Back entry and the Cancel button must both end the menu; the expected dialogs are the same
  // for either.
  for (const char* leave : {"ok back", "cancel"}) {
    SCOPED_TRACE(leave);
    // Five answers for five dialogs: the menu, the listing's viewer, the menu, the snapshot picker
    // that is escaped, and the menu that is left. Escaping the picker must return to this menu and
    // not leave it.
    const consoleRun run = guestDemo.answers({"ok list", "ok", "ok rollback", "esc", leave})
                               .driver({"snapshot-menu", "101"})
                               .run();
    ASSERT_THAT(run.dialogSummaries(),
                ElementsAre("menu \"101 db01 [CT] on pve1 snapshots\"",
                            "textbox \"101 db01 [CT] on pve1 snapshots\"",
                            "menu \"101 db01 [CT] on pve1 snapshots\"", "menu \"Select snapshot\"",
                            "menu \"101 db01 [CT] on pve1 snapshots\""))
        << run.report();
    EXPECT_EQ(run.Dialogs[0].Text, "Choose an action:");
    EXPECT_THAT(run.Dialogs[0].Items, ElementsAreArray(snapshotMenuItems));
    // The listing and the picker both read the snapshot list from the platform; requests() stays
    // empty because reading changes nothing.
    EXPECT_THAT(requests(run), IsEmpty());
  }
}

// The demo guest's list as the API gives it: a description of three lines
// on one line, "current" listed with "-" for its missing time.
TEST_F(snapshotTest, ListingOfTheDemoGuest) {
  // Two answers for three dialogs: closing the viewer brings the menu back, and the run ends there
  // without a scripted answer.
  const consoleRun run =
      guestDemo.answers({"ok list", "ok"}).driver({"snapshot-menu", "100"}).run();
  ASSERT_THAT(run.dialogSummaries(), ElementsAre("menu \"100 web01 [VM] on pve1 snapshots\"",
                                                 "textbox \"100 web01 [VM] on pve1 snapshots\"",
                                                 "menu \"100 web01 [VM] on pve1 snapshots\""))
      << run.report();
  // Only the shape of the time is checked, as the demo guest's snapshots have no times fixed in
  // this test.
  const std::string date = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}";
  // MatchesRegex must match the whole text, so an extra line or a missing one fails. The name
  // column is 24 characters and a space, and the time column 16 characters and two spaces:
  // "clean-install" has 13 characters and is followed by 12 spaces.
  EXPECT_THAT(run.Dialogs[1].Textbox,
              testing::MatchesRegex("NAME                     CREATED           DESCRIPTION\n"
                                    "clean-install            " +
                                    date +
                                    "  Fresh Debian 12 installation\n"
                                    "before-upgrade           " +
                                    date +
                                    "  Before the PHP 8.2 upgrade Checked: nginx, "
                                    "php-fpm, cron jobs Roll back if the shop breaks\n"
                                    "current                  -                 You are here!\n"));
}

// A list written out to pin every column rule: names cut at 24 characters
// (counted as characters), times in the host's zone to the minute with the
// fraction dropped, "-" for none, zero or negative, and only line feeds
// replaced in descriptions.
const std::string oddList =
    R"([{"name":"a-name-of-exactly-thirty-chrs","snaptime":1714557659.6,"description":"two\nlines\tand a tab"},)"
    R"({"name":"x","snaptime":0,"description":""},)"
    R"({"name":"v1.2","snaptime":-5,"description":"dotted"},)"
    R"({"name":"été-2024","snaptime":1714600800,"description":"accented"},)"
    R"({"name":"late","snaptime":1714557600},)"
    R"({"name":"current","description":"You are here!"}])";

// Set-up that makes the platform answer a read of the path with the given JSON. It returns a list
// of commands, although it holds only one, so it can be passed to sim() or used as a row's Sim as
// it is.
std::vector<argv> replyList(const std::string& path, const std::string& list) {
  return {faultAdd({"reply", list, "--", "pvesh", "get", path})};
}

TEST_F(snapshotTest, ListingColumns) {
  // In a POSIX TZ string the sign is reversed, so "IST-5:30" is five and a half hours ahead of
  // UTC. The half hour shows a zone that is ignored or applied the wrong way round. 1714557600 is
  // 10:00 UTC and becomes 15:30; 1714600800 is 22:00 UTC and becomes 03:30 on the next day.
  const consoleRun run = guestDemo.answers({"ok list", "ok"})
                             .sim(replyList("/nodes/pve1/qemu/103/snapshot", oddList))
                             .env("TZ", "IST-5:30")
                             .driver({"snapshot-menu", "103"})
                             .run();
  // Stops here if the viewer did not come up, because its text is read by index next.
  ASSERT_EQ(run.Dialogs.size(), 3u) << run.report();
  // Rows go by time and not in the order of the reply: -5, then 0, then the real times, with
  // "current" last although it has no time. 1714557659.6 is 59.6 seconds past the minute and still
  // shows 15:30, where rounding would give 15:31. "été-2024" has 8 characters but 10 bytes in
  // UTF-8; padding by bytes would shift its time two columns to the left. An empty description
  // leaves the two separating spaces at the end of the line.
  EXPECT_EQ(run.Dialogs[1].Textbox,
            "NAME                     CREATED           DESCRIPTION\n"
            "v1.2                     -                 dotted\n"
            "x                        -                 \n"
            "late                     2024-05-01 15:30  \n"
            "a-name-of-exactly-thirty 2024-05-01 15:30  two lines\tand a tab\n"
            "été-2024                 2024-05-02 03:30  accented\n"
            "current                  -                 You are here!\n");
}

// The same unreadable list met in two ways: from the listing, which shows the error in the viewer,
// and from the picker, which shows a message box.
struct unreadableCase {
  const char* Name;
  std::vector<std::string> Answers;
  std::vector<std::string> Dialogs;
  std::string Shown;  // the viewer's or the message box's text
};
void PrintTo(const unreadableCase& c, std::ostream* os) { *os << c.Name; }

class snapshotUnreadableTest : public snapshotTest,
                               public testing::WithParamInterface<unreadableCase> {};

TEST_P(snapshotUnreadableTest, ExplainsAndSendsNothing) {
  const unreadableCase& c = GetParam();
  // Only the read of the snapshot list fails. The guest itself is still found, so the menu comes
  // up with its usual title.
  const consoleRun run =
      guestDemo.answers(c.Answers)
          .sim({faultAdd({"fail", "2", "--stderr",
                          "Configuration file 'qemu-server/100.conf' does "
                          "not exist",
                          "--", "pvesh", "get", "/nodes/pve1/qemu/100/snapshot"})})
          .driver({"snapshot-menu", "100"})
          .run();
  // The complete list is compared first, which also guarantees that the second dialog read below
  // exists.
  ASSERT_EQ(run.dialogSummaries(), c.Dialogs) << run.report();
  const dialogCall& shown = run.Dialogs[1];
  // A text box is given a file, so its content is kept in Textbox and Text holds only the path; a
  // message box carries its words in Text.
  EXPECT_EQ(shown.Kind == "textbox" ? shown.Textbox : shown.Text, c.Shown);
  EXPECT_THAT(requests(run), IsEmpty());
  EXPECT_THAT(run.ActionLog, IsEmpty());
}

// The viewer shows the error alone and ends it with a line feed. The message box puts "Could not
// list snapshots:" in front and has no final line feed. In both rows the last dialog is the menu
// again.
INSTANTIATE_TEST_SUITE_P(
    snapshot, snapshotUnreadableTest,
    testing::Values(unreadableCase{"Listing",
                                   {"ok list", "ok"},
                                   {"menu \"100 web01 [VM] on pve1 snapshots\"",
                                    "textbox \"100 web01 [VM] on pve1 snapshots\"",
                                    "menu \"100 web01 [VM] on pve1 snapshots\""},
                                   "Configuration file 'qemu-server/100.conf' does not exist\n"},
                    unreadableCase{
                        "Picker",
                        {"ok delete", "ok"},
                        {"menu \"100 web01 [VM] on pve1 snapshots\"", "msgbox \"Error\"",
                         "menu \"100 web01 [VM] on pve1 snapshots\""},
                        "Could not list snapshots:\nConfiguration file 'qemu-server/100.conf' "
                        "does not exist"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Only real snapshots with names fit for an API path are offered, whole and
// with their descriptions on one line.
TEST_F(snapshotTest, PickerOffersOnlyNamesFitForARequest) {
  // Uses the same reply as the column test, so names that the listing shows can be compared with
  // those the picker accepts.
  const consoleRun run = guestDemo.answers({"ok rollback", expectTitle("Select snapshot", "esc")})
                             .sim(replyList("/nodes/pve1/qemu/103/snapshot", oddList))
                             .driver({"snapshot-menu", "103"})
                             .run();
  ASSERT_EQ(run.Dialogs.size(), 3u) << run.report();
  EXPECT_EQ(run.Dialogs[1].Text, "Snapshot to roll back to:");
  // Of the six entries only two remain. "x" is a single character, "v1.2" has a dot, "été-2024"
  // has accented letters and "current" is not a snapshot. The long name is whole here although the
  // listing cuts it at 24 characters, because the tag is what a request would use. The order is
  // again by time.
  EXPECT_THAT(run.Dialogs[1].Items,
              ElementsAre("late", "(no description)", "a-name-of-exactly-thirty-chrs",
                          "two lines\tand a tab"));
  EXPECT_THAT(requests(run), IsEmpty());
}

// A guest whose snapshot list leaves nothing to pick from, whether it is empty of real snapshots
// or holds only names that are not offered.
struct noSnapshotsCase {
  const char* Name;
  std::string ID;
  std::vector<argv> Sim;
};
void PrintTo(const noSnapshotsCase& c, std::ostream* os) { *os << c.Name; }

class snapshotNoneTest : public snapshotTest,
                         public testing::WithParamInterface<noSnapshotsCase> {};

TEST_P(snapshotNoneTest, RollbackAndDeleteSayThereAreNone) {
  const noSnapshotsCase& c = GetParam();
  // Rollback and delete are tried in one run, since either must stop before its picker and come
  // back to the menu.
  const consoleRun run = guestDemo.answers({"ok rollback", "ok", "ok delete", "ok"})
                             .sim(c.Sim)
                             .driver({"snapshot-menu", c.ID})
                             .run();
  // Written out for guest 103 and not built from the row's ID, so a row with another guest would
  // need its own title here.
  const std::string menuTitle = "menu \"103 build-agent [VM] on pve1 snapshots\"";
  // The message replaces the picker: a "Select snapshot" menu without entries must not come up.
  ASSERT_THAT(run.dialogSummaries(), ElementsAre(menuTitle, "msgbox \"No snapshots\"", menuTitle,
                                                 "msgbox \"No snapshots\"", menuTitle))
      << run.report();
  EXPECT_EQ(run.Dialogs[1].Text, "This guest has no snapshots.");
  EXPECT_THAT(requests(run), IsEmpty());
}

// The second row's reply has four entries, "x", "v1.2", "a b" and "current". None can be offered,
// so the operator gets the same message as for a guest that has only "current".
INSTANTIATE_TEST_SUITE_P(snapshot, snapshotNoneTest,
                         testing::Values(noSnapshotsCase{"OnlyCurrent", "103", {}},
                                         noSnapshotsCase{
                                             "OnlyUnfitNames", "103",
                                             replyList("/nodes/pve1/qemu/103/snapshot",
                                                       R"([{"name":"x"},{"name":"v1.2"},)"
                                                       R"({"name":"a b"},{"name":"current"}])")}),
                         [](const auto& info) { return std::string(info.param.Name); });

// One snapshot request from the menu entry to the viewer with its result. Choose holds exactly the
// answers given before the confirmation, since its length is used to find that dialog.
struct requestCase {
  const char* Name;
  std::string ID;
  std::vector<std::string> Choose;  // the menu entry and the name dialog or picker
  std::string Confirmation;
  // True for rollback and delete, which lose something for good, so that a hasty Enter refuses;
  // false for create.
  bool DefaultNo;
  argv Request;
  std::string Title;
  // The task's final status, "OK" or the platform's reason. The log and the viewer must both
  // report it.
  std::string Result;
  std::vector<argv> Sim = {};
};
void PrintTo(const requestCase& c, std::ostream* os) { *os << c.Name; }

class snapshotRequestTest : public snapshotTest, public testing::WithParamInterface<requestCase> {};

TEST_P(snapshotRequestTest, ConfirmedRequestRunsAndShowsItsResult) {
  const requestCase& c = GetParam();
  // A copy, because the row is const and the answers common to the rows are added to it.
  std::vector<std::string> answers = c.Choose;
  answers.push_back("yes");
  // A rollback asks for the guest's ID typed after the yes/no.
  const bool typed = c.Request[2].ends_with("/rollback");
  // The box that asks for the ID has the same title as the yes/no before it; the order of the
  // answers is what tells the two apart.
  if (typed) answers.push_back(expectTitle("Confirm", "ok " + c.ID));
  // The viewer is closed and the menu left explicitly, so there is one answer for each dialog and
  // the counts below work out.
  answers.insert(answers.end(), {expectTitle(c.Title, "ok"), "ok back"});
  const consoleRun run =
      guestDemo.answers(answers).sim(c.Sim).driver({"snapshot-menu", c.ID}).run();

  // Creating takes five dialogs: two from Choose, the confirmation, the viewer and the menu again.
  // A rollback takes six, with the typed ID. An extra question, such as the offer to start a
  // stopped VM, would be noticed here.
  ASSERT_EQ(run.Dialogs.size(), answers.size()) << run.report();
  // The confirmation comes right after the answers in Choose, so their number is its index: 2 for
  // the rows below.
  const dialogCall& confirm = run.Dialogs[c.Choose.size()];
  EXPECT_EQ(confirm.Kind, "yesno");
  EXPECT_EQ(confirm.Text, c.Confirmation + runsLine(c.Request));
  EXPECT_EQ(confirm.DefaultNo, c.DefaultNo);
  EXPECT_THAT(requests(run), ElementsAre(c.Request));
  // One request and one end, also where the platform refuses the name: that refusal is logged as
  // the task's result.
  EXPECT_THAT(run.ActionLog, ElementsAre(apiEvent(c.Request), someTaskEnded(c.Result)));
  // Counted from the end, because a rollback has one dialog more before it: index 3 when creating
  // and 4 when rolling back.
  const dialogCall& viewer = run.Dialogs[answers.size() - 2];
  // Only the end is compared; the task's own output above it is left open.
  EXPECT_THAT(viewer.Textbox, EndsWith("\n\nResult: " + c.Result + "\n"));
  EXPECT_EQ(run.Dialogs.back().Kind, "menu");
}

// ID, name, kind and node as the confirmations and menu titles write them. The web01 rows and the
// rollback test below build their texts from it.
const std::string web01 = "100 web01 [VM] on pve1";

// Both rollback rows stop VM 100 first. Left running on a real node, it would add a sentence to
// the confirmation and an offer to start it afterwards, which the test after this one covers. The
// rows with a name already in use differ only in the real node's set-up, and must show the
// operator the same result.
INSTANTIATE_TEST_SUITE_P(
    snapshot, snapshotRequestTest,
    testing::Values(
        requestCase{"Create",
                    "100",
                    {"ok create", expectTitle("Snapshot name", "ok nightly-1")},
                    "Create snapshot 'nightly-1' for " + web01 +
                        "?\n\nSnapshots are not a substitute for backups and may consume storage.",
                    false,
                    pvesh("create", "/nodes/pve1/qemu/100/snapshot", {"--snapname", "nightly-1"}),
                    "Create snapshot nightly-1",
                    "OK"},
        // The platform, not the console, refuses a name already in use.
        requestCase{
            "CreateUnderAUsedName",
            "100",
            {"ok create", expectTitle("Snapshot name", "ok clean-install")},
            "Create snapshot 'clean-install' for " + web01 +
                "?\n\nSnapshots are not a substitute for backups and may consume storage.",
            false,
            pvesh("create", "/nodes/pve1/qemu/100/snapshot", {"--snapname", "clean-install"}),
            "Create snapshot clean-install",
            "snapshot name 'clean-install' already used"},
        // A stopped guest: nothing is stopped by the rollback.
        requestCase{"Rollback",
                    "100",
                    {"ok rollback", expectTitle("Select snapshot", "ok clean-install")},
                    "Roll " + web01 +
                        " back to snapshot 'clean-install'?\n\nThe current state and any newer "
                        "snapshots will be lost.",
                    true,
                    pvesh("create", "/nodes/pve1/qemu/100/snapshot/clean-install/rollback"),
                    "Rollback to clean-install",
                    "OK",
                    {{"set", "status", "100", "stopped"}}},
        requestCase{"DeleteFromAContainer",
                    "101",
                    {"ok delete", expectTitle("Select snapshot", "ok pre-update")},
                    "Permanently delete snapshot 'pre-update' from 101 db01 [CT] on "
                    "pve1?\n\nThis cannot be undone.",
                    true,
                    pvesh("delete", "/nodes/pve1/lxc/101/snapshot/pre-update"),
                    "Delete snapshot pre-update",
                    "OK"},
        // On a real node the used name is found inside the task, whose status
        // says so; the request itself succeeds.
        requestCase{
            "RealNodeCreateUnderAUsedName",
            "100",
            {"ok create", expectTitle("Snapshot name", "ok clean-install")},
            "Create snapshot 'clean-install' for " + web01 +
                "?\n\nSnapshots are not a substitute for backups and may consume storage.",
            false,
            pvesh("create", "/nodes/pve1/qemu/100/snapshot", {"--snapname", "clean-install"}),
            "Create snapshot clean-install",
            "snapshot name 'clean-install' already used",
            realNode},
        requestCase{"RealNodeRollback",
                    "100",
                    {"ok rollback", expectTitle("Select snapshot", "ok clean-install")},
                    "Roll " + web01 +
                        " back to snapshot 'clean-install'?\n\nThe current state and any newer "
                        "snapshots will be lost.",
                    true,
                    pvesh("create", "/nodes/pve1/qemu/100/snapshot/clean-install/rollback"),
                    "Rollback to clean-install",
                    "OK",
                    {{"set", "foreground", "on"},
                     {"set", "duration", "all", "3"},
                     {"set", "status", "100", "stopped"}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// On a real node, a rollback of the running VM 100 to a snapshot without
// saved memory stops it: the confirmation says so, and the result offers to
// start it again, which on Yes is the guest's start request.
TEST_F(snapshotTest, RollbackOfARunningVMSaysItStopsAndOffersTheStart) {
  // The elements are turned into std::string, so the comparisons with "yes" below compare the text
  // and not two pointers.
  for (const std::string offer : {"yes", "no"}) {
    SCOPED_TRACE(offer);
    // Three answers go to dialogs titled "Confirm": the yes/no for the rollback, the box for the
    // typed ID and the offer to start the VM. Only their order separates them, so a question added
    // or dropped shifts the answers after it.
    std::vector<std::string> answers = {"ok rollback",
                                        expectTitle("Select snapshot", "ok clean-install"),
                                        expectTitle("Confirm", "yes"),
                                        expectTitle("Confirm", "ok 100"),
                                        expectTitle("Rollback to clean-install", "ok"),
                                        expectTitle("Confirm", offer)};
    // Accepting the offer starts a second task, whose viewer has to be closed before the menu
    // returns.
    if (offer == "yes") answers.push_back(expectTitle("Start VM 100", "ok"));
    answers.push_back("ok back");
    const consoleRun run =
        guestDemo.answers(answers).sim(realNode).driver({"snapshot-menu", "100"}).run();

    // Lists kinds as well as titles, which is what tells the three "Confirm" dialogs apart.
    std::vector<std::string> dialogs = {"menu \"100 web01 [VM] on pve1 snapshots\"",
                                        "menu \"Select snapshot\"",
                                        confirm,
                                        "inputbox \"Confirm\"",
                                        "textbox \"Rollback to clean-install\"",
                                        confirm};
    if (offer == "yes") dialogs.push_back("textbox \"Start VM 100\"");
    dialogs.push_back("menu \"100 web01 [VM] on pve1 snapshots\"");
    // Compared whole and with ASSERT, so that indexes 2, 5 and, after a yes, 6 are known to be the
    // dialogs meant below.
    ASSERT_EQ(run.dialogSummaries(), dialogs) << run.report();
    // The note about stopping stands between the usual warning and the command. Everything before
    // it is the same as for a stopped guest.
    EXPECT_EQ(
        run.Dialogs[2].Text,
        "Roll " + web01 +
            " back to snapshot 'clean-install'?\n\nThe current state and any newer "
            "snapshots will be lost.\n\nVM 100 is running; this snapshot has no saved "
            "memory, so the VM will be stopped." +
            runsLine(pvesh("create", "/nodes/pve1/qemu/100/snapshot/clean-install/rollback")));
    EXPECT_TRUE(run.Dialogs[2].DefaultNo);
    // The offer shows its own command, as the rollback did, because it leads to a separate
    // request.
    EXPECT_EQ(run.Dialogs[5].Text,
              "The rollback left VM 100 stopped. Start 100 web01 [VM] on pve1 again?" +
                  runsLine(pvesh("create", "/nodes/pve1/qemu/100/status/start")));
    // Opens on Yes, unlike the rollback's question: starting the VM only restores the state it was
    // in before.
    EXPECT_FALSE(run.Dialogs[5].DefaultNo);
    const argv rollback = pvesh("create", "/nodes/pve1/qemu/100/snapshot/clean-install/rollback");
    const argv start = pvesh("create", "/nodes/pve1/qemu/100/status/start");
    if (offer == "yes") {
      // The start must come after the rollback. Sent earlier it would meet a VM that is still
      // running.
      EXPECT_THAT(requests(run), ElementsAre(rollback, start));
      EXPECT_THAT(run.Dialogs[6].Textbox, EndsWith("\n\nResult: OK\n"));
      // The entries alternate, which shows that the rollback's task had ended before the start was
      // requested.
      EXPECT_THAT(run.ActionLog, ElementsAre(apiEvent(rollback), someTaskEnded("OK"),
                                             apiEvent(start), someTaskEnded("OK")));
    } else {
      // Declining leaves the VM stopped: the rollback is the only request, and no start is sent
      // unasked.
      EXPECT_THAT(requests(run), ElementsAre(rollback));
    }
  }
}

// A dialogue that is given up at some point. Dialogs leaves out the closing menu, which the test
// adds itself.
struct nothingSentCase {
  const char* Name;
  std::vector<std::string> Answers;  // after which the menu is escaped
  std::vector<std::string> Dialogs;
};
void PrintTo(const nothingSentCase& c, std::ostream* os) { *os << c.Name; }

class snapshotNothingSentTest : public snapshotTest,
                                public testing::WithParamInterface<nothingSentCase> {};

TEST_P(snapshotNothingSentTest, BackInTheMenu) {
  const nothingSentCase& c = GetParam();
  // The answers stop short of leaving the menu, so the run ends at the menu that has come back.
  const consoleRun run = guestDemo.answers(c.Answers).driver({"snapshot-menu", "100"}).run();
  std::vector<std::string> dialogs = c.Dialogs;
  // Common to the rows: wherever the operator gives up, the snapshot menu must return, and the run
  // must not end at the abandoned dialog.
  dialogs.push_back("menu \"100 web01 [VM] on pve1 snapshots\"");
  // Nothing is read by index afterwards, so an EXPECT is enough and the checks for requests and
  // log entries still run.
  EXPECT_EQ(run.dialogSummaries(), dialogs) << run.report();
  EXPECT_THAT(requests(run), IsEmpty());
  EXPECT_THAT(run.ActionLog, IsEmpty());
}

// First dialog of each row below, in the form dialogSummaries() gives: the kind, then the title in
// quotes.
const std::string menu100 = "menu \"100 web01 [VM] on pve1 snapshots\"";

// "1nightly" is refused for its leading digit, while "nightly-1" is accepted in the rows above;
// the name is then asked for again, and cancelling that returns to the menu. For the typed
// confirmation, 101 instead of 100 and an escape count the same: both lead to "Not confirmed" even
// though the yes/no was answered with yes. "current" appears in the listing but not in the picker,
// which is why it serves as the answer that was not offered.
INSTANTIATE_TEST_SUITE_P(
    snapshot, snapshotNothingSentTest,
    testing::Values(
        nothingSentCase{"CreateDeclined",
                        {"ok create", "ok nightly", "no"},
                        {menu100, "inputbox \"Snapshot name\"", "yesno \"Confirm\""}},
        nothingSentCase{"CreateNameInvalid",
                        {"ok create", "ok 1nightly", "ok", "cancel"},
                        {menu100, "inputbox \"Snapshot name\"", "msgbox \"Invalid snapshot name\"",
                         "inputbox \"Snapshot name\""}},
        nothingSentCase{"RollbackDeclined",
                        {"ok rollback", "ok before-upgrade", "no"},
                        {menu100, "menu \"Select snapshot\"", "yesno \"Confirm\""}},
        nothingSentCase{"RollbackMistyped",
                        {"ok rollback", "ok before-upgrade", "yes",
                         expectTitle("Confirm", "ok 101"), expectTitle("Not confirmed", "ok")},
                        {menu100, "menu \"Select snapshot\"", "yesno \"Confirm\"",
                         "inputbox \"Confirm\"", "msgbox \"Not confirmed\""}},
        nothingSentCase{
            "RollbackTypedEscaped",
            {"ok rollback", "ok before-upgrade", "yes", "esc", expectTitle("Not confirmed", "ok")},
            {menu100, "menu \"Select snapshot\"", "yesno \"Confirm\"", "inputbox \"Confirm\"",
             "msgbox \"Not confirmed\""}},
        nothingSentCase{"DeleteEscaped",
                        {"ok delete", "ok clean-install", "esc"},
                        {menu100, "menu \"Select snapshot\"", "yesno \"Confirm\""}},
        // An answer the picker did not offer never reaches a path:
        // the picker is shown again (and then escaped).
        nothingSentCase{"DeleteOfANameNotOffered",
                        {"ok delete", "ok current"},
                        {menu100, "menu \"Select snapshot\"", "menu \"Select snapshot\""}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tarnfold::flowkit

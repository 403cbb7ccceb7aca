// The snapshot menu of one guest, in-process: the picker offers only names
// fit for a request, each request is confirmed with its own text and
// default, and nothing is sent or logged without a Yes.
#include "guests/snapshots.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;
using testkit::cancel;
using testkit::cannedCommands;
using testkit::cannedTask;
using testkit::choose;
using testkit::consoleSession;
using testkit::no;
using testkit::onTerminal;
using testkit::scriptedAnswer;
using testkit::scriptedDialogs;
using testkit::startedTask;
using testkit::yes;

// web01Stopped is the same guest as web01 and differs only in its status, which appears in no
// title or confirmation text, so menu100 and web01Text below fit both. The plain rollback case
// needs the stopped one: snapshotsOf100 says nothing about whether the guest runs, and a running
// guest would add a sentence to the confirmation.
const guest web01{100, "web01", "running", "pve1", "qemu", "prod", false};
const guest web01Stopped{100, "web01", "stopped", "pve1", "qemu", "prod", false};
const guest db01{101, "db01", "running", "pve1", "lxc", "prod", false};

// A dialog's summary is its kind followed by its title in quotes. The menu comes back after every
// action, so this text both opens and closes most of the expected sequences.
const std::string menu100 = "menu \"100 web01 [VM] on pve1 snapshots\"";

// Names a request may carry, and names it may not: too short, with a dot,
// the live state.
const std::string snapshotsOf100 =
    R"([{"name":"clean-install","snaptime":1714557600,"description":"fresh"},)"
    R"({"name":"x","snaptime":0,"description":""},)"
    R"({"name":"v1.2","snaptime":-5,"description":"dotted"},)"
    R"({"name":"before-upgrade","snaptime":1714557659.6,"description":"two\nlines"},)"
    R"({"name":"late","snaptime":1714557600},)"
    R"({"name":"current","description":"You are here!"}])";

// Both listings are in place before a test body runs. A test that needs another list registers its
// own reply for the same path, and that later one is expected to count.
struct snapshotMenuTest : testing::Test {
  consoleSession Session;
  cannedCommands Commands;
  snapshotMenuTest() {
    Commands.read("/nodes/pve1/qemu/100/snapshot", snapshotsOf100);
    Commands.read("/nodes/pve1/lxc/101/snapshot",
                  R"([{"name":"pre-update","snaptime":1714557600},{"name":"current"}])");
  }
};

TEST_F(snapshotMenuTest, ThePickerOffersOnlyNamesFitForARequest) {
  // One answer is used up per dialog: "rollback" in the menu, a cancel in the picker, and a cancel
  // in the menu that the picker falls back to. Three answers therefore give three summaries.
  scriptedDialogs dialogs({choose("rollback"), cancel(), cancel()});
  snapshotMenu(web01);
  ASSERT_THAT(dialogs.summaries(), ElementsAre(menu100, "menu \"Select snapshot\"", menu100));
  EXPECT_THAT(dialogs.shown()[0].tags(),
              ElementsAre("list", "create", "rollback", "delete", "back"));
  EXPECT_EQ(dialogs.shown()[1].text(), "Snapshot to roll back to:");
  // Items are a flat run of name and description pairs, ordered by time. "late" stands after
  // "before-upgrade" in the listing but is offered before it, because 1714557600 is less than
  // 1714557659.6. A missing description gets a placeholder, and a line feed becomes a space so
  // that an item stays on one line.
  EXPECT_THAT(dialogs.shown()[1].items(),
              ElementsAre("clean-install", "fresh", "late", "(no description)", "before-upgrade",
                          "two lines"));
  // Reading the list does not count as a request: the picker was filled from a read, yet this
  // stays empty.
  EXPECT_THAT(Commands.requests(), IsEmpty());
}

TEST_F(snapshotMenuTest, WithoutAnyFitNameRollbackAndDeleteSayThereAreNone) {
  // Every entry here fails for a reason of its own: too short, a dot, a space, and the live state.
  // The list is not empty, but nothing in it can be offered.
  Commands.read("/nodes/pve1/qemu/100/snapshot",
                R"([{"name":"x"},{"name":"v1.2"},{"name":"a b"},{"name":"current"}])");
  // Each message box takes a yes() to close and leads back to the menu, so the two attempts use
  // four answers and the last cancel leaves the menu.
  scriptedDialogs dialogs({choose("rollback"), yes(), choose("delete"), yes(), cancel()});
  snapshotMenu(web01);
  EXPECT_THAT(dialogs.summaries(), ElementsAre(menu100, "msgbox \"No snapshots\"", menu100,
                                               "msgbox \"No snapshots\"", menu100));
  EXPECT_EQ(dialogs.shown()[1].text(), "This guest has no snapshots.");
  EXPECT_THAT(Commands.requests(), IsEmpty());
}

// One row describes the whole way from a menu entry to one request: what is answered, what the
// confirmation must say, what must be sent, and how the result view is titled.
struct requestCase {
  const char* Name;
  guest Guest;
  std::vector<scriptedAnswer> Choose;  // the menu entry and the name dialog or picker
  std::string Confirmation;
  bool DefaultNo;
  // The arguments after "pvesh", without the output format, which the test adds itself when it
  // builds the expected command line.
  std::vector<std::string> Request;
  std::string Title;
  // Goes into the task ID that the canned reply returns. It differs by guest type as well as by
  // action, "qm" for a VM and "vz" for a container.
  std::string TaskType;
  std::vector<scriptedAnswer> Typed = {};  // after the confirmation, where it asks more
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// requestCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const requestCase& c, std::ostream* os) { *os << c.Name; }

// WithParamInterface adds the parameter to an existing fixture, so these cases start with the same
// canned listings as the plain tests above.
struct snapshotRequest : snapshotMenuTest, testing::WithParamInterface<requestCase> {};

TEST_P(snapshotRequest, ConfirmedRunsAndShowsItsResult) {
  const requestCase& c = GetParam();
  // For the Create row this gives "UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:qmsnapshot:100:root@pam:".
  // The same string ties three things together: the reply to the request, the ended task, and the
  // line expected in the action log.
  const std::string upid = "UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:" + c.TaskType + ":" +
                           std::to_string(c.Guest.ID) + ":root@pam:";
  Commands.task(c.Request, startedTask(upid));
  Commands.endedTask(upid, "OK", {"TASK OK"});
  // The order of the answers must follow the order of the dialogs: menu entry and name, Yes to the
  // confirmation, whatever has to be typed after it, a yes() that closes the result view, and a
  // cancel that leaves the menu. The Rollback row gives "rollback", "clean-install", Yes, "100",
  // Yes, cancel.
  std::vector<scriptedAnswer> answers = c.Choose;
  answers.push_back(yes());
  answers.insert(answers.end(), c.Typed.begin(), c.Typed.end());
  answers.insert(answers.end(), {yes(), cancel()});
  scriptedDialogs dialogs(answers);
  onTerminal([&] { snapshotMenu(c.Guest); });

  // The three extra dialogs are the confirmation, the result view and the menu shown again. Create
  // has 2 + 0 + 3 = 5 and Rollback 2 + 1 + 3 = 6. The check must be an ASSERT, since the lines
  // below index into the list.
  ASSERT_EQ(dialogs.shown().size(), c.Choose.size() + c.Typed.size() + 3);
  const testkit::shownDialog& confirm = dialogs.shown()[c.Choose.size()];
  EXPECT_EQ(confirm.kind(), "--yesno");
  EXPECT_EQ(confirm.text(), c.Confirmation);
  EXPECT_EQ(confirm.defaultNo(), c.DefaultNo);
  // The view comes right after the confirmation and the typed answers. For Rollback that is index
  // 2 + 1 + 1 = 4, for the other two rows index 3.
  const testkit::shownDialog& view = dialogs.shown()[c.Choose.size() + c.Typed.size() + 1];
  EXPECT_EQ(view.summary(), "textbox \"" + c.Title + "\"");
  EXPECT_THAT(view.Textbox, EndsWith("\n\nResult: OK\n"));
  // The command that is sent carries "--output-format json", while the "Runs:" line of the
  // confirmation leaves it out. The delete row expects "pvesh delete
  // /nodes/pve1/lxc/101/snapshot/pre-update --output-format json".
  std::string sent = "pvesh";
  for (const std::string& a : c.Request) sent += " " + a;
  sent += " --output-format json";
  EXPECT_THAT(Commands.requests(), ElementsAre(sent));
  // ElementsAre makes the log exact: one line for the request, then one for the end of its task,
  // in that order and with nothing else around them.
  EXPECT_THAT(Session.actionLog(), ElementsAre("api: " + sent, "task: " + upid + " ended: OK"));
  EXPECT_THAT(Commands.unmatched(), IsEmpty());
}

const std::string web01Text = "100 web01 [VM] on pve1";

// Creating a snapshot loses nothing and defaults to Yes, while rollback and delete default to No.
// Only rollback also asks for the guest's ID, hence its extra typed answer. The lambda turns the
// row's name into the test's suffix, which GoogleTest requires to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    cases, snapshotRequest,
    testing::Values(
        requestCase{"Create",
                    web01,
                    {choose("create"), choose("nightly-1")},
                    "Create snapshot 'nightly-1' for " + web01Text +
                        "?\n\nSnapshots are not a substitute for backups and may consume storage."
                        "\n\nRuns: pvesh create /nodes/pve1/qemu/100/snapshot --snapname nightly-1",
                    false,
                    {"create", "/nodes/pve1/qemu/100/snapshot", "--snapname", "nightly-1"},
                    "Create snapshot nightly-1",
                    "qmsnapshot"},
        requestCase{"Rollback",
                    web01Stopped,
                    {choose("rollback"), choose("clean-install")},
                    "Roll " + web01Text +
                        " back to snapshot 'clean-install'?\n\nThe current state and any newer "
                        "snapshots will be lost.\n\nRuns: pvesh create "
                        "/nodes/pve1/qemu/100/snapshot/clean-install/rollback",
                    true,
                    {"create", "/nodes/pve1/qemu/100/snapshot/clean-install/rollback"},
                    "Rollback to clean-install",
                    "qmrollback",
                    {choose("100")}},
        requestCase{"DeleteFromAContainer",
                    db01,
                    {choose("delete"), choose("pre-update")},
                    "Permanently delete snapshot 'pre-update' from 101 db01 [CT] on "
                    "pve1?\n\nThis cannot be undone.\n\nRuns: pvesh delete "
                    "/nodes/pve1/lxc/101/snapshot/pre-update",
                    true,
                    {"delete", "/nodes/pve1/lxc/101/snapshot/pre-update"},
                    "Delete snapshot pre-update",
                    "vzdelsnapshot"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A rollback to a snapshot without saved memory stops a running guest and
// leaves it stopped: the confirmation says so, and once the rollback has
// ended well and the guest reads stopped, a start is offered and sent on Yes.
TEST(snapshotRollbackOfARunningGuest, SaysItStopsAndOffersTheStart) {
  // The expected confirmation is put together from parts: this base text, the sentence about
  // stopping where it applies, and the "Runs:" line that the check below appends for every row.
  const std::string roll100 =
      "Roll 100 web01 [VM] on pve1 back to snapshot 'plain'?\n\nThe current state and any newer "
      "snapshots will be lost.";
  const std::string stopsVM =
      "\n\nVM 100 is running; this snapshot has no saved memory, so the VM will be stopped.";
  const std::string offer100 =
      "The rollback left VM 100 stopped. Start 100 web01 [VM] on pve1 again?";
  // Rows are filled by position, so a new field has to be added to each of them. StatusAfter and
  // Started also decide which replies are registered, not just what is compared.
  struct {
    const char* Name;
    guest Guest;
    std::string Snapshots;  // the snapshot list
    std::string Snapshot;   // the one chosen
    std::string RollbackStatus;
    std::string StatusAfter;  // of status/current; empty: not read
    // Answers for what follows the rollback's view. Two yes() accept the start and close its view,
    // a single no() declines it, and an empty list means that the menu comes back at once.
    std::vector<scriptedAnswer> AfterView;
    std::string Confirmation;
    std::vector<std::string> Dialogs;  // after the confirmation and the rollback's view
    // Whether a start request must go out after the rollback. If true, replies for it are
    // registered and it is expected as the second request.
    bool Started;
  } cases[] = {
      {"RunningVMStartedAgain",
       web01,
       R"([{"name":"plain","vmstate":0},{"name":"current","running":1}])",
       "plain",
       "OK",
       "stopped",
       {yes(), yes()},
       roll100 + stopsVM,
       {"yesno \"Confirm\"", "textbox \"Start VM 100\""},
       true},
      {"RunningVMLeftStopped",
       web01,
       R"([{"name":"plain"},{"name":"current","running":1}])",
       "plain",
       "OK",
       "stopped",
       {no()},
       roll100 + stopsVM,
       {"yesno \"Confirm\""},
       false},
      {"RunningContainer",
       db01,
       R"([{"name":"plain"},{"name":"current","running":1}])",
       "plain",
       "OK",
       "stopped",
       {no()},
       "Roll 101 db01 [CT] on pve1 back to snapshot 'plain'?\n\nThe current state and any newer "
       "snapshots will be lost.\n\nContainer 101 is running; this snapshot has no saved memory, "
       "so the container will be stopped.",
       {"yesno \"Confirm\""},
       false},
      // With the memory saved, the platform resumes the guest from it.
      {"SnapshotWithMemory",
       web01,
       R"([{"name":"plain","vmstate":1},{"name":"current","running":1}])",
       "plain",
       "OK",
       "",
       {},
       roll100,
       {},
       false},
      // The list, read just now, knows better than the record of the pick.
      {"StoppedSincePicked",
       web01,
       R"([{"name":"plain","vmstate":0},{"name":"current","running":0}])",
       "plain",
       "OK",
       "",
       {},
       roll100,
       {},
       false},
      {"RollbackFailed",
       web01,
       R"([{"name":"plain"},{"name":"current","running":1}])",
       "plain",
       "unable to rollback to snapshot",
       "",
       {},
       roll100 + stopsVM,
       {},
       false},
      // Nothing to offer for a guest that runs after all.
      {"StillRunning",
       web01,
       R"([{"name":"plain"},{"name":"current","running":1}])",
       "plain",
       "OK",
       "running",
       {},
       roll100 + stopsVM,
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both are made anew for each row, so that neither replies nor recorded requests carry over
    // from the row before.
    consoleSession session;
    cannedCommands commands;
    const guest& g = c.Guest;
    // Task types are prefixed by guest type: a rollback of db01 becomes "vzrollback" and one of
    // web01 "qmrollback".
    const std::string type = g.Type == "lxc" ? "vz" : "qm";
    commands.read(g.path("/snapshot"), c.Snapshots);
    const std::string upid = "UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:" + type +
                             "rollback:" + std::to_string(g.ID) + ":root@pam:";
    // The path takes the row's snapshot name, but the expectations further down spell out "plain".
    // A row with another name would need those changed too.
    commands.task({"create", g.path("/snapshot/" + c.Snapshot + "/rollback")}, startedTask(upid));
    commands.endedTask(upid, c.RollbackStatus, {"TASK OK"});
    // Only rows where the rollback should lead to a look at the guest's state get a reply for it.
    // With saved memory, a guest already stopped or a failed rollback, no such read is expected.
    if (!c.StatusAfter.empty())
      commands.read(g.path("/status/current"), R"({"status":")" + c.StatusAfter + R"("})");
    // The start is a task of its own, so it gets an ID different from the rollback's and its end
    // can be answered separately.
    const std::string startUPID = "UPID:pve1:0000A1B3:0001C3D4:65B0C0DF:" + type +
                                  "start:" + std::to_string(g.ID) + ":root@pam:";
    if (c.Started) {
      commands.task({"create", g.path("/status/start")}, startedTask(startUPID));
      commands.endedTask(startUPID, "OK", {"TASK OK"});
    }
    // The rollback's yes, the guest's ID typed, the rollback's view.
    std::vector<scriptedAnswer> answers = {choose("rollback"), choose(c.Snapshot), yes(),
                                           choose(std::to_string(g.ID)), yes()};
    // For RunningVMStartedAgain this makes 5 + 2 + 1 = 8 answers, one for each of the 5 + 2 + 1
    // dialogs expected below.
    answers.insert(answers.end(), c.AfterView.begin(), c.AfterView.end());
    answers.push_back(cancel());
    scriptedDialogs dialogs(answers);
    onTerminal([&] { snapshotMenu(g); });

    const std::string menu = "menu \"" + g.shortText() + " snapshots\"";
    // These five dialogs are the same in every row, even for a failed rollback, whose view is
    // still shown. Rows differ only in what comes between that view and the menu.
    std::vector<std::string> expected = {menu, "menu \"Select snapshot\"", "yesno \"Confirm\"",
                                         "inputbox \"Confirm\"", "textbox \"Rollback to plain\""};
    expected.insert(expected.end(), c.Dialogs.begin(), c.Dialogs.end());
    expected.push_back(menu);
    // The whole sequence has to match before the fixed indexes 2 and 5 are used. A failed ASSERT
    // leaves the test function, so the rows after it are not run.
    ASSERT_EQ(dialogs.summaries(), expected);
    EXPECT_EQ(dialogs.shown()[2].text(),
              c.Confirmation + "\n\nRuns: pvesh create " + g.path("/snapshot/plain/rollback"));
    EXPECT_TRUE(dialogs.shown()[2].defaultNo());
    // Dialogs is filled exactly in the rows that expect the offer to start the guest, which is
    // then the sixth dialog, right after the rollback's view.
    if (!c.Dialogs.empty()) {
      EXPECT_EQ(dialogs.shown()[5].text(),
                (g.ID == 100 ? offer100
                             : "The rollback left container 101 stopped. Start 101 db01 [CT] on "
                               "pve1 again?") +
                    "\n\nRuns: pvesh create " + g.path("/status/start"));
      // Unlike the rollback, the start has Yes as its default.
      EXPECT_FALSE(dialogs.shown()[5].defaultNo());
    }
    // The comparison covers the whole list, so a start sent without a Yes, or a rollback sent
    // twice, fails the row. The reads of the list and of the status do not appear here.
    std::vector<std::string> sent = {"pvesh create " + g.path("/snapshot/plain/rollback") +
                                     " --output-format json"};
    if (c.Started)
      sent.push_back("pvesh create " + g.path("/status/start") + " --output-format json");
    EXPECT_EQ(commands.requests(), sent);
    EXPECT_THAT(commands.unmatched(), IsEmpty());
  }
}

// Answers stops short of the final cancel and Dialogs short of the final menu, because both are
// the same for every row and the test appends them.
struct nothingSentCase {
  const char* Name;
  std::vector<scriptedAnswer> Answers;
  std::vector<std::string> Dialogs;  // before the menu shown again
};

void PrintTo(const nothingSentCase& c, std::ostream* os) { *os << c.Name; }

struct snapshotNothingSent : snapshotMenuTest, testing::WithParamInterface<nothingSentCase> {};

TEST_P(snapshotNothingSent, BackInTheMenu) {
  const nothingSentCase& c = GetParam();
  // GetParam returns a const reference, so the answers are copied before the closing cancel is
  // added.
  std::vector<scriptedAnswer> answers = c.Answers;
  answers.push_back(cancel());
  scriptedDialogs dialogs(answers);
  snapshotMenu(web01);
  std::vector<std::string> expected = c.Dialogs;
  expected.push_back(menu100);
  EXPECT_EQ(dialogs.summaries(), expected);
  EXPECT_THAT(Commands.requests(), IsEmpty());
  EXPECT_THAT(Session.actionLog(), IsEmpty());
  EXPECT_EQ(dialogs.unscripted(), 0);
}

// In CreateNameInvalid the answers run: "create" in the menu, "1nightly" in the name dialog, yes()
// to close the message, cancel in the name dialog shown again, and the appended cancel for the
// menu, five for five dialogs. The ID typed for a rollback is compared exactly, so neither "10"
// nor "100 " with its trailing space passes for "100", and cancelling counts as not confirmed.
INSTANTIATE_TEST_SUITE_P(
    cases, snapshotNothingSent,
    testing::Values(
        nothingSentCase{"CreateDeclined",
                        {choose("create"), choose("nightly"), no()},
                        {menu100, "inputbox \"Snapshot name\"", "yesno \"Confirm\""}},
        nothingSentCase{"CreateNameCancelled",
                        {choose("create"), cancel()},
                        {menu100, "inputbox \"Snapshot name\""}},
        nothingSentCase{"CreateNameInvalid",
                        {choose("create"), choose("1nightly"), yes(), cancel()},
                        {menu100, "inputbox \"Snapshot name\"", "msgbox \"Invalid snapshot name\"",
                         "inputbox \"Snapshot name\""}},
        nothingSentCase{"RollbackDeclined",
                        {choose("rollback"), choose("before-upgrade"), no()},
                        {menu100, "menu \"Select snapshot\"", "yesno \"Confirm\""}},
        // A rollback discards the guest's state for good: only its ID typed
        // whole goes on.
        nothingSentCase{"RollbackMistyped",
                        {choose("rollback"), choose("before-upgrade"), yes(), choose("10"), yes()},
                        {menu100, "menu \"Select snapshot\"", "yesno \"Confirm\"",
                         "inputbox \"Confirm\"", "msgbox \"Not confirmed\""}},
        nothingSentCase{
            "RollbackTypedWithASpace",
            {choose("rollback"), choose("before-upgrade"), yes(), choose("100 "), yes()},
            {menu100, "menu \"Select snapshot\"", "yesno \"Confirm\"", "inputbox \"Confirm\"",
             "msgbox \"Not confirmed\""}},
        nothingSentCase{"RollbackTypedCancelled",
                        {choose("rollback"), choose("before-upgrade"), yes(), cancel(), yes()},
                        {menu100, "menu \"Select snapshot\"", "yesno \"Confirm\"",
                         "inputbox \"Confirm\"", "msgbox \"Not confirmed\""}},
        nothingSentCase{"DeleteDeclined",
                        {choose("delete"), choose("clean-install"), no()},
                        {menu100, "menu \"Select snapshot\"", "yesno \"Confirm\""}},
        // An answer the picker did not offer never reaches a path: the picker
        // is shown again (and then cancelled).
        nothingSentCase{"DeleteOfANameNotOffered",
                        {choose("delete"), choose("current"), cancel()},
                        {menu100, "menu \"Select snapshot\"", "menu \"Select snapshot\""}},
        nothingSentCase{"DeleteOfAnUnfitName",
                        {choose("delete"), choose("v1.2"), cancel()},
                        {menu100, "menu \"Select snapshot\"", "menu \"Select snapshot\""}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A listing that cannot be read is explained, and nothing is sent.
TEST(snapshotPicker, AFailedReadIsExplained) {
  consoleSession session;
  cannedCommands commands;
  commands.readFails("/nodes/pve1/qemu/100/snapshot", "exit status 2", "permission denied");
  scriptedDialogs dialogs({yes()});
  // The picker is called directly, without the menu around it. Its empty result tells the caller
  // that there is no name to go on with, and the single yes() closes the error box.
  EXPECT_FALSE(pickSnapshot(web01, "delete"));
  ASSERT_THAT(dialogs.summaries(), ElementsAre("msgbox \"Error\""));
  // The text shown is the command's own error output. The exit status given to readFails does not
  // appear in it.
  EXPECT_EQ(dialogs.shown()[0].text(), "Could not list snapshots:\npermission denied");
}

// Every column rule: names cut at 24 characters (counted as characters),
// times in the host's zone to the minute with the fraction dropped, "-" for
// none, zero or negative, only line feeds replaced in descriptions, and
// "current" listed too.
TEST(snapshotListing, KeepsEveryEntryInItsColumns) {
  consoleSession session;
  cannedCommands commands;
  // Entries are expected by time, oldest first, with -5 and 0 ahead of real dates. "current" has
  // no time at all and still comes last, not next to the zero.
  commands.read(
      "/nodes/pve1/qemu/100/snapshot",
      R"([{"name":"a-name-of-exactly-thirty-chrs","snaptime":1714557659.6,"description":"two\nlines\tand a tab"},)"
      R"({"name":"x","snaptime":0,"description":""},)"
      R"({"name":"v1.2","snaptime":-5,"description":"dotted"},)"
      R"({"name":"été-2024","snaptime":1714600800,"description":"accented"},)"
      R"({"name":"late","snaptime":1714557600},)"
      R"({"name":"current","description":"You are here!"}])");
  const char* old = std::getenv("TZ");
  // The value is copied because setenv may invalidate the string getenv returned. After that the
  // old pointer serves only to tell an unset variable from an empty one. In the POSIX notation
  // used next the sign is reversed, so "IST-5:30" lies 5:30 ahead of UTC.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "IST-5:30", 1);
  ::tzset();
  scriptedDialogs dialogs({yes()});
  showSnapshots(web01);
  // The zone is put back before the first ASSERT, which could leave the function early and hand
  // the changed zone to later tests. A variable that was unset is unset again, since an empty TZ
  // does not mean the same.
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  ASSERT_THAT(dialogs.summaries(), ElementsAre("textbox \"100 web01 [VM] on pve1 snapshots\""));
  // 1714557600 is 10:00 UTC and shows as 15:30. The 59.6 seconds more of the next entry keep it at
  // 15:30, so the time is cut, not rounded. 1714600800 is 22:00 UTC and falls on the next day.
  // "été-2024" has 8 characters in 10 bytes and is padded by characters, or its date would stand
  // two columns too far left.
  EXPECT_EQ(dialogs.shown()[0].Textbox,
            "NAME                     CREATED           DESCRIPTION\n"
            "v1.2                     -                 dotted\n"
            "x                        -                 \n"
            "late                     2024-05-01 15:30  \n"
            "a-name-of-exactly-thirty 2024-05-01 15:30  two lines\tand a tab\n"
            "été-2024                 2024-05-02 03:30  accented\n"
            "current                  -                 You are here!\n");
}

// The view handles a failed read differently from the picker: there is no error box, and the error
// text takes the place of the table, with a line feed at its end.
TEST(snapshotListing, AnUnreadableListIsShownInTheView) {
  consoleSession session;
  cannedCommands commands;
  commands.readFails("/nodes/pve1/qemu/100/snapshot", "exit status 2",
                     "Configuration file 'qemu-server/100.conf' does not exist");
  scriptedDialogs dialogs({yes()});
  showSnapshots(web01);
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].Textbox,
            "Configuration file 'qemu-server/100.conf' does not exist\n");
}

}  // namespace
}  // namespace tarnfold

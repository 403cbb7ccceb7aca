// The pools menu through the real console: its entries, the listing of every
// pool with its members, the pool picker, which guests each bulk action
// takes, the confirmation, and the bulk run's report on the terminal and in
// the action log, including cluster text that tries to drive the terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;

// The class adds nothing to consoleTest; it names the suite and is the common base of the
// parameterised fixtures below. A test chains its answers and shell lines onto the const
// poolsFlow, runs the console once and then compares four records of that run: the dialogs shown,
// the terminal output, the action log and the calls that reached the simulator. A change to one
// step of the console often shows in several of these, so the expectations have to be changed
// together.
class poolsTest : public consoleTest {};

// These constants have the form that dialogSummaries() gives, the dialog's kind followed by its
// quoted title, and are compared whole. The scripted answers name the bare title instead, as in
// expectTitle("Resource Pools", ...), so renaming a dialog means changing both places.
const std::string poolsMenu = "menu \"Resource Pools\"";
// The picker comes straight after the pools menu for the actions on a pool, so it is dialog 3 of a
// run, counted from 0 after the warning, the main menu and the pools menu.
const std::string selectPool = "menu \"Select pool\"";
// Expected for the snapshot action only, between the picker and the confirmation; it moves the
// confirmation from dialog 4 to dialog 5.
const std::string snapshotName = "inputbox \"Snapshot name\"";
// The prompt has no line break at its end, and the tests that compare the whole output expect it
// as the very last text after a bulk run's report.
const std::string enterPrompt = "Press Enter to return to the menu...";

// The demo cluster's pools as the listing shows them.
const std::string tableHeader =
    "ID       TYPE   NAME                       STATUS     NODE             POOL\n";
// The name column takes 24 places here instead of 27, its trailing blank included. With 9 for the
// ID, 7 for the type, 11 for the status, 17 for the node and 4 for the pool that makes 72, just
// what the viewer shows on a terminal of 80 columns.
const std::string narrowHeader =
    "ID       TYPE   NAME                    STATUS     NODE             POOL\n";
// Members are listed by ascending guest number whatever their node or type. The three statuses
// matter to the action tests: 103 and 203 are stopped, 200 is paused, and none is running.
const std::string devRows =
    "103      qemu   build-agent                stopped    pve1             dev\n"
    "200      qemu   win-test                   paused     pve2             dev\n"
    "203      lxc    dns                        stopped    pve2             dev\n";
// A template shows "template" in the status column instead of its run status. Guest 300 on the
// offline pve3 belongs to this pool too but has no row, because the listing is built from the
// resource list, which does not name its pool.
const std::string labRows =
    "105      lxc    proxy                      running    pve1             lab\n"
    "202      qemu   gpu-worker                 running    pve2             lab\n"
    "9001     lxc    alpine-ct-template         template   pve2             lab\n";
// Only prod has a guest with marks (web01's tags), so only its table has the
// column.
const std::string prodHeader =
    "ID       TYPE   NAME                       STATUS     NODE             POOL MARKS\n";
// Only web01 has text after the pool column. The other rows end at the pool name without trailing
// blanks, and since the views are compared byte for byte, padding them would fail the test.
const std::string prodRows =
    "100      qemu   web01                      running    pve1             prod #web #prod\n"
    "101      lxc    db01                       running    pve1             prod\n"
    "102      lxc    cache01                    running    pve1             prod\n"
    "201      lxc    monitoring                 running    pve2             prod\n";
// The heading stands apart from the table because it stays the same when the table changes: the
// cases for the wide view, the narrow view and the unreadable inventory each put a different
// header below it. A pool without a comment gets the bare heading, as lab does.
const std::string prodHeading =
    "== prod ==  (Production services On call: ops team, +49 30 1234567)\n";

// A console on the demo cluster (host name pve1, every task instant unless a
// test's shell lines say otherwise) that closes the warning and enters the
// pools menu. The shell lines (shellFirst) have the simulator's control
// command in $SIM. Task flows of the answer-at-once platform, pinned on
// purpose; the rows that stand for a real node switch the simulator back in
// their set-up.
const demoRun poolsFlow = demoRun().answerAtOnce().instantTasks().input("\n").fromMainMenu("pools");

// The answers that lead from the pools menu to the confirmation of `action`
// on `pool`; a snapshot is named "nightly".
std::vector<std::string> toConfirmation(const std::string& action, const std::string& pool) {
  // The answers follow the order of the dialogs, and expectTitle ties each to the dialog it is
  // meant for. The list stops short of the confirmation, so that the caller can append "yes", "no"
  // or "esc", or, for a backup, the answer to the storage menu first.
  std::vector<std::string> answers = {expectTitle("Resource Pools", "ok " + action),
                                      expectTitle("Select pool", "ok " + pool)};
  // The name given here comes back in the expected texts as "Snapshot 'nightly'" and in the
  // requests as "--snapname nightly"; changing it means changing those too.
  if (action == "snapshot") answers.push_back(expectTitle("Snapshot name", "ok nightly"));
  return answers;
}

// Builds the whole dialog sequence of a run around the dialogs a test is about. Three dialogs come
// before them and two after, so the first of `middle` is always dialog 3 and the last is the third
// from the end. Tests index run.Dialogs by this layout, for example Dialogs[4] for the second of
// them.
std::vector<std::string> dialogsThen(std::vector<std::string> middle) {
  std::vector<std::string> all = {warning, mainMenu, poolsMenu};
  all.insert(all.end(), middle.begin(), middle.end());
  // After an action the console must return to the pools menu and from there to the main menu.
  // Expecting both here makes each test that uses this helper check that the console neither ended
  // early nor skipped a level.
  all.push_back(poolsMenu);
  all.push_back(mainMenu);
  return all;
}

// A /cluster/resources answer with the given entries (JSON objects), and the
// pool reads that go with it: each pool named in an entry holds those
// entries.
std::string resourcesReply(const std::vector<std::string>& entries) {
  std::string doc = "[";
  // Collects the members by pool. The map is ordered by name, so the pool rules come out in a
  // fixed order that does not depend on the order of the entries.
  std::map<std::string, nlohmann::json> members;
  for (size_t i = 0; i < entries.size(); ++i) {
    // The comma goes before every entry but the first, so one entry gives "[{...}]" and an empty
    // list gives "[]", which is still a valid answer.
    doc += (i ? "," : "") + entries[i];
    // A malformed entry makes parse throw, so a typing mistake in a test's JSON fails in the
    // set-up instead of looking like a fault of the console.
    const nlohmann::json entry = nlohmann::json::parse(entries[i]);
    // An entry without a "pool" key is in the resource list only. For a new pool the map creates a
    // null value, which push_back turns into an array, so no separate first step is needed.
    if (entry.contains("pool")) members[entry["pool"]].push_back(entry);
  }
  // Both kinds of read are replaced together because the console compares them: a guest that only
  // the pool names is reported as left out. With the resource list alone replaced, the demo pool's
  // own members would still come from the simulator.
  std::string rules = "\"$SIM\" fault add reply '" + doc + "]' -- pvesh get /cluster/resources\n";
  // One rule for each pool, answering the read of that pool with an object whose "members" are its
  // entries. The path holds the decoded pool name, so a name with control characters puts those
  // very bytes on the shell line.
  for (const auto& [pool, list] : members)
    rules += "\"$SIM\" fault add reply '" + nlohmann::json{{"members", list}}.dump() +
             "' -- pvesh get '/pools/" + pool + "'\n";
  // The rules are shell lines, each ending in a line break, so a caller can put other simulator
  // commands before or after them by plain concatenation.
  return rules;
}

// Makes the JSON of one VM on pve1. The texts are put in without escaping and must already be
// valid inside a JSON string. The type and the node are fixed, so tests that need a container,
// another node or an HA state write the entry out themselves.
std::string vmEntry(int id, const std::string& name, const std::string& status,
                    const std::string& pool, int isTemplate = 0) {
  // The template mark is written as the number 0 or 1 and not as true or false. It is present in
  // ordinary guests too, so the console has to look at the value and not merely at the key.
  return "{\"type\":\"qemu\",\"vmid\":" + std::to_string(id) + ",\"node\":\"pve1\",\"name\":\"" +
         name + "\",\"status\":\"" + status + "\",\"pool\":\"" + pool +
         "\",\"template\":" + std::to_string(isTemplate) + "}";
}

// The error text has an apostrophe, so it is quoted with double quotes here while the other rules
// use single ones. The text reappears after "Could not list guests:" when an action needs the
// inventory; the listing and the picker go on without it and show no members.
const std::string inventoryFails =
    "\"$SIM\" fault add fail 255 --stderr \"500 Can't connect to local cluster\" -- pvesh get "
    "/cluster/resources\n";
// Unlike a failed inventory read, this one ends the entry at once: the console shows an error box
// with the text given here and does not read the inventory afterwards.
const std::string poolReadFails =
    "\"$SIM\" fault add fail 2 --stderr 'pool list unavailable' -- pvesh get /pools\n";
// A successful read of an empty list, which the console must tell from a failed one: it says that
// no pools are defined and shows no error.
const std::string noPools = "\"$SIM\" fault add reply '[]' -- pvesh get /pools\n";

// --- the menu ------------------------------------------------------------------------

TEST_F(poolsTest, MenuOffersItsEntriesAndLeavesOnBackOrCancel) {
  // Walks through both ways out of the menu. The unknown entry brings the pools menu up again,
  // "back" leads to the main menu, the menu is entered a second time, and Cancel leads out just as
  // "back" did. This run answers its closing dialogs itself and so does not use dialogsThen.
  const consoleRun run = poolsFlow
                             .answers({
                                 expectTitle("Resource Pools", "ok no-such-entry"),
                                 expectTitle("Resource Pools", "ok back"),
                                 expectTitle(mainMenuTitle, "ok pools"),
                                 expectTitle("Resource Pools", "cancel"),
                                 expectTitle(mainMenuTitle, "ok quit"),
                             })
                             .run();

  EXPECT_EQ(run.Exit, 0);
  // This has to be an ASSERT: with a shorter sequence, the Dialogs[2] below could reach past the
  // end. The sequence has seven dialogs, three of them the pools menu: one for the unknown entry,
  // one for "back" and one for Cancel.
  ASSERT_EQ(run.dialogSummaries(),
            (std::vector<std::string>{warning, mainMenu, poolsMenu, poolsMenu, mainMenu, poolsMenu,
                                      mainMenu}))
      << run.report();
  const dialogCall& menu = run.Dialogs[2];
  EXPECT_EQ(menu.Text, "Choose an action (applies across all nodes):");
  // Items is one flat list in which a tag and its description alternate, so the order of the
  // entries is checked along with their texts. The empty trailing comments keep each pair on a
  // line of its own when the file is formatted.
  EXPECT_THAT(menu.Items,
              ElementsAre("list", "List pools and members",                                 //
                          "start", "Start all stopped guests in a pool",                    //
                          "shutdown", "Gracefully shut down all running guests in a pool",  //
                          "snapshot", "Snapshot all guests in a pool",                      //
                          "suspend", "Suspend all running VMs in a pool",                   //
                          "resume", "Resume all paused VMs in a pool",                      //
                          "backup", "Back up all guests",                                   //
                          "stop", "Stop all guests",                                        //
                          "tag", "Act on all guests with a tag",                            //
                          "back", "Back"));
  // The single read belongs to the main menu. It is expected once although the main menu is shown
  // three times, so a read repeated on every return would fail here as well.
  EXPECT_THAT(run.SimCalls, ElementsAre(quorumRead)) << "the menu itself reads nothing";
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// Without the simulator there is no pvesh to call. Each of the three entries must then end in one
// message and return to the pools menu, before it reads anything or opens a picker.
TEST_F(poolsTest, EntriesNeedPvesh) {
  for (const char* entry : {"list", "start", "snapshot"}) {
    // The run starts from a plain demoRun because poolsFlow already answers the first dialogs. The
    // four answers close the warning, choose "pools", choose the entry and close the message.
    const consoleRun run =
        demoRun().withoutSim().answers({"ok", "ok pools", std::string("ok ") + entry, "ok"}).run();

    EXPECT_EQ(run.dialogSummaries(), dialogsThen({"msgbox \"Command unavailable\""}))
        << entry << run.report();
    // A bulk run prints its report to standard output; an entry that is refused must not even have
    // cleared the screen.
    EXPECT_EQ(run.Stdout, "") << entry;
  }
}

// --- the listing ---------------------------------------------------------------------

struct listingCase {
  // The name becomes the last part of the test's name through the lambda at the end of the
  // INSTANTIATE call. It therefore has to be unique within the suite and may consist of letters,
  // digits and underscores only.
  const char* Name;
  // Shell lines for shellFirst, each ending in a line break; they call the simulator's control
  // command as $SIM. When empty, the demo cluster stays as it is.
  std::string Setup;
  std::string Dialog;  // what follows the menu
  std::string Shown;   // the view's content, or the message box's text
  // The pvesh calls expected after the main menu's own, in order. A failed pool read leaves just
  // "get /pools", since there is then nothing to look up members for.
  std::vector<std::string> Reads;
  std::string Terminal;  // "ROWS COLS" of the fake stty
  // googletest finds this function by argument-dependent lookup and uses it to print the parameter
  // in its messages; otherwise a failing case would show up as a dump of the struct's bytes.
  friend void PrintTo(const listingCase& c, std::ostream* os) { *os << c.Name; }
};

// Joins the fixture with the parameter. TEST_P needs its own class for this, and the INSTANTIATE
// call must name the same class, or the cases are not run.
class poolListingTest : public poolsTest, public testing::WithParamInterface<listingCase> {};

TEST_P(poolListingTest, ShowsEveryPoolWithItsMembers) {
  const listingCase& c = GetParam();
  // The second answer has no expected title because it closes either the text view or the message
  // box, depending on the case. Which of the two appeared is checked by the dialog sequence below.
  const consoleRun run = poolsFlow.answers({expectTitle("Resource Pools", "ok list"), "ok"})
                             .shellFirst(c.Setup)
                             .terminal(c.Terminal)
                             .run();

  ASSERT_EQ(run.dialogSummaries(), dialogsThen({c.Dialog})) << run.report();
  const dialogCall& shown = run.Dialogs[3];
  // A text view keeps its content in Textbox and a message box in Text, so the kind decides which
  // field is compared with the one expected text of the case.
  EXPECT_EQ(shown.Kind == "textbox" ? shown.Textbox : shown.Text, c.Shown);
  std::vector<std::string> reads = {"get /cluster/status"};  // the main menu's
  reads.insert(reads.end(), c.Reads.begin(), c.Reads.end());
  // The calls are compared as a whole list, so an additional read, such as one for every pool,
  // fails the test just as a missing one does.
  EXPECT_EQ(callLines(run), reads);
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// The whole listing costs two reads, however many pools there are: one for the pools and one for
// the inventory, from which the members of every pool are taken.
const std::vector<std::string> bothReads = {"get /pools", "get /cluster/resources"};
// The full tables from 120 columns on; at 80 the viewer shows 72 columns.
const std::string wide = "40 120", narrow = "24 80";

// The widths in the notes can be worked out. With the full name column, the columns before the
// pool take 9 + 7 + 27 + 11 + 17 = 71 places. "prod " and "#web #prod" bring that to 86, and the
// viewer needs 8 more, hence "94 columns show it". A pool name of 23 characters needs 71 + 23 + 8
// = 102. At 80 columns it would leave 72 - 23 - 44 = 5 places for the name, so the pool column
// goes and the name column keeps its full width.
INSTANTIATE_TEST_SUITE_P(
    pools, poolListingTest,
    testing::Values(
        listingCase{
            "Demo", "", "textbox \"Resource pools\"",
            "== dev ==  (Development and test machines)\n" + tableHeader + devRows + "\n" +  //
                "== lab ==\n" + tableHeader + labRows + "\n" +                               //
                prodHeading + prodHeader + prodRows + "\n" +                                 //
                "== staging ==  (Reserved for the next release)\n" + tableHeader + "(none)\n\n",
            bothReads, wide},
        // Every table gives the name column what the widest pool leaves.
        listingCase{
            "DemoAt80Columns", "", "textbox \"Resource pools\"",
            "MARKS column left out to fit; 94 columns show it.\n"
            "== dev ==  (Development and test machines)\n" +
                narrowHeader +
                "103      qemu   build-agent             stopped    pve1             dev\n"
                "200      qemu   win-test                paused     pve2             dev\n"
                "203      lxc    dns                     stopped    pve2             dev\n\n"
                "== lab ==\n" +
                narrowHeader +
                "105      lxc    proxy                   running    pve1             lab\n"
                "202      qemu   gpu-worker              running    pve2             lab\n"
                "9001     lxc    alpine-ct-template      template   pve2             lab\n\n" +
                prodHeading + narrowHeader +
                "100      qemu   web01                   running    pve1             prod\n"
                "101      lxc    db01                    running    pve1             prod\n"
                "102      lxc    cache01                 running    pve1             prod\n"
                "201      lxc    monitoring              running    pve2             prod\n\n"
                "== staging ==  (Reserved for the next release)\n" +
                narrowHeader + "(none)\n\n",
            bothReads, narrow},
        // A pool ID too long to leave a useful name column: the pool column
        // (which repeats the heading anyway) goes, with a note first.
        listingCase{
            "LongPoolLeftOutAt80Columns",
            "\"$SIM\" fault add reply '[{\"poolid\":\"a-pool-of-23-characters\"}]' -- pvesh get "
            "/pools\n" +
                resourcesReply({vmEntry(100, "web01", "running", "a-pool-of-23-characters")}),
            "textbox \"Resource pools\"",
            "POOL column left out to fit; 102 columns show it.\n"
            "== a-pool-of-23-characters ==\n"
            "ID       TYPE   NAME                       STATUS     NODE\n"
            "100      qemu   web01                      running    pve1\n\n",
            bothReads, narrow},
        // Pools in byte order; only "\n" in a comment becomes a blank, and
        // the other control characters are shown escaped, as on the terminal;
        // guests of pools that /pools does not name are listed nowhere.
        listingCase{
            "ByteOrderAndComments",
            "\"$SIM\" fault add reply '[{\"poolid\":\"web2\"},{\"poolid\":\"Prod\",\"comment\":"
            "\"one\\r\\ntwo\\tthree\"},{\"poolid\":\"web10\",\"comment\":\"\",\"members\":[]}]' "
            "-- pvesh get /pools\n",
            "textbox \"Resource pools\"",
            "== Prod ==  (one\\x0d two\tthree)\n" + tableHeader + "(none)\n\n" +  //
                "== web10 ==\n" + tableHeader + "(none)\n\n" +                    //
                "== web2 ==\n" + tableHeader + "(none)\n\n",
            bothReads, wide},
        listingCase{
            "InventoryUnreadable", inventoryFails, "textbox \"Resource pools\"",
            "== dev ==  (Development and test machines)\n" + tableHeader + "(none)\n\n" +  //
                "== lab ==\n" + tableHeader + "(none)\n\n" +                               //
                prodHeading + tableHeader + "(none)\n\n" +                                 //
                "== staging ==  (Reserved for the next release)\n" + tableHeader + "(none)\n\n",
            bothReads, wide},
        listingCase{"NoPools", noPools, "textbox \"Resource pools\"",
                    "No resource pools are defined.\n", bothReads, wide},
        listingCase{"PoolReadFails",
                    poolReadFails,
                    "msgbox \"Error\"",
                    "Could not list pools:\npool list unavailable",
                    {"get /pools"},
                    wide}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- the pool picker -----------------------------------------------------------------

struct pickCase {
  // Used as the last part of the test's name, under the same rules as in listingCase.
  const char* Name;
  std::string Setup;
  std::string Dialog;
  // Pool names and descriptions in turn, as in the menu. An empty list has a meaning of its own:
  // the test then expects a message box instead of the picker and compares Message.
  std::vector<std::string> Items;  // menu only
  std::string Message;             // message box only
  friend void PrintTo(const pickCase& c, std::ostream* os) { *os << c.Name; }
};

// A fixture of its own, since the parameter type differs from that of the listing although both
// entries start from the same pool read.
class poolPickerTest : public poolsTest, public testing::WithParamInterface<pickCase> {};

// Cancelling the picker, or closing its message, goes back to the pools
// menu with nothing asked or sent.
TEST_P(poolPickerTest, OffersEveryPoolWithItsMemberCount) {
  const pickCase& c = GetParam();
  // The last answer depends on the dialog expected: a message box can only be closed with "ok",
  // while "ok" in the picker would choose a pool and carry the action on. The start entry stands
  // for the actions here.
  const consoleRun run =
      poolsFlow
          .answers({expectTitle("Resource Pools", "ok start"), c.Items.empty() ? "ok" : "cancel"})
          .shellFirst(c.Setup)
          .run();

  ASSERT_EQ(run.dialogSummaries(), dialogsThen({c.Dialog})) << run.report();
  const dialogCall& shown = run.Dialogs[3];
  // The dialog's kind was settled by the ASSERT above, so just the fields that belong to that kind
  // are compared here.
  if (c.Items.empty()) {
    EXPECT_EQ(shown.Text, c.Message);
  } else {
    EXPECT_EQ(shown.Text, "Resource pool:");
    EXPECT_EQ(shown.Items, c.Items);
  }
  // requestLines leaves out the reads: the picker has read the pools and the inventory by now, and
  // the list must still be empty.
  EXPECT_THAT(requestLines(run), IsEmpty());
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// A guest with an empty pool name, 701 in OneMember, counts for no pool. Replacing the inventory
// also empties the pools that no entry names, so dev drops from 3 guests to 0 there. An unreadable
// inventory gives zeros and no error at this point. The wording is "1 guests" for a single member,
// since the count is not given a singular form.
INSTANTIATE_TEST_SUITE_P(
    pools, poolPickerTest,
    testing::Values(
        // The template 9001 counts in lab; the empty staging reads "0 guests".
        pickCase{"Demo",
                 "",
                 selectPool,
                 {"dev", "3 guests - Development and test machines", "lab", "3 guests", "prod",
                  "4 guests - Production services On call: ops team, +49 30 1234567", "staging",
                  "0 guests - Reserved for the next release"},
                 ""},
        pickCase{"OneMember",
                 resourcesReply({vmEntry(700, "solo", "stopped", "lab"),
                                 vmEntry(701, "loose", "stopped", "")}),
                 selectPool,
                 {"dev", "0 guests - Development and test machines", "lab", "1 guests", "prod",
                  "0 guests - Production services On call: ops team, +49 30 1234567", "staging",
                  "0 guests - Reserved for the next release"},
                 ""},
        pickCase{"InventoryUnreadable",
                 inventoryFails,
                 selectPool,
                 {"dev", "0 guests - Development and test machines", "lab", "0 guests", "prod",
                  "0 guests - Production services On call: ops team, +49 30 1234567", "staging",
                  "0 guests - Reserved for the next release"},
                 ""},
        pickCase{"NoPools",
                 noPools,
                 "msgbox \"No pools\"",
                 {},
                 "No resource pools are defined in this cluster."},
        pickCase{"PoolReadFails",
                 poolReadFails,
                 "msgbox \"Error\"",
                 {},
                 "Could not list pools:\npool list unavailable"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- targets and the confirmation ----------------------------------------------------

struct targetCase {
  const char* Name;
  // The menu tag of the action, such as "start". The test also compares it with "snapshot" to know
  // whether the dialog for the name comes in between.
  std::string Action;
  std::string Pool;
  std::string Setup;
  // Both ways of declining are spread over the cases, as Escape must send nothing just as "no"
  // does.
  std::string Decline;  // "no" or "esc"
  // The whole question, byte for byte: the targets, any guests left out or managed by HA, and the
  // first command that would run.
  std::string Question;
  // Whether the dialog opens on No. Among these cases it does for the shutdown and the snapshot
  // and does not for the start, so pressing Enter without reading is only enough to start guests.
  bool DefaultNo;
  friend void PrintTo(const targetCase& c, std::ostream* os) { *os << c.Name; }
};

// Ties the cases of targetCase to poolsTest; the tests that answer "yes" have a fixture of their
// own further down.
class poolTargetTest : public poolsTest, public testing::WithParamInterface<targetCase> {};

TEST_P(poolTargetTest, AsksAboutTheQualifyingMembersAndDecliningSendsNothing) {
  const targetCase& c = GetParam();
  // The common answers come first and the declining one last. The answers are used in order, so a
  // snapshot's name has to be in place before the confirmation is answered, which toConfirmation
  // sees to.
  std::vector<std::string> answers = toConfirmation(c.Action, c.Pool);
  answers.push_back(expectTitle("Confirm", c.Decline));
  const consoleRun run = poolsFlow.answers(answers).shellFirst(c.Setup).run();

  std::vector<std::string> middle = {selectPool};
  // The name's dialog must show up for the snapshot and for no other action; since the sequence is
  // compared whole, a dialog too many fails the test as well.
  if (c.Action == "snapshot") middle.push_back(snapshotName);
  middle.push_back(confirm);
  ASSERT_EQ(run.dialogSummaries(), dialogsThen(middle)) << run.report();
  // The confirmation is followed by the pools menu and the main menu, so it is the third dialog
  // from the end. Counting from the end fits both layouts: dialog 4 of 7 normally, dialog 5 of 8
  // when the snapshot name was asked.
  const dialogCall& question = run.Dialogs[run.Dialogs.size() - 3];
  EXPECT_EQ(question.Text, c.Question);
  EXPECT_EQ(question.DefaultNo, c.DefaultNo);

  EXPECT_THAT(requestLines(run), IsEmpty());
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
  // The screen is cleared as part of the bulk run's report, so after declining not even that
  // control sequence may have been written.
  EXPECT_EQ(run.Stdout, "") << "nothing is printed without a run";
}

// Makes fifteen guests, three more than the question names one by one.
std::string manyStoppedGuests() {
  std::vector<std::string> entries;
  // The numbers run downwards from 514 to 500, while the question is expected to start at 500. The
  // case therefore also shows that the console sorts the targets itself and does not rely on the
  // order of the answer.
  for (int id = 514; id >= 500; --id)
    entries.push_back(vmEntry(id, "g" + std::to_string(id), "stopped", "dev"));
  return resourcesReply(entries);
}

// The last line of a question gives the first request and the number of others: 2 guests read "and
// 1 more like it", 15 read "and 14 more", and a single one has no such ending. Guests on an
// offline node have a paragraph of their own and are not part of "these N guests", so lab's
// shutdown speaks of 2 although the pool has 300 as a third candidate. Because 300 is known from
// the pool alone, it appears without a name.
INSTANTIATE_TEST_SUITE_P(
    pools, poolTargetTest,
    testing::Values(
        // The paused 200 is left out.
        targetCase{"StartTakesStoppedGuests", "start", "dev", "", "no",
                   "Start these 2 guests in pool 'dev'?\n\n  103 build-agent [VM] on pve1\n  203 "
                   "dns [CT] on pve2\n\nRuns: pvesh create /nodes/pve1/qemu/103/status/start and 1 "
                   "more like it",
                   false},
        // The template 9001 is stopped, but a template is never started.
        targetCase{"StartSkipsTemplates", "start", "lab", "\"$SIM\" set status 105 stopped\n",
                   "esc",
                   "Start these 1 guests in pool 'lab'?\n\n  105 proxy [CT] on pve1\n\n"
                   "1 guest on offline node pve3 is left out:\n  300 [VM] on pve3\n\nRuns: pvesh "
                   "create /nodes/pve1/lxc/105/status/start",
                   false},
        // The pool holds 300 too, whose node pve3 is silent: the resource
        // list no longer names its pool, and it cannot be tried.
        targetCase{
            "ShutdownTakesRunningGuests", "shutdown", "lab", "", "esc",
            "Gracefully shut down these 2 guests in pool 'lab'?\n\n  105 proxy [CT] on pve1\n"
            "  202 gpu-worker [VM] on pve2\n\n"
            "1 guest on offline node pve3 is left out:\n  300 [VM] on pve3\n\nRuns: pvesh create "
            "/nodes/pve1/lxc/105/status/shutdown --timeout 60 and 1 more like it",
            true},
        // An HA-managed member is powered off by the HA manager when the
        // shutdown's time-out passes; the question names it.
        targetCase{"ShutdownNamesTheHAManagedGuests", "shutdown", "prod",
                   "\"$SIM\" set foreground on\n\"$SIM\" set ha 101 started\n", "no",
                   "Gracefully shut down these 4 guests in pool 'prod'?\n\n"
                   "  100 web01 [VM] on pve1\n  101 db01 [CT] on pve1\n"
                   "  102 cache01 [CT] on pve1\n  201 monitoring [CT] on pve2\n\n"
                   "1 of these guests is managed by HA: the HA manager powers it off if it has "
                   "not shut down when the 60 seconds pass.\n  101 db01 [CT] on pve1\n\nRuns: "
                   "pvesh create /nodes/pve1/qemu/100/status/shutdown --timeout 60 and 3 more like "
                   "it",
                   true},
        targetCase{"SnapshotTakesEveryStatus", "snapshot", "dev", "", "no",
                   "Snapshot 'nightly' on these 3 guests in pool 'dev'?\n\n  103 build-agent [VM] "
                   "on pve1\n"
                   "  200 win-test [VM] on pve2\n  203 dns [CT] on pve2\n\nRuns: pvesh create "
                   "/nodes/pve1/qemu/103/snapshot --snapname nightly and 2 more like it",
                   true},
        targetCase{
            "SnapshotSkipsTemplates", "snapshot", "lab", "", "no",
            "Snapshot 'nightly' on these 2 guests in pool 'lab'?\n\n  105 proxy [CT] on pve1\n"
            "  202 gpu-worker [VM] on pve2\n\n"
            "1 guest on offline node pve3 is left out:\n  300 [VM] on pve3\n\nRuns: pvesh create "
            "/nodes/pve1/lxc/105/snapshot --snapname nightly and 1 more like it",
            true},
        targetCase{"ListsTwelveThenCountsTheRest", "start", "dev", manyStoppedGuests(), "no",
                   "Start these 15 guests in pool 'dev'?\n\n"
                   "  500 g500 [VM] on pve1\n  501 g501 [VM] on pve1\n  502 g502 [VM] on pve1\n"
                   "  503 g503 [VM] on pve1\n  504 g504 [VM] on pve1\n  505 g505 [VM] on pve1\n"
                   "  506 g506 [VM] on pve1\n  507 g507 [VM] on pve1\n  508 g508 [VM] on pve1\n"
                   "  509 g509 [VM] on pve1\n  510 g510 [VM] on pve1\n  511 g511 [VM] on pve1\n"
                   "...and 3 more\n\nRuns: pvesh create /nodes/pve1/qemu/500/status/start and 14 "
                   "more like it",
                   false}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- ending before the confirmation --------------------------------------------------

struct stopCase {
  // Used as the last part of the test's name, under the same rules as in listingCase.
  const char* Name;
  std::string Action;
  std::string Pool;
  std::string Setup;
  // The message box's title, which tells an action without targets ("Nothing to do") from one that
  // could not read the guests ("Error").
  std::string Title;
  // The message's whole text, including the pool's name or the error text that the simulator was
  // told to give.
  std::string Text;
  friend void PrintTo(const stopCase& c, std::ostream* os) { *os << c.Name; }
};

// For the actions that end after the picker, before any confirmation; the expected dialogs are
// therefore the same for each action, the snapshot included.
class poolStopTest : public poolsTest, public testing::WithParamInterface<stopCase> {};

// The snapshot name is asked only once there is something to snapshot.
TEST_P(poolStopTest, ExplainsAndSendsNothing) {
  const stopCase& c = GetParam();
  // The bare "ok" at the end closes the message. A console that asked for a snapshot name or a
  // confirmation instead would show a different dialog sequence and fail below.
  const consoleRun run = poolsFlow
                             .answers({expectTitle("Resource Pools", "ok " + c.Action),
                                       expectTitle("Select pool", "ok " + c.Pool), "ok"})
                             .shellFirst(c.Setup)
                             .run();

  ASSERT_EQ(run.dialogSummaries(), dialogsThen({selectPool, "msgbox \"" + c.Title + "\""}))
      << run.report();
  // Dialog 4 is the message: the warning, the two menus and the picker come before it. The ASSERT
  // on the sequence makes this index valid.
  EXPECT_EQ(run.Dialogs[4].Text, c.Text);
  EXPECT_THAT(requestLines(run), IsEmpty());
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// One template is marked stopped and the other running, so by status alone one would qualify for
// the start and the other for the shutdown. Only the template mark keeps them out. The replaced
// pool read holds just these two, so the demo's offline member 300 does not turn up in the
// message.
const std::string templatesOnly = resourcesReply(
    {vmEntry(9000, "tpl-a", "stopped", "lab", 1), vmEntry(9002, "tpl-b", "running", "lab", 1)});

// The cases reach the same message in different ways: every member has the wrong status, the pool
// is empty, or its members are templates. In prod everything runs already, and in dev nothing is
// running. An unreadable inventory must not look like any of these, or the user would take an
// error for an empty result, so it has its own title and text.
INSTANTIATE_TEST_SUITE_P(
    pools, poolStopTest,
    testing::Values(stopCase{"StartAllRunning", "start", "prod", "", "Nothing to do",
                             "No guests in pool 'prod' match this action."},
                    // Stopped and paused guests are no shutdown targets.
                    stopCase{"ShutdownNoneRunning", "shutdown", "dev", "", "Nothing to do",
                             "No guests in pool 'dev' match this action."},
                    stopCase{"EmptyPool", "snapshot", "staging", "", "Nothing to do",
                             "No guests in pool 'staging' match this action."},
                    stopCase{"TemplatesStart", "start", "lab", templatesOnly, "Nothing to do",
                             "No guests in pool 'lab' match this action."},
                    stopCase{"TemplatesShutdown", "shutdown", "lab", templatesOnly, "Nothing to do",
                             "No guests in pool 'lab' match this action."},
                    stopCase{"TemplatesSnapshot", "snapshot", "lab", templatesOnly, "Nothing to do",
                             "No guests in pool 'lab' match this action."},
                    // The one inventory read, the picker's, fails: the picker
                    // counts no members, and the action cannot go on.
                    stopCase{"InventoryUnreadable", "start", "dev", inventoryFails, "Error",
                             "Could not list guests:\n500 Can't connect to local cluster"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Cancel at the name must give up the whole action. Carrying on with an empty name would lead to
// the confirmation, which the expected sequence does not contain.
TEST_F(poolsTest, CancellingTheSnapshotNameSendsNothing) {
  const consoleRun run =
      poolsFlow
          .answers({expectTitle("Resource Pools", "ok snapshot"),
                    expectTitle("Select pool", "ok dev"), expectTitle("Snapshot name", "cancel")})
          .run();

  ASSERT_EQ(run.dialogSummaries(), dialogsThen({selectPool, snapshotName})) << run.report();
  EXPECT_THAT(requestLines(run), IsEmpty());
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// --- the bulk run --------------------------------------------------------------------

struct runCase {
  const char* Name;
  // The menu tag of the action; the report uses the action's wording instead, so "shutdown"
  // appears there as "Gracefully shut down".
  std::string Action;
  std::string Pool;
  // Shell lines that prepare the cluster before the console starts. Most failures are set up here,
  // either as a refused request ("fault add fail") or as a task that fails later ("set fail").
  std::string Setup;
  // The test appends the prompt itself, so this text ends with the summary or, after failures,
  // with the list of failed guests.
  std::string Report;                 // standard output up to the Enter prompt
  // An entry is either an event's exact text or the short form "ended NODE TYPE ID STATUS", which
  // the test turns into a matcher. The status may contain blanks, so it has to stand last.
  std::vector<std::string> Log;       // between the start and exit events
  // Given without "--output-format json", which the action log's lines do contain; the same
  // request is thus written differently in Log and here.
  std::vector<std::string> Requests;  // as sent to the cluster, in order
  friend void PrintTo(const runCase& c, std::ostream* os) { *os << c.Name; }
};

// For the runs that are confirmed; the parameter holds the three views of one run that have to
// agree: the report, the log and the requests.
class poolBulkRunTest : public poolsTest, public testing::WithParamInterface<runCase> {};

TEST_P(poolBulkRunTest, ReportsEveryGuestAndTheSummary) {
  const runCase& c = GetParam();
  std::vector<std::string> answers = toConfirmation(c.Action, c.Pool);
  // This is the one step that differs from the declining tests, so what follows on the terminal
  // and in the log results from this answer.
  answers.push_back(expectTitle("Confirm", "yes"));
  const consoleRun run = poolsFlow.answers(answers).shellFirst(c.Setup).run();

  EXPECT_EQ(run.Exit, 0);
  std::vector<std::string> middle = {selectPool};
  if (c.Action == "snapshot") middle.push_back(snapshotName);
  middle.push_back(confirm);
  ASSERT_EQ(run.dialogSummaries(), dialogsThen(middle)) << run.report();

  // Compared as a whole, so the order of the lines is fixed: the guests in target order, then the
  // waiting part if some task was started, then the totals and the failures.
  EXPECT_EQ(run.Stdout, c.Report + enterPrompt);
  // "ended NODE TYPE ID STATUS" stands for the task's ending event, whose
  // UPID varies.
  std::vector<testing::Matcher<const std::string&>> log = {startEvent("pve1")};
  // Turns the short entries into matchers. For example, "ended pve2 vzsnapshot 203 snapshot
  // feature is not available" gives the node pve2, the type vzsnapshot, the ID 203 and, as the
  // status, the remaining words.
  for (const std::string& entry : c.Log) {
    std::istringstream words(entry);
    std::string word, node, type, id, status;
    // Each entry is split, plain events too, but for those just the first word is used, to see
    // that it is not "ended". Their other words are dropped and the entry is compared as it
    // stands.
    words >> word >> node >> type >> id;
    // std::ws skips the blank after the ID, and getline then takes the rest of the entry. Reading
    // with >> would stop at the first blank and reduce "WARNINGS: 2" to "WARNINGS:".
    std::getline(words >> std::ws, status);
    log.push_back(word == "ended" ? taskEnded(node, type, id, status)
                                  : testing::Matcher<const std::string&>(entry));
  }
  // With the exit event last, log.size() - 1 is the number of events before it. The check at the
  // end of this test relies on that: for the plain start there are 6 entries and the start event,
  // so the log must have 7 lines by the time the pools menu returns.
  log.push_back(exitEvent);
  // The order is strict here, unlike that of the requests below: the console logs requests and
  // task endings in the order of the guests, even though the requests run side by side.
  EXPECT_THAT(run.ActionLog, ElementsAreArray(log));
  // Sent side by side, the requests reach the cluster in any order.
  EXPECT_THAT(requestLines(run), testing::UnorderedElementsAreArray(c.Requests));
  // The pools menu comes back only after the run is over and logged.
  EXPECT_EQ(run.Dialogs[run.Dialogs.size() - 2].LogLines, static_cast<long>(log.size() - 1));
}

// The standard terminal sequences for erasing the screen and moving the cursor to the top left
// corner. They contain two escape characters, the number that the test of escaped cluster text
// counts in the whole output.
const std::string clear = "\033[2J\033[H";

// The totals follow from the lines above them. In RequestFailsAndTaskFails, 103 is refused by its
// request, 200 ends well and 203 fails inside its task, which gives 1 succeeded and 2 failed. The
// refusal is told below the request's line, the task's failure in the waiting part, and both are
// repeated at the end. Guests on an offline node are counted apart as "not done", and a guest that
// ended with warnings is among the succeeded ones. When no task was started, the waiting part is
// missing altogether.
INSTANTIATE_TEST_SUITE_P(
    pools, poolBulkRunTest,
    testing::Values(
        runCase{"Start",
                "start",
                "dev",
                "",
                clear + "=== Start pool dev ===\n\n"
                        "[1/2] 103 build-agent [VM] on pve1: requesting...\n"
                        "[2/2] 203 dns [CT] on pve2: requesting...\n"
                        "\nWaiting for tasks to finish...\n"
                        "  103 build-agent [VM] on pve1: OK\n"
                        "  203 dns [CT] on pve2: OK\n"
                        "\nFinished: 2 succeeded, 0 failed.\n",
                {"bulk: Start pool dev (2 guests)",
                 "api: pvesh create /nodes/pve1/qemu/103/status/start --output-format json",
                 "api: pvesh create /nodes/pve2/lxc/203/status/start --output-format json",
                 "ended pve1 qmstart 103 OK", "ended pve2 vzstart 203 OK",
                 "bulk: Start pool dev: 2 succeeded, 0 failed"},
                {"create /nodes/pve1/qemu/103/status/start",
                 "create /nodes/pve2/lxc/203/status/start"}},
        runCase{"Shutdown",
                "shutdown",
                "prod",
                "",
                clear + "=== Gracefully shut down pool prod ===\n\n"
                        "[1/4] 100 web01 [VM] on pve1: requesting...\n"
                        "[2/4] 101 db01 [CT] on pve1: requesting...\n"
                        "[3/4] 102 cache01 [CT] on pve1: requesting...\n"
                        "[4/4] 201 monitoring [CT] on pve2: requesting...\n"
                        "\nWaiting for tasks to finish...\n"
                        "  100 web01 [VM] on pve1: OK\n"
                        "  101 db01 [CT] on pve1: OK\n"
                        "  102 cache01 [CT] on pve1: OK\n"
                        "  201 monitoring [CT] on pve2: OK\n"
                        "\nFinished: 4 succeeded, 0 failed.\n",
                {"bulk: Gracefully shut down pool prod (4 guests)",
                 "api: pvesh create /nodes/pve1/qemu/100/status/shutdown --timeout 60 "
                 "--output-format json",
                 "api: pvesh create /nodes/pve1/lxc/101/status/shutdown --timeout 60 "
                 "--output-format json",
                 "api: pvesh create /nodes/pve1/lxc/102/status/shutdown --timeout 60 "
                 "--output-format json",
                 "api: pvesh create /nodes/pve2/lxc/201/status/shutdown --timeout 60 "
                 "--output-format json",
                 "ended pve1 qmshutdown 100 OK", "ended pve1 vzshutdown 101 OK",
                 "ended pve1 vzshutdown 102 OK", "ended pve2 vzshutdown 201 OK",
                 "bulk: Gracefully shut down pool prod: 4 succeeded, 0 failed"},
                {"create /nodes/pve1/qemu/100/status/shutdown --timeout 60",
                 "create /nodes/pve1/lxc/101/status/shutdown --timeout 60",
                 "create /nodes/pve1/lxc/102/status/shutdown --timeout 60",
                 "create /nodes/pve2/lxc/201/status/shutdown --timeout 60"}},
        runCase{"Snapshot",
                "snapshot",
                "lab",
                "",
                clear + "=== Snapshot 'nightly' on pool lab ===\n\n"
                        "[1/2] 105 proxy [CT] on pve1: requesting...\n"
                        "[2/2] 202 gpu-worker [VM] on pve2: requesting...\n"
                        "\nWaiting for tasks to finish...\n"
                        "  105 proxy [CT] on pve1: OK\n"
                        "  202 gpu-worker [VM] on pve2: OK\n"
                        "  300 [VM] on pve3: not done (node pve3 is offline)\n"
                        "\nFinished: 2 succeeded, 0 failed, 1 not done.\n",
                {"bulk: Snapshot 'nightly' on pool lab (2 guests)",
                 "api: pvesh create /nodes/pve1/lxc/105/snapshot --snapname nightly "
                 "--output-format json",
                 "api: pvesh create /nodes/pve2/qemu/202/snapshot --snapname nightly "
                 "--output-format json",
                 "ended pve1 vzsnapshot 105 OK", "ended pve2 qmsnapshot 202 OK",
                 "bulk: Snapshot 'nightly' on pool lab: 2 succeeded, 0 failed, 1 not done"},
                {"create /nodes/pve1/lxc/105/snapshot --snapname nightly",
                 "create /nodes/pve2/qemu/202/snapshot --snapname nightly"}},
        // A forced stop of the running guests: a paused VM is one too.
        runCase{
            "Stop",
            "stop",
            "dev",
            "\"$SIM\" set status 203 running\n",
            clear + "=== Stop pool dev ===\n\n"
                    "[1/2] 200 win-test [VM] on pve2: requesting...\n"
                    "[2/2] 203 dns [CT] on pve2: requesting...\n"
                    "\nWaiting for tasks to finish...\n"
                    "  200 win-test [VM] on pve2: OK\n"
                    "  203 dns [CT] on pve2: OK\n"
                    "\nFinished: 2 succeeded, 0 failed.\n",
            {"bulk: Stop pool dev (2 guests)",
             "api: pvesh create /nodes/pve2/qemu/200/status/stop --output-format json",
             "api: pvesh create /nodes/pve2/lxc/203/status/stop --output-format json",
             "ended pve2 qmstop 200 OK", "ended pve2 vzstop 203 OK",
             "bulk: Stop pool dev: 2 succeeded, 0 failed"},
            {"create /nodes/pve2/qemu/200/status/stop", "create /nodes/pve2/lxc/203/status/stop"}},
        // Only VMs are suspended and resumed; a container of the pool is
        // left alone.
        runCase{"Suspend",
                "suspend",
                "prod",
                "",
                clear + "=== Suspend pool prod ===\n\n"
                        "[1/1] 100 web01 [VM] on pve1: requesting...\n"
                        "\nWaiting for tasks to finish...\n"
                        "  100 web01 [VM] on pve1: OK\n"
                        "\nFinished: 1 succeeded, 0 failed.\n",
                {"bulk: Suspend pool prod (1 guests)",
                 "api: pvesh create /nodes/pve1/qemu/100/status/suspend --output-format json",
                 "ended pve1 qmsuspend 100 OK", "bulk: Suspend pool prod: 1 succeeded, 0 failed"},
                {"create /nodes/pve1/qemu/100/status/suspend"}},
        runCase{"Resume",
                "resume",
                "dev",
                "",
                clear + "=== Resume pool dev ===\n\n"
                        "[1/1] 200 win-test [VM] on pve2: requesting...\n"
                        "\nWaiting for tasks to finish...\n"
                        "  200 win-test [VM] on pve2: OK\n"
                        "\nFinished: 1 succeeded, 0 failed.\n",
                {"bulk: Resume pool dev (1 guests)",
                 "api: pvesh create /nodes/pve2/qemu/200/status/resume --output-format json",
                 "ended pve2 qmresume 200 OK", "bulk: Resume pool dev: 1 succeeded, 0 failed"},
                {"create /nodes/pve2/qemu/200/status/resume"}},
        // On a real node: the member on the silent pve3, which only the pool
        // itself still lists, is named and counted as not done.
        runCase{"ForegroundMemberOnAnOfflineNode",
                "shutdown",
                "lab",
                "\"$SIM\" set foreground on\n",
                clear + "=== Gracefully shut down pool lab ===\n\n"
                        "[1/2] 105 proxy [CT] on pve1: requesting...\n"
                        "[2/2] 202 gpu-worker [VM] on pve2: requesting...\n"
                        "\nWaiting for tasks to finish...\n"
                        "  105 proxy [CT] on pve1: OK\n"
                        "  202 gpu-worker [VM] on pve2: OK\n"
                        "  300 [VM] on pve3: not done (node pve3 is offline)\n"
                        "\nFinished: 2 succeeded, 0 failed, 1 not done.\n",
                {"bulk: Gracefully shut down pool lab (2 guests)",
                 "api: pvesh create /nodes/pve1/lxc/105/status/shutdown --timeout 60 "
                 "--output-format json",
                 "api: pvesh create /nodes/pve2/qemu/202/status/shutdown --timeout 60 "
                 "--output-format json",
                 "ended pve1 vzshutdown 105 OK", "ended pve2 qmshutdown 202 OK",
                 "bulk: Gracefully shut down pool lab: 2 succeeded, 0 failed, 1 not done"},
                {"create /nodes/pve1/lxc/105/status/shutdown --timeout 60",
                 "create /nodes/pve2/qemu/202/status/shutdown --timeout 60"}},
        // A refused request and a failed task both count; the run goes on.
        runCase{"RequestFailsAndTaskFails",
                "snapshot",
                "dev",
                "\"$SIM\" fault add fail 255 --stderr 'VM 103 is locked (backup)' -- pvesh create "
                "/nodes/pve1/qemu/103/snapshot\n"
                "\"$SIM\" set fail vzsnapshot 'snapshot feature is not available'\n",
                clear + "=== Snapshot 'nightly' on pool dev ===\n\n"
                        "[1/3] 103 build-agent [VM] on pve1: requesting...\n"
                        "      FAILED: VM 103 is locked (backup)\n"
                        "[2/3] 200 win-test [VM] on pve2: requesting...\n"
                        "[3/3] 203 dns [CT] on pve2: requesting...\n"
                        "\nWaiting for tasks to finish...\n"
                        "  200 win-test [VM] on pve2: OK\n"
                        "  203 dns [CT] on pve2: FAILED (snapshot feature is not available)\n"
                        "\nFinished: 1 succeeded, 2 failed.\n"
                        "\n"
                        "Failed: 103 build-agent [VM] on pve1: VM 103 is locked (backup)\n"
                        "Failed: 203 dns [CT] on pve2: snapshot feature is not available\n",
                {"bulk: Snapshot 'nightly' on pool dev (3 guests)",
                 "api: pvesh create /nodes/pve1/qemu/103/snapshot --snapname nightly "
                 "--output-format json",
                 "api: pvesh create /nodes/pve2/qemu/200/snapshot --snapname nightly "
                 "--output-format json",
                 "api: pvesh create /nodes/pve2/lxc/203/snapshot --snapname nightly "
                 "--output-format json",
                 "api failed: guest 103: VM 103 is locked (backup)", "ended pve2 qmsnapshot 200 OK",
                 "ended pve2 vzsnapshot 203 snapshot feature is not available",
                 "bulk: Snapshot 'nightly' on pool dev: 1 succeeded, 2 failed"},
                {"create /nodes/pve1/qemu/103/snapshot --snapname nightly",
                 "create /nodes/pve2/qemu/200/snapshot --snapname nightly",
                 "create /nodes/pve2/lxc/203/snapshot --snapname nightly"}},
        // Nothing was started, so nothing is waited for.
        runCase{"EveryRequestFails",
                "start",
                "dev",
                "\"$SIM\" fault add fail 255 --stderr 'cluster not ready - no quorum?' -- pvesh "
                "create\n",
                clear + "=== Start pool dev ===\n\n"
                        "[1/2] 103 build-agent [VM] on pve1: requesting...\n"
                        "      FAILED: cluster not ready - no quorum?\n"
                        "[2/2] 203 dns [CT] on pve2: requesting...\n"
                        "      FAILED: cluster not ready - no quorum?\n"
                        "\nFinished: 0 succeeded, 2 failed.\n"
                        "\n"
                        "Failed: 103 build-agent [VM] on pve1: cluster not ready - no quorum?\n"
                        "Failed: 203 dns [CT] on pve2: cluster not ready - no quorum?\n",
                {"bulk: Start pool dev (2 guests)",
                 "api: pvesh create /nodes/pve1/qemu/103/status/start --output-format json",
                 "api: pvesh create /nodes/pve2/lxc/203/status/start --output-format json",
                 "api failed: guest 103: cluster not ready - no quorum?",
                 "api failed: guest 203: cluster not ready - no quorum?",
                 "bulk: Start pool dev: 0 succeeded, 2 failed"},
                {"create /nodes/pve1/qemu/103/status/start",
                 "create /nodes/pve2/lxc/203/status/start"}},
        // On a platform that runs each task inside its request: a check
        // before the task refuses the request at once, and a failure inside
        // the task is told by the task's status only.
        runCase{"ForegroundRequestRefusedAndTaskFails",
                "snapshot",
                "dev",
                "\"$SIM\" set foreground on\n\"$SIM\" set lock 103 backup\n"
                "\"$SIM\" set duration all 3\n"
                "\"$SIM\" set fail vzsnapshot 'snapshot feature is not available'\n",
                clear + "=== Snapshot 'nightly' on pool dev ===\n\n"
                        "[1/3] 103 build-agent [VM] on pve1: requesting...\n"
                        "      FAILED: VM is locked (backup)\n"
                        "[2/3] 200 win-test [VM] on pve2: requesting...\n"
                        "[3/3] 203 dns [CT] on pve2: requesting...\n"
                        "\nWaiting for tasks to finish...\n"
                        "  200 win-test [VM] on pve2: OK\n"
                        "  203 dns [CT] on pve2: FAILED (snapshot feature is not available)\n"
                        "\nFinished: 1 succeeded, 2 failed.\n"
                        "\n"
                        "Failed: 103 build-agent [VM] on pve1: VM is locked (backup)\n"
                        "Failed: 203 dns [CT] on pve2: snapshot feature is not available\n",
                {"bulk: Snapshot 'nightly' on pool dev (3 guests)",
                 "api: pvesh create /nodes/pve1/qemu/103/snapshot --snapname nightly "
                 "--output-format json",
                 "api: pvesh create /nodes/pve2/qemu/200/snapshot --snapname nightly "
                 "--output-format json",
                 "api: pvesh create /nodes/pve2/lxc/203/snapshot --snapname nightly "
                 "--output-format json",
                 "api failed: guest 103: VM is locked (backup)", "ended pve2 qmsnapshot 200 OK",
                 "ended pve2 vzsnapshot 203 snapshot feature is not available",
                 "bulk: Snapshot 'nightly' on pool dev: 1 succeeded, 2 failed"},
                {"create /nodes/pve1/qemu/103/snapshot --snapname nightly",
                 "create /nodes/pve2/qemu/200/snapshot --snapname nightly",
                 "create /nodes/pve2/lxc/203/snapshot --snapname nightly"}},
        // The HA manager takes the start of the guest it manages; the line
        // says so.
        runCase{
            "ForegroundHAManagedGuest",
            "start",
            "dev",
            "\"$SIM\" set foreground on\n" +
                resourcesReply({vmEntry(103, "build-agent", "stopped", "dev"),
                                "{\"type\":\"qemu\",\"vmid\":1000,\"node\":\"pve2\",\"name\":"
                                "\"scratch\",\"status\":\"stopped\",\"pool\":\"dev\",\"hastate\":"
                                "\"stopped\"}"}),
            clear + "=== Start pool dev ===\n\n"
                    "[1/2] 103 build-agent [VM] on pve1: requesting...\n"
                    "[2/2] 1000 scratch [VM] on pve2: requesting...\n"
                    "\nWaiting for tasks to finish...\n"
                    "  103 build-agent [VM] on pve1: OK\n"
                    "  1000 scratch [VM] on pve2: OK (handed to the HA manager)\n"
                    "\nFinished: 2 succeeded, 0 failed.\n",
            {"bulk: Start pool dev (2 guests)",
             "api: pvesh create /nodes/pve1/qemu/103/status/start --output-format json",
             "api: pvesh create /nodes/pve2/qemu/1000/status/start --output-format json",
             "ended pve1 qmstart 103 OK", "ended pve2 hastart 1000 OK",
             "bulk: Start pool dev: 2 succeeded, 0 failed"},
            {"create /nodes/pve1/qemu/103/status/start",
             "create /nodes/pve2/qemu/1000/status/start"}},
        // A task that logged warnings did its work: it counts as succeeded,
        // and the summary says how many had warnings.
        runCase{"ForegroundTaskWithWarnings",
                "start",
                "dev",
                "\"$SIM\" set foreground on\n\"$SIM\" set warnings vzstart 2\n",
                clear + "=== Start pool dev ===\n\n"
                        "[1/2] 103 build-agent [VM] on pve1: requesting...\n"
                        "[2/2] 203 dns [CT] on pve2: requesting...\n"
                        "\nWaiting for tasks to finish...\n"
                        "  103 build-agent [VM] on pve1: OK\n"
                        "  203 dns [CT] on pve2: OK (WARNINGS: 2)\n"
                        "\nFinished: 2 succeeded (1 with warnings), 0 failed.\n",
                {"bulk: Start pool dev (2 guests)",
                 "api: pvesh create /nodes/pve1/qemu/103/status/start --output-format json",
                 "api: pvesh create /nodes/pve2/lxc/203/status/start --output-format json",
                 "ended pve1 qmstart 103 OK", "ended pve2 vzstart 203 WARNINGS: 2",
                 "bulk: Start pool dev: 2 succeeded (1 with warnings), 0 failed"},
                {"create /nodes/pve1/qemu/103/status/start",
                 "create /nodes/pve2/lxc/203/status/start"}},
        // An answer without a task identifier is a success with nothing to wait for.
        runCase{"AnswersWithoutTask",
                "start",
                "dev",
                "\"$SIM\" fault add reply null -- pvesh create /nodes/pve1/qemu/103/status/start\n"
                "\"$SIM\" fault add empty -- pvesh create /nodes/pve2/lxc/203/status/start\n",
                clear + "=== Start pool dev ===\n\n"
                        "[1/2] 103 build-agent [VM] on pve1: requesting...\n"
                        "      done\n"
                        "[2/2] 203 dns [CT] on pve2: requesting...\n"
                        "      done\n"
                        "\nFinished: 2 succeeded, 0 failed.\n",
                {"bulk: Start pool dev (2 guests)",
                 "api: pvesh create /nodes/pve1/qemu/103/status/start --output-format json",
                 "api: pvesh create /nodes/pve2/lxc/203/status/start --output-format json",
                 "bulk: Start pool dev: 2 succeeded, 0 failed"},
                {"create /nodes/pve1/qemu/103/status/start",
                 "create /nodes/pve2/lxc/203/status/start"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A pool's backup goes out as one request per node with that node's guests,
// to a storage every one of those nodes has, keeping older backups; the
// confirmation opens on Yes, as a single backup's does.
TEST_F(poolsTest, BackingUpAPoolSendsOneRequestPerNode) {
  std::vector<std::string> answers = toConfirmation("backup", "dev");
  // The storage menu is specific to the backup, so its answer is added here and not in
  // toConfirmation. It must come before the confirmation, whose text names the chosen storage.
  answers.push_back(expectTitle("Backup storage", "ok pbs"));
  answers.push_back(expectTitle("Confirm", "yes"));
  const consoleRun run = poolsFlow.answers(answers).run();
  // The sequence places the storage menu at dialog 4 and the confirmation at dialog 5, the indexes
  // used below.
  ASSERT_EQ(run.dialogSummaries(), dialogsThen({selectPool, "menu \"Backup storage\"", confirm}))
      << run.report();
  EXPECT_THAT(run.Dialogs[4].tags(), ElementsAre("local", "pbs"));
  // The question counts guests at the top and requests at the bottom. Of the 3 guests, 200 and 203
  // share pve2 and so share a job, which leaves 2 requests: the one shown and "1 more like it".
  // "--remove 0" is what keeps the older backups that the text promises to keep.
  EXPECT_EQ(run.Dialogs[5].Text,
            "Back up these 3 guests in pool 'dev'?\n\n  103 build-agent [VM] on pve1\n  200 "
            "win-test [VM] on pve2\n  203 dns [CT] on pve2\n\nStorage: pbs\nMode: snapshot\n"
            "Compression: zstd\n\nOne backup job per node; older backups are kept."
            "\n\nRuns: pvesh create /nodes/pve1/vzdump --vmid 103 --storage pbs --mode snapshot "
            "--compress zstd --remove 0 and 1 more like it");
  EXPECT_FALSE(run.Dialogs[5].DefaultNo);
  // Sent side by side: they reach the simulator in either order.
  EXPECT_THAT(requestLines(run),
              testing::UnorderedElementsAre(
                  "create /nodes/pve1/vzdump --vmid 103 --storage pbs --mode snapshot --compress "
                  "zstd --remove 0",
                  "create /nodes/pve2/vzdump --vmid 200,203 --storage pbs --mode snapshot "
                  "--compress zstd --remove 0"));
  // The report has a line per node with its guests in brackets instead of a line per guest, so the
  // numbering runs to 2 and the totals count jobs, not the 3 guests.
  EXPECT_EQ(run.Stdout, clear +
                            "=== Back up pool dev ===\n\n"
                            "[1/2] node pve1 (103): requesting...\n"
                            "[2/2] node pve2 (200, 203): requesting...\n"
                            "\nWaiting for tasks to finish...\n"
                            "  node pve1 (103): OK\n"
                            "  node pve2 (200, 203): OK\n"
                            "\nFinished: 2 succeeded, 0 failed.\n" +
                            enterPrompt)
      << run.report();
  // Only the last two events are looked at here. The exit event comes last, which makes the event
  // before it the run's closing summary.
  EXPECT_EQ(run.ActionLog.back(), exitEvent);
  EXPECT_EQ(run.ActionLog[run.ActionLog.size() - 2],
            "bulk: Back up pool dev: 2 succeeded, 0 failed");
}

// The stop powers guests off: its confirmation says so and opens on No.
TEST_F(poolsTest, StoppingAPoolAsksWithNoPreselected) {
  std::vector<std::string> answers = toConfirmation("stop", "prod");
  answers.push_back(expectTitle("Confirm", "no"));
  const consoleRun run = poolsFlow.answers(answers).run();
  ASSERT_EQ(run.dialogSummaries(), dialogsThen({selectPool, confirm})) << run.report();
  // The warning about lost data stands between the guests and the command. Guest 201 is on pve2
  // and still counts among the "3 more like it", as those are requests of the same kind and not
  // requests to the same node.
  EXPECT_EQ(run.Dialogs[4].Text,
            "Stop these 4 guests in pool 'prod'?\n\n  100 web01 [VM] on pve1\n  101 db01 [CT] on "
            "pve1\n  102 cache01 [CT] on pve1\n  201 monitoring [CT] on pve2\n\nThis immediately "
            "powers off the guests without shutting down their OS. Unsaved data may be lost."
            "\n\nRuns: pvesh create /nodes/pve1/qemu/100/status/stop and 3 more like it");
  // Enter pressed without thought must not power anything off, so the dialog opens on No, in
  // contrast to the start and the backup.
  EXPECT_TRUE(run.Dialogs[4].DefaultNo);
  EXPECT_THAT(requestLines(run), IsEmpty());
}

// On a real node each request ran its task and has ended with it, so a
// status that cannot be read is an ended task whose outcome is unknown: not
// a task still running, and not a success.
TEST_F(poolsTest, BulkRunTellsAnEndedTaskWhoseStatusCannotBeRead) {
  std::vector<std::string> answers = toConfirmation("start", "dev");
  answers.push_back(expectTitle("Confirm", "yes"));
  // Only the read of a task's status fails; the requests themselves go through. The pattern covers
  // both nodes, so neither of the two guests gets a known outcome.
  const consoleRun run =
      poolsFlow.answers(answers)
          .shellFirst(
              "\"$SIM\" set foreground on\n\"$SIM\" set duration all 3\n"
              "\"$SIM\" fault add fail 2 --stderr 'proxy loop detected' -- pvesh get "
              "'/nodes/*/tasks/*/status'\n")
          .run();
  // The tasks are not shown as OK and are counted under failed, although nothing says that they
  // failed: an unknown outcome has to draw the user's attention. The closing list repeats the
  // reason for each.
  EXPECT_EQ(run.Stdout,
            "\033[2J\033[H=== Start pool dev ===\n\n"
            "[1/2] 103 build-agent [VM] on pve1: requesting...\n"
            "[2/2] 203 dns [CT] on pve2: requesting...\n"
            "\nWaiting for tasks to finish...\n"
            "  103 build-agent [VM] on pve1: ended; status unknown: proxy loop "
            "detected\n"
            "  203 dns [CT] on pve2: ended; status unknown: proxy loop detected\n"
            "\nFinished: 0 succeeded, 2 failed.\n"
            "\nFailed: 103 build-agent [VM] on pve1: ended; status unknown: proxy loop detected\n"
            "Failed: 203 dns [CT] on pve2: ended; status unknown: proxy loop detected\n" +
                enterPrompt)
      << run.report();
  // A task's UPID varies from run to run, so the events cannot be compared whole. The text
  // searched for starts with the user field that ends a UPID, which ties the message to the place
  // right after it. One event is expected for each of the two guests.
  EXPECT_EQ(std::count_if(run.ActionLog.begin(), run.ActionLog.end(),
                          [](const std::string& event) {
                            return event.find(
                                       ":root@pam: ended; status unknown: proxy loop "
                                       "detected") != std::string::npos;
                          }),
            2)
      << run.report();
}

// Each request writes into a full temporary directory, so its UPID never
// reaches the console: its task is looked up in the node's task list (whose
// read frees the room again) and waited for, never taken for an answer
// without a task; one whose task cannot be found is not counted a success.
TEST_F(poolsTest, BulkRunLooksUpTheTaskOfARequestWhoseOutputWasLost) {
  struct {
    const char* Name;
    std::string Setup;
    // What follows the two "requesting..." lines, up to the blank line before the totals. A guest
    // whose task was not found is reported here at once, before the waiting part begins.
    std::string Lines;
    // The totals and the list of failed guests, without the last line break, which the comparison
    // adds.
    std::string Summary;
  } cases[] = {
      {"TasksFound", "",
       "\nWaiting for tasks to finish...\n"
       "  103 build-agent [VM] on pve1: OK\n"
       "  203 dns [CT] on pve2: OK\n",
       "Finished: 2 succeeded, 0 failed."},
      {"TaskListUnreadable",
       "\"$SIM\" fault add fail 255 --stderr 'proxy loop' -- pvesh get /nodes/pve2/tasks\n",
       "      the outcome is unknown (the output could not be kept whole, no task found)\n"
       "\nWaiting for tasks to finish...\n"
       "  103 build-agent [VM] on pve1: OK\n",
       "Finished: 1 succeeded, 1 failed.\n"
       "\nFailed: 203 dns [CT] on pve2: the outcome is unknown (the output could not be kept "
       "whole, no task found)"},
  };
  for (const auto& c : cases) {
    // Both cases share the checks below, so the case's name is added to a failure's message to
    // tell them apart.
    SCOPED_TRACE(c.Name);
    std::vector<std::string> answers = toConfirmation("start", "dev");
    answers.push_back(expectTitle("Confirm", "yes"));
    // Two things are needed together: a small temporary directory, and the wrapper around pvesh
    // that makes the answers get lost. In the second case the task list of pve2 fails as well, so
    // the task of 103 on pve1 is still found while that of 203 is not: 1 succeeded, 1 failed.
    const consoleRun run =
        poolsFlow.answers(answers)
            .shellFirst(c.Setup)
            .set(&consoleOptions::TemporaryDirectory, temporaryDirectory::small)
            .wrappedPvesh(answersLostInTurn)
            .run();
    // This part is the same in both cases, because the loss of an answer becomes known only after
    // the request has been sent and its line printed.
    const std::string expected =
        "\033[2J\033[H=== Start pool dev ===\n\n"
        "[1/2] 103 build-agent [VM] on pve1: requesting...\n"
        "[2/2] 203 dns [CT] on pve2: requesting...\n";
    EXPECT_EQ(run.Stdout, expected + c.Lines + "\n" + c.Summary + "\n" + enterPrompt)
        << run.report();
  }
}

// The second task runs while the first is waited for, so it is found
// finished at its first status read.
TEST_F(poolsTest, BulkRunSendsEveryRequestBeforeTheFirstWait) {
  std::vector<std::string> answers = toConfirmation("start", "dev");
  answers.push_back(expectTitle("Confirm", "yes"));
  // The durations override the instant tasks of poolsFlow. The first guest's task has the longer
  // one, so that the second is over by the time the console has finished waiting for the first.
  const consoleRun run =
      poolsFlow.answers(answers)
          .shellFirst("\"$SIM\" set duration qmstart 2\n\"$SIM\" set duration vzstart 1\n")
          .run();

  const std::vector<std::string> calls = callLines(run);
  // Recognises the read of a task's status by its start, the "/tasks/" part and its ending. The
  // other reads below a node and the main menu's "get /cluster/status" do not fit. "/status" has 7
  // characters, and the size is tested first because size() - 7 would wrap around for a shorter
  // line and make compare throw.
  auto isStatusRead = [](const std::string& line) {
    return line.rfind("get /nodes/", 0) == 0 && line.find("/tasks/") != std::string::npos &&
           line.size() > 7 && line.compare(line.size() - 7, 7, "/status") == 0;
  };
  // Searching backwards finds the last request directly. The result is a reverse iterator, which
  // has to be converted before it can be compared with a forward position.
  const auto lastRequest = std::find_if(calls.rbegin(), calls.rend(), [](const std::string& l) {
    return l.rfind("create ", 0) == 0;
  });
  const auto firstStatus = std::find_if(calls.begin(), calls.end(), isStatusRead);
  // Both searches must have found something, as the positions calculated below would otherwise
  // mean nothing.
  ASSERT_NE(lastRequest, calls.rend()) << run.report();
  ASSERT_NE(firstStatus, calls.end()) << run.report();
  // The left side is the forward index of the last request. With 6 calls and the last request at
  // index 3, the search stops two steps from the end, rend() is 4 steps further on, and 4 - 1
  // gives 3. The first status read must have a higher index.
  EXPECT_LT(calls.rend() - lastRequest - 1, firstStatus - calls.begin()) << run.report();

  long firstTaskReads = 0, secondTaskReads = 0;
  for (const std::string& line : calls) {
    if (!isStatusRead(line)) continue;
    // The UPID in the path contains the task's type and the guest's number between colons, which
    // is enough to tell the two tasks apart without knowing the rest of it.
    if (line.find(":qmstart:103:") != std::string::npos) ++firstTaskReads;
    if (line.find(":vzstart:203:") != std::string::npos) ++secondTaskReads;
  }
  EXPECT_GE(firstTaskReads, 2) << "the first task was still running at its first read";
  // Waiting for each request's task before sending the next would need more reads here, because
  // the second task would then still be running when it is first looked at.
  EXPECT_EQ(secondTaskReads, 1) << run.report();
  // The report is compared from the waiting part on, since the lines before it are covered by the
  // other run tests. If that part were missing, find would return npos and substr would throw,
  // which fails the test too.
  EXPECT_EQ(run.Stdout.substr(run.Stdout.find("\nWaiting")),
            "\nWaiting for tasks to finish...\n"
            "  103 build-agent [VM] on pve1: OK\n"
            "  203 dns [CT] on pve2: OK\n"
            "\nFinished: 2 succeeded, 0 failed.\n" +
                enterPrompt);
}

// On a platform that runs each task inside its request, the requests of a
// bulk run go side by side, but never more than four pvesh at once: each is
// a full interpreter on the node.
TEST_F(poolsTest, ForegroundBulkRunKeepsAtMostFourRequestsRunning) {
  // Six guests, so that a limit of four leaves two requests waiting; with four or fewer the limit
  // could not be seen. The entries are written out because vmEntry makes only VMs on pve1, and
  // this list has containers and a guest on pve2.
  std::vector<std::string> members;
  for (const auto& [type, id, node, name] :
       std::vector<std::tuple<std::string, int, std::string, std::string>>{
           {"qemu", 100, "pve1", "web01"},
           {"lxc", 101, "pve1", "db01"},
           {"lxc", 102, "pve1", "cache01"},
           {"qemu", 103, "pve1", "build-agent"},
           {"lxc", 105, "pve1", "proxy"},
           {"lxc", 201, "pve2", "monitoring"}})
    members.push_back("{\"type\":\"" + type + "\",\"vmid\":" + std::to_string(id) + ",\"node\":\"" +
                      node + "\",\"name\":\"" + name +
                      "\",\"status\":\"running\",\"pool\":\"prod\",\"template\":0}");
  // Counts the requests running at once, under a lock, around the real call.
  const std::string countingPvesh =
      "case \"$1\" in\n"
      "  create)\n"
      "    exec 9>>\"$TMPDIR/count.lock\"\n"
      "    flock 9; n=$(( $(cat \"$TMPDIR/running\" 2>/dev/null || echo 0) + 1 ))\n"
      "    echo $n > \"$TMPDIR/running\"\n"
      "    [ $n -le $(cat \"$TMPDIR/most\" 2>/dev/null || echo 0) ] || echo $n > \"$TMPDIR/most\"\n"
      "    flock -u 9\n"
      "    \"$SIM_PVESH\" \"$@\"; status=$?\n"
      "    flock 9; echo $(( $(cat \"$TMPDIR/running\") - 1 )) > \"$TMPDIR/running\"; flock -u 9\n"
      "    exit $status ;;\n"
      "esac\n"
      "exec \"$SIM_PVESH\" \"$@\"\n";
  // The snapshot suits the purpose because it takes guests in whatever status, so each of the six
  // entries becomes a request.
  std::vector<std::string> answers = toConfirmation("snapshot", "prod");
  answers.push_back(expectTitle("Confirm", "yes"));
  // In foreground mode a request lasts as long as its task, and the set duration makes the
  // requests overlap long enough to be counted. The time limit is set explicitly, as the six
  // requests cannot all run at once and take longer together.
  const consoleRun run =
      poolsFlow.answers(answers)
          .shellFirst("\"$SIM\" set foreground on\n\"$SIM\" set duration all 8\n" +
                      resourcesReply(members))
          .wrappedPvesh(countingPvesh)
          .set(&consoleOptions::Timeout, std::chrono::seconds(120))
          .run();

  EXPECT_EQ(run.Exit, 0) << run.report();
  // The wrapper raises the number in "running" before a request and lowers it afterwards, and
  // keeps the highest value in "most". It holds the lock only while it changes these files. If it
  // kept the lock during the real call, the requests would wait for one another and the count
  // could never exceed 1.
  std::ifstream most(run.TemporaryDirectory + "/most");
  // If the file is missing, the read fails and the value stays 0, so a wrapper that was never
  // called cannot pass the check below.
  int highest = 0;
  most >> highest;
  // The test asks for exactly four: a lower number would mean that the requests do not use the
  // places they have, a higher one that the limit does not hold.
  EXPECT_EQ(highest, 4) << "side by side, and bounded\n" << run.report();
  // The limit may delay requests but not drop any, so all six guests must be in the totals.
  EXPECT_THAT(run.Stdout, HasSubstr("\nFinished: 6 succeeded, 0 failed.\n")) << run.report();
}

// Leaving by a signal in the middle of a bulk run logged nothing of the
// requests it left running, and said nothing of them going on.
TEST_F(poolsTest, ASignalDuringABulkRunLogsEveryRequestLeftRunning) {
  std::vector<std::string> answers = toConfirmation("start", "dev");
  answers.push_back(expectTitle("Confirm", "yes"));
  // The second request sends the signal as it starts; both run far longer
  // than the run may take, and their pids are kept for the cleanup.
  const std::string signallingPvesh =
      "case \"$1 $2\" in\n"
      "  'create '*)\n"
      "    echo $$ >> \"$TMPDIR/request-pids\"\n"
      "    case \"$2\" in */203/*) kill -TERM $PPID ;; esac ;;\n"
      "esac\n"
      "exec \"$SIM_PVESH\" \"$@\"\n";
  // The long duration makes sure that both requests are still running when the signal arrives. The
  // wrapper notes its process number and then replaces itself by the real call with exec, so the
  // number stays that of the running request.
  const consoleRun run =
      poolsFlow.answers(answers)
          .shellFirst("\"$SIM\" set foreground on\n\"$SIM\" set duration all 600\n")
          .wrappedPvesh(signallingPvesh)
          .run();
  std::ifstream pids(run.TemporaryDirectory + "/request-pids");
  // Ends the requests that outlive the console by design. The loop stops at the end of the file,
  // and the test for a positive number matters because kill treats 0 and negative numbers as whole
  // groups of processes, which could include the test itself.
  for (int pid = 0; pids >> pid;)
    if (pid > 0) ::kill(pid, SIGKILL);  // the test's own cleanup

  // The usual convention for a program ended by a signal: 128 plus the signal's number, here 128 +
  // 15 = 143.
  EXPECT_EQ(run.Exit, 128 + SIGTERM) << run.report();
  // The log has no closing "bulk:" line with totals, since the run did not finish. Each open
  // request gets an event of its own instead, with its full command, and these come before the
  // exit event. No UPID is named, as neither request has answered yet.
  EXPECT_THAT(
      run.ActionLog,
      ElementsAre(startEvent("pve1"), "bulk: Start pool dev (2 guests)",
                  "api: pvesh create /nodes/pve1/qemu/103/status/start --output-format json",
                  "api: pvesh create /nodes/pve2/lxc/203/status/start --output-format json",
                  "task: pvesh create /nodes/pve1/qemu/103/status/start --output-format "
                  "json still running, no longer followed",
                  "task: pvesh create /nodes/pve2/lxc/203/status/start --output-format "
                  "json still running, no longer followed",
                  exitEvent))
      << run.report();
  // The count covers both requests, the one for 103 and the one that sent the signal. The message
  // must be the last thing on the terminal, after the interrupted report.
  EXPECT_THAT(run.Stdout, testing::EndsWith("2 requests started by this console are still "
                                            "running; they go on without the console.\n"));
  EXPECT_FALSE(run.TmpDirsLeft);
}

// Names, pool identifiers, error texts and exit statuses come from the
// cluster; printed raw they could clear the screen, recolour it or retitle
// the window. Only the program's own clear and home reach the terminal, and
// an error text of several lines stays on its one line, so it cannot forge a
// line of the report.
TEST_F(poolsTest, BulkRunPrintsClusterTextEscaped) {
  const std::string hostilePool = "ops\033]0;pwned\007";
  const std::string setup =
      "\"$SIM\" fault add reply '[{\"poolid\":\"ops\\u001b]0;pwned\\u0007\"}]' -- pvesh get "
      "/pools\n" +
      resourcesReply({"{\"type\":\"qemu\",\"vmid\":103,\"node\":\"pve1\",\"name\":\"evil\\u001b["
                      "2Jname\\u009b31m\","
                      "\"status\":\"stopped\",\"pool\":\"ops\\u001b]0;pwned\\u0007\"}",
                      "{\"type\":\"lxc\",\"vmid\":203,\"node\":\"pve2\",\"name\":\"dns\","
                      "\"status\":\"stopped\","
                      "\"pool\":\"ops\\u001b]0;pwned\\u0007\"}"}) +
      "\"$SIM\" fault add fail 255 --stderr \"$(printf 'locked\\033[31m red\\n  101 db01 [CT] on "
      "pve1: OK')\" -- pvesh create "
      "/nodes/pve1/qemu/103/status/start\n"
      "\"$SIM\" set fail vzstart \"$(printf 'bad\\033]0;t\\007 end')\"\n";
  const consoleRun run =
      poolsFlow
          .answers({expectTitle("Resource Pools", "ok start"),
                    expectTitle("Select pool", "ok " + hostilePool), expectTitle("Confirm", "yes")})
          .shellFirst(setup)
          .run();

  // The picker and the confirmation appear as for an ordinary name, which shows that the control
  // characters break neither the choice of the pool nor the read of its members.
  ASSERT_EQ(run.dialogSummaries(), dialogsThen({selectPool, confirm})) << run.report();
  // Dialogs get the text as it is.
  EXPECT_EQ(run.Dialogs[4].Text, "Start these 2 guests in pool '" + hostilePool +
                                     "'?\n\n  103 evil\033[2Jname\xc2\x9b"
                                     "31m [VM] on pve1\n  203 dns [CT] on pve2\n\nRuns: pvesh "
                                     "create /nodes/pve1/qemu/103/status/start and 1 more like it");
  EXPECT_EQ(run.Stdout, clear +
                            "=== Start pool ops\\x1b]0;pwned\\x07 ===\n\n"
                            "[1/2] 103 evil\\x1b[2Jname\\u009b31m [VM] on pve1: requesting...\n"
                            "      FAILED: locked\\x1b[31m red\\x0a  101 db01 [CT] on pve1: OK\n"
                            "[2/2] 203 dns [CT] on pve2: requesting...\n"
                            "\nWaiting for tasks to finish...\n"
                            "  203 dns [CT] on pve2: FAILED (bad\\x1b]0;t\\x07 end)\n"
                            "\nFinished: 0 succeeded, 2 failed.\n"
                            "\nFailed: 103 evil\\x1b[2Jname\\u009b31m [VM] on pve1: "
                            "locked\\x1b[31m red\\x0a  101 db01 [CT] on pve1: OK\n"
                            "Failed: 203 dns [CT] on pve2: bad\\x1b]0;t\\x07 end\n" +
                            enterPrompt);
  // A check on the whole output, independent of the text above: the two escape characters are
  // those of the program's own erase and home sequences, so none came from the cluster.
  EXPECT_EQ(std::count(run.Stdout.begin(), run.Stdout.end(), '\033'), 2);
  EXPECT_THAT(requestLines(run),
              testing::UnorderedElementsAre("create /nodes/pve1/qemu/103/status/start",
                                            "create /nodes/pve2/lxc/203/status/start"));
}

// --- by tag ---------------------------------------------------------------------------

// The set-up's own requests are left out of what the console sent. The
// demo's guests tagged anew: 100 (running), 103 and 203 (stopped) carry
// "db"; 100 also "prod".
const std::string taggedDemo =
    "\"$SIM_PVESH\" set /nodes/pve1/qemu/100/config --tags 'prod;db' >/dev/null\n"
    "\"$SIM_PVESH\" set /nodes/pve1/qemu/103/config --tags db >/dev/null\n"
    "\"$SIM_PVESH\" set /nodes/pve2/lxc/203/config --tags db >/dev/null\n";

// The set-up changes tags through pvesh, so its calls are recorded along with the console's. They
// are recognised by an argument that is exactly "--tags", as in taggedDemo, or "tags", as after
// "--delete". Another kind of change in a test's set-up would have to be added here, or it would
// count as sent by the console.
std::vector<argv> requestsOfTheConsole(const consoleRun& run) {
  std::vector<argv> out;
  for (const argv& call : requests(run))
    if (std::find(call.begin(), call.end(), "--tags") == call.end() &&
        std::find(call.begin(), call.end(), "tags") == call.end())
      out.push_back(call);
  return out;
}

// Follows the way from the tag menu to the finished run. The dialogs differ from a pool's in one
// step: after the tag is chosen, a second menu asks for the action, whereas for a pool the action
// comes first.
TEST_F(poolsTest, ActsOnAllGuestsWithATagAsOnAPool) {
  const consoleRun run =
      poolsFlow
          .answers({expectTitle("Resource Pools", "ok tag"), expectTitle("Select tag", "ok db"),
                    expectTitle("Guests with tag 'db'", "ok start"), expectTitle("Confirm", "yes")})
          .shellFirst(taggedDemo)
          .run();
  ASSERT_EQ(run.dialogSummaries(),
            dialogsThen({"menu \"Select tag\"", "menu \"Guests with tag 'db'\"", confirm}))
      << run.report();
  // Every tag in use, with how many guests carry it.
  EXPECT_EQ(run.Dialogs[3].Text, "Tag:");
  // The tag db is on 100, 103 and 203, and prod on 100 alone. The demo's "web" is gone because
  // setting the tags of 100 replaced the old ones, so it must not be offered any more.
  EXPECT_THAT(run.Dialogs[3].Items, ElementsAre("db", "3 guests", "prod", "1 guests"));
  // The menu has the pool actions except for the list, the backup and the choice of a tag, and the
  // texts speak of the tag instead of the pool.
  EXPECT_THAT(run.Dialogs[4].Items,
              ElementsAre("start", "Start all stopped guests with the tag", "shutdown",
                          "Gracefully shut down all running guests with the tag", "snapshot",
                          "Snapshot all guests with the tag", "suspend",
                          "Suspend all running VMs with the tag", "resume",
                          "Resume all paused VMs with the tag", "stop",
                          "Stop all guests with the tag", "back", "Back"));
  // Guest 100 carries the tag too but is running, so the start takes 2 of the 3 tagged guests.
  // They are on different nodes, just as the members of a pool may be.
  EXPECT_EQ(run.Dialogs[5].Text,
            "Start these 2 guests with tag 'db'?\n\n  103 build-agent [VM] on pve1\n  203 dns [CT] "
            "on pve2\n\nRuns: pvesh create /nodes/pve1/qemu/103/status/start and 1 more like it");
  EXPECT_FALSE(run.Dialogs[5].DefaultNo);
  // Sent side by side: they reach the simulator in either order.
  EXPECT_THAT(requestsOfTheConsole(run),
              testing::UnorderedElementsAre(pvesh("create", "/nodes/pve1/qemu/103/status/start"),
                                            pvesh("create", "/nodes/pve2/lxc/203/status/start")));
  EXPECT_THAT(run.Stdout, testing::StartsWith(clear + "=== Start tag db ===\n\n")) << run.Stdout;
  // The totals must be followed directly by the prompt: a run without failures has no closing list
  // in between.
  EXPECT_THAT(run.Stdout, HasSubstr("\nFinished: 2 succeeded, 0 failed.\n" + enterPrompt));
  // Guards the index below; event 0 is the console's start, so the run's opening line is event 1.
  ASSERT_GE(run.ActionLog.size(), 2u);
  EXPECT_EQ(run.ActionLog[1], "bulk: Start tag db (2 guests)");
}

TEST_F(poolsTest, ATagWithoutTargetsOrNoTagsAtAllSaysSo) {
  struct {
    // Shown through SCOPED_TRACE when a check fails, as both cases run within one test.
    const char* Name;
    std::string Setup;
    // Plain answers without titles; the sequence in Dialogs shows whether each one reached the
    // dialog it was meant for.
    std::vector<std::string> Answers;
    // The dialogs between the first and the second showing of the pools menu, as dialogsThen takes
    // them. The last one is the message that is compared.
    std::vector<std::string> Dialogs;
    std::string Message;
  } cases[] = {
      {"NoTargets",
       taggedDemo,
       {"ok tag", "ok prod", "ok start", "ok"},
       {"menu \"Select tag\"", "menu \"Guests with tag 'prod'\"", "msgbox \"Nothing to do\""},
       "No guests with tag 'prod' match this action."},
      {"NoTags",
       "\"$SIM_PVESH\" set /nodes/pve1/qemu/100/config --delete tags >/dev/null\n",
       {"ok tag", "ok"},
       {"msgbox \"No tags\""},
       "No guest in the cluster has a tag."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const consoleRun run = poolsFlow.answers(c.Answers).shellFirst(c.Setup).run();
    // With the tag prod, the only guest is 100, which runs already, so the start finds no target
    // after the action was chosen. Without any tag the message comes at once, before a tag menu
    // that would have nothing to offer.
    ASSERT_EQ(run.dialogSummaries(), dialogsThen(c.Dialogs)) << run.report();
    // The case's dialogs start at index 3, so the last of n is at 2 + n: dialog 5 for the three of
    // NoTargets and dialog 3 for the single one of NoTags.
    EXPECT_EQ(run.Dialogs[2 + c.Dialogs.size()].Text, c.Message);
    // The plain list of requests would not be empty here, as the set-up itself changes tags in
    // both cases; hence the filtered one.
    EXPECT_THAT(requestsOfTheConsole(run), IsEmpty());
  }
}

}  // namespace
}  // namespace tarnfold::flowkit

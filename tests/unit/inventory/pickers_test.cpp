// The guest and node pickers, in-process: canned answers of the cluster and
// scripted dialogs.
#include "inventory/pickers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include "support/scripted.h"

namespace tarnfold {
namespace {

using testkit::cancel;
using testkit::cannedCommands;
using testkit::choose;
using testkit::scriptedAnswer;
using testkit::scriptedDialogs;
using testkit::yes;

// pve2 is listed before pve1, so a menu that merely kept the listing's order would fail the tests
// below. pve3 is the offline one: with online nodes asked for, two remain, and one more exclusion
// leaves a single node.
const char* threeNodes = R"([{"node":"pve2","status":"online"},{"node":"pve1","status":"online"},)"
                         R"({"node":"pve3","status":"offline"}])";

TEST(pickNode, OffersTheOnlineNodesButTheExcludedOneAndReturnsTheChoice) {
  cannedCommands commands;
  commands.read("/nodes", threeNodes);
  scriptedDialogs dialogs({choose("pve2")});
  std::optional<std::string> p = pickNode("Migrate to:", "", true);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "pve2");
  ASSERT_EQ(dialogs.shown().size(), 1u);
  const std::vector<std::string>& args = dialogs.shown()[0].Args;
  // The menu entries are the tail of the argument list, each a tag followed by its label, so two
  // nodes make four strings. An offline pve3 let in by mistake would sort last and push pve1 out
  // of this tail.
  EXPECT_EQ(std::vector<std::string>(args.end() - 4, args.end()),
            (std::vector<std::string>{"pve1", "node", "pve2", "node"}));
  EXPECT_TRUE(commands.unmatched().empty());
}

// The exclusion removes pve1 and the status removes pve3, so pve2 is the one candidate. The empty
// script says that no dialog is due, and the check on shown() confirms it.
TEST(pickNode, TakesTheOnlyNodeLeftWithoutAsking) {
  cannedCommands commands;
  commands.read("/nodes", threeNodes);
  scriptedDialogs dialogs({});
  std::optional<std::string> p = pickNode("Migrate to:", "pve1", true);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "pve2");
  EXPECT_TRUE(dialogs.shown().empty());
}

// Each half sits in its own block so that its canned answers and scripted dialogs are gone before
// the next pair is set up. A failed read and a cancel both return no value; what tells them apart
// for the user is the box, which carries the error output but not the exit status.
TEST(pickNode, ReportsAFailedReadAndACancel) {
  {
    cannedCommands commands;
    commands.readFails("/nodes", "exit status 255", "ipcc_send_rec[1] failed: Connection refused");
    scriptedDialogs dialogs({choose("")});
    EXPECT_FALSE(pickNode("Migrate to:", "", true));
    ASSERT_EQ(dialogs.kinds(), std::vector<std::string>{"--msgbox"});
    EXPECT_EQ(dialogs.shown()[0].text(),
              "Could not list nodes:\nipcc_send_rec[1] failed: Connection refused");
  }
  {
    cannedCommands commands;
    commands.read("/nodes", threeNodes);
    scriptedDialogs dialogs({cancel()});
    // Offline nodes count here, so three remain and a menu has to appear. With one node left there
    // would be no dialog to cancel.
    EXPECT_FALSE(pickNode("Migrate to:", "", false));
    EXPECT_EQ(dialogs.kinds(), std::vector<std::string>{"--menu"});
  }
}

// --- the guest picker ---------------------------------------------------------

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// One guest of a /cluster/resources answer.
struct vm {
  int ID;
  std::string Type, Name, Node, Status, Pool;
  // These three have defaults and stand last, so a row may end at Pool. A row that needs Tags
  // alone still has to give empty strings for Lock and HAState, as manyVMs does, because aggregate
  // initialisation goes by position.
  std::string Lock = {}, HAState = {}, Tags = {};
};

std::string resources(const std::vector<vm>& gs) {
  // Started as an array and not as a default value, so that an empty cluster dumps as [] and not
  // as null. The NoGuestsAtAll case depends on this.
  nlohmann::json doc = nlohmann::json::array();
  for (const vm& g : gs) {
    nlohmann::json e = {
        {"type", g.Type}, {"vmid", g.ID}, {"name", g.Name}, {"node", g.Node}, {"status", g.Status}};
    // An empty field is left out of the entry altogether instead of being sent as an empty string.
    // The labels are thereby tested against absent keys, and the order of the entries stays the
    // order of the rows, unsorted.
    if (!g.Pool.empty()) e["pool"] = g.Pool;
    if (!g.Lock.empty()) e["lock"] = g.Lock;
    if (!g.HAState.empty()) e["hastate"] = g.HAState;
    if (!g.Tags.empty()) e["tags"] = g.Tags;
    doc.push_back(e);
  }
  return doc.dump();
}

// Listed out of order, as the API may list them; a storage entry among them.
const std::vector<vm> smallCluster = {
    {104, "qemu", "legacy-erp", "pve1", "stopped", ""},
    {100, "qemu", "web01", "pve1", "running", "prod"},
    {101, "lxc", "db01", "pve1", "running", "prod"},
    {200, "qemu", "win-test", "pve2", "paused", "dev"},
};

// `n` running VMs 100, 101, ...: "web-ID" for the first ten and "db-ID"
// after, on pve1 and pve2 in turn, every fifth in pool Prod, every third
// tagged "eu" and "Rack".
std::vector<vm> manyVMs(int n) {
  std::vector<vm> out;
  for (int i = 0; i < n; ++i) {
    const int id = 100 + i;
    // For i = 15 this gives VM 115, named db-115, on pve2 because 15 is odd, in pool Prod and
    // tagged, as 15 divides by both 5 and 3. With n = 20 there are ten names of each prefix, ten
    // guests on each node, four in the pool (100, 105, 110, 115) and seven tagged (100, 103 and so
    // on to 118). The filter cases count on these numbers.
    out.push_back({id, "qemu", (i < 10 ? "web-" : "db-") + std::to_string(id),
                   i % 2 ? "pve2" : "pve1", "running", i % 5 == 0 ? "Prod" : "", "", "",
                   i % 3 == 0 ? "eu;Rack" : ""});
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so canned answers and recorded calls do not carry
// over. The dialogs are left to the test body, since their script differs from case to case.
struct guestPicker : testing::Test {
  testkit::consoleSession Session;
  cannedCommands Commands;
  // Has to run before pickGuest, which reads this path. A test that calls it again in a loop
  // relies on the next pick seeing the new listing.
  void cluster(const std::vector<vm>& gs) { Commands.read("/cluster/resources", resources(gs)); }
};

// Guest 104 comes first in the listing but second in the menu, so returning the right one shows
// that the choice is looked up by its tag and not by its position. Container 101 is missing from
// the menu because the kind asked for is qemu.
TEST_F(guestPicker, OffersTheGuestsOfTheKindByIDAndReturnsTheChosenOne) {
  cluster(smallCluster);
  scriptedDialogs dialogs({choose("104")});
  std::optional<guest> p = pickGuest("qemu", "Select a VM:");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ID, 104);
  EXPECT_EQ(p->Name, "legacy-erp");
  EXPECT_EQ(p->Node, "pve1");
  ASSERT_THAT(dialogs.summaries(), ElementsAre("menu \"Select guest\""));
  EXPECT_EQ(dialogs.shown()[0].text(), "Select a VM:");
  EXPECT_THAT(dialogs.shown()[0].items(),
              ElementsAre("100", "[VM] web01 (running) on pve1 {prod}", "104",
                          "[VM] legacy-erp (stopped) on pve1", "200",
                          "[VM] win-test (paused) on pve2 {dev}"));
  EXPECT_THAT(Commands.calls(), ElementsAre("pvesh get /cluster/resources --output-format json"));
  // Picking just reads, so nothing may reach the action log.
  EXPECT_THAT(Session.actionLog(), IsEmpty());
}

// An empty kind means no restriction by type. The mark in the label is then what tells a container
// from a VM, and the returned Type tells the caller.
TEST_F(guestPicker, BothKindsAreOneListAndContainersAreMarked) {
  cluster(smallCluster);
  scriptedDialogs dialogs({choose("101")});
  std::optional<guest> p = pickGuest("", "Select the VM or container to back up:");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Type, "lxc");
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_THAT(dialogs.shown()[0].tags(), ElementsAre("100", "101", "104", "200"));
  // Tags and labels alternate, so the label of the entry at position n is item 2n + 1: 101 is at
  // position 1, its label at index 3.
  EXPECT_EQ(dialogs.shown()[0].items()[3], "[CT] db01 (running) on pve1 {prod}");
}

// A menu label is one line: a line feed, an escape sequence or a DEL (which
// erases on many terminals) in cluster text is shown escaped, so it can
// neither start a line nor drive the screen.
TEST_F(guestPicker, LabelsShowControlCharactersEscaped) {
  // The first name imitates the end of a genuine label after its line feed; the real status and
  // node must still follow it on the same line. In the second name the literal is split before 01
  // because a hex escape in C++ takes in every hex digit that follows, and 0 and 1 would become
  // part of \x7f.
  cluster({{100, "qemu", "web\nforged (running) on pve9", "pve1", "running", "p\x1b[1m"},
           {101, "qemu",
            "db\x7f\x7f"
            "01",
            "pve1", "stopped", ""}});
  scriptedDialogs dialogs({cancel()});
  EXPECT_FALSE(pickGuest("qemu", "Select a VM:"));
  ASSERT_EQ(dialogs.shown().size(), 1u);
  // The expectations are raw strings: \x0a here is four visible characters, a backslash and three
  // more, and not a line feed.
  EXPECT_THAT(
      dialogs.shown()[0].items(),
      ElementsAre("100", R"([VM] web\x0aforged (running) on pve9 (running) on pve1 {p\x1b[1m})",
                  "101", R"([VM] db\x7f\x7f01 (stopped) on pve1)"));
}

// Why an action may be refused and how the team groups the guest, after
// the label and only where the guest has it: the lock, the HA state, each
// tag in the order given.
TEST_F(guestPicker, LabelsEndWithLockHAStateAndTags) {
  // The rows take the extras apart: 100 has all of them, 101 has tags alone, 102 an HA state alone
  // and 103 none. In zz;;aa the empty piece between the semicolons gives no bare # sign, and zz
  // stays ahead of aa because tags are not sorted. Row 104 shows that lock and tags are escaped
  // like the name; its last literal is split because b is a hex digit too.
  cluster({{100, "qemu", "web01", "pve1", "running", "prod", "backup", "started", "db;eu"},
           {101, "qemu", "db01", "pve1", "stopped", "", "", "", "zz;;aa"},
           {102, "qemu", "app", "pve2", "running", "", "", "migrate", ""},
           {103, "qemu", "plain", "pve2", "running", "dev"},
           {104, "qemu", "odd", "pve2", "running", "", "mi\ngrate", "",
            "a\x1b"
            "b"}});
  scriptedDialogs dialogs({cancel()});
  EXPECT_FALSE(pickGuest("qemu", "Select a VM:"));
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_THAT(
      dialogs.shown()[0].items(),
      ElementsAre("100", "[VM] web01 (running) on pve1 {prod} locked:backup HA:started #db #eu",
                  "101", "[VM] db01 (stopped) on pve1 #zz #aa", "102",
                  "[VM] app (running) on pve2 HA:migrate", "103",
                  "[VM] plain (running) on pve2 {dev}", "104",
                  R"([VM] odd (running) on pve2 locked:mi\x0agrate #a\x1bb)"));
}

// Answers holds one entry for each dialog expected, including the OK that closes a message box.
// Dialogs lists the same dialogs by kind and title, in the order they appear.
struct pickerRefusal {
  const char* Name;
  std::string Type;
  std::vector<scriptedAnswer> Answers;
  std::vector<std::string> Dialogs;  // summaries
  std::string Message;               // the last box's text, when one explains
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const pickerRefusal& c, std::ostream* os) { *os << c.Name; }

// guestPicker already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring a second Test base with it.
struct guestPickerRefusal : guestPicker, testing::WithParamInterface<pickerRefusal> {};

// Every way the picker ends without a guest reads only the listing.
TEST_P(guestPickerRefusal, ReturnsNoGuest) {
  const pickerRefusal& c = GetParam();
  // The name of the case also selects its listing, so renaming a case changes what it tests: a
  // name not handled below gets smallCluster. It is copied into a std::string because == on two
  // char pointers would compare addresses.
  const std::string name = c.Name;
  if (name == "ListingFails")
    Commands.readFails("/cluster/resources", "exit status 2", "permission denied - Sys.Audit");
  else if (name == "NoGuestsAtAll")
    cluster({});
  else if (name == "NothingOfTheKind")
    cluster(manyVMs(3));
  else if (name != "PveshMissing")
    cluster(smallCluster);
  scriptedDialogs dialogs(c.Answers);
  EXPECT_FALSE(pickGuest(c.Type, "Select:"));
  EXPECT_EQ(dialogs.summaries(), c.Dialogs);
  if (!c.Message.empty()) {
    EXPECT_EQ(dialogs.shown().back().text(), c.Message);
  }
  // For this case no answer was recorded, and the missing command must be noticed before anything
  // is run. All other cases read the listing exactly once, even where the menu is shown twice.
  if (name == "PveshMissing") {
    EXPECT_THAT(Commands.calls(), IsEmpty());
  } else {
    EXPECT_THAT(Commands.calls(), ElementsAre("pvesh get /cluster/resources --output-format json"));
  }
  EXPECT_EQ(dialogs.unscripted(), 0);
}

// 101 exists in smallCluster but is a container, so a menu of VMs does not offer it. 0100 equals
// 100 as a number, yet it is refused as well: an answer has to be the tag exactly as offered. The
// last argument turns each Name into the test's suffix, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    cases, guestPickerRefusal,
    testing::Values(pickerRefusal{"Cancel", "qemu", {cancel()}, {"menu \"Select guest\""}, ""},
                    // Not an answer: the menu is shown again, and then cancelled.
                    pickerRefusal{"AnswerNotOffered",
                                  "qemu",
                                  {choose("101"), cancel()},
                                  {"menu \"Select guest\"", "menu \"Select guest\""},
                                  ""},
                    pickerRefusal{"AnswerWithLeadingZero",
                                  "qemu",
                                  {choose("0100"), cancel()},
                                  {"menu \"Select guest\"", "menu \"Select guest\""},
                                  ""},
                    pickerRefusal{"ListingFails",
                                  "qemu",
                                  {yes()},
                                  {"msgbox \"Error\""},
                                  "Could not list guests:\npermission denied - Sys.Audit"},
                    pickerRefusal{"NothingOfTheKind",
                                  "lxc",
                                  {yes()},
                                  {"msgbox \"Nothing found\""},
                                  "No matching guests were found in the cluster."},
                    pickerRefusal{"NoGuestsAtAll",
                                  "",
                                  {yes()},
                                  {"msgbox \"Nothing found\""},
                                  "No matching guests were found in the cluster."},
                    pickerRefusal{
                        "PveshMissing",
                        "qemu",
                        {yes()},
                        {"msgbox \"Command unavailable\""},
                        "The command 'pvesh' is not installed or not available on this node."}),
    [](const auto& info) { return std::string(info.param.Name); });

// The filter step comes exactly when the menu would show fewer lines than
// it has guests: 14 on a 24-row terminal, 12 on a 20-row one.
TEST_F(guestPicker, AsksForAFilterOnlyBeyondOneScreen) {
  // The rows come in pairs on either side of a limit: 14 and 15 guests at 24 rows, 12 and 13 at
  // 20. The 50-row pair changes at 14 as well, so a taller terminal does not make the menu longer.
  struct {
    int Guests;
    terminalSizeResult Terminal;
    std::string First;
  } cases[] = {{14, {24, 80}, "menu"},     {15, {24, 80}, "inputbox"}, {12, {20, 60}, "menu"},
               {13, {20, 60}, "inputbox"}, {14, {50, 200}, "menu"},    {15, {50, 200}, "inputbox"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Guests) + " guests, " + std::to_string(c.Terminal.Rows) +
                 " rows");
    cluster(manyVMs(c.Guests));
    // One cancel is enough, because it ends the picker at its first dialog, whether that is the
    // menu or the filter.
    scriptedDialogs dialogs({cancel()}, c.Terminal);
    EXPECT_FALSE(pickGuest("qemu", "Select a VM:"));
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].kind(), "--" + c.First);
  }
}

// MenuPrompt and Message select the path after the filter box: a menu, a message box, or neither.
// Neither covers two endings, a typed ID that picks its guest at once and a cancelled filter, and
// Picked tells these apart.
struct filterCase {
  const char* Name;
  scriptedAnswer Typed;
  std::string MenuPrompt;         // empty: no menu follows
  std::vector<std::string> Tags;  // offered by the menu
  std::string Message;            // the box that follows instead, if any
  int Picked;                     // the guest picked; 0 for none
};

void PrintTo(const filterCase& c, std::ostream* os) { *os << c.Name; }

struct guestFilter : guestPicker, testing::WithParamInterface<filterCase> {};

TEST_P(guestFilter, OffersTheMatchesAndSaysHowManyMatched) {
  const filterCase& c = GetParam();
  // Twenty is beyond one screen, so the filter box comes first in each case.
  cluster(manyVMs(20));
  // The script is built in the order the dialogs are due: the filter, then the menu or the box. A
  // menu with Picked at 0 is answered by cancelling it.
  std::vector<scriptedAnswer> answers = {c.Typed};
  if (!c.MenuPrompt.empty())
    answers.push_back(c.Picked ? choose(std::to_string(c.Picked)) : cancel());
  if (!c.Message.empty()) answers.push_back(yes());
  scriptedDialogs dialogs(answers);
  std::optional<guest> p = pickGuest("qemu", "Select a VM:");

  std::vector<std::string> expected = {"inputbox \"Select guest\""};
  if (!c.MenuPrompt.empty()) expected.push_back("menu \"Select guest\"");
  if (!c.Message.empty()) expected.push_back("msgbox \"Nothing found\"");
  // This has to stop the test on a mismatch, since the checks below index the second dialog.
  ASSERT_EQ(dialogs.summaries(), expected);
  EXPECT_EQ(dialogs.shown()[0].text(),
            "Select a VM:\n\n20 guests. Type part of an ID, a name, a node or a pool to narrow "
            "the list, or nothing for all of them:");
  if (!c.MenuPrompt.empty()) {
    EXPECT_EQ(dialogs.shown()[1].text(), c.MenuPrompt);
    EXPECT_EQ(dialogs.shown()[1].tags(), c.Tags);
  }
  if (!c.Message.empty()) {
    EXPECT_EQ(dialogs.shown().back().text(), c.Message);
  }
  EXPECT_EQ(p.has_value(), c.Picked != 0);
  if (p) {
    EXPECT_EQ(p->ID, c.Picked);
  }
  // The filter works on the listing already read; narrowing it must not ask the cluster again.
  EXPECT_EQ(Commands.calls().size(), 1u);
}

// The last ID is included when the step lands on it: from 100 to 118 by 3 gives seven tags, from
// 101 to 119 by 2 gives ten.
std::vector<std::string> tagsFrom(int first, int last, int step = 1) {
  std::vector<std::string> out;
  for (int id = first; id <= last; id += step) out.push_back(std::to_string(id));
  return out;
}

// A filter matches as a substring and regardless of case, in ID, name, node, pool or tag. Typing
// 117 picks that guest because it is a complete ID, while 1 is no guest's ID and merely filters,
// matching all 20 since each ID begins with it. The 200,000 typed characters are quoted as the
// first 60 and three dots.
INSTANTIATE_TEST_SUITE_P(
    cases, guestFilter,
    testing::Values(
        filterCase{"NothingTypedKeepsAll", choose(""),
                   "All 20 guests.\nSelect a VM:", tagsFrom(100, 119), "", 104},
        filterCase{"PartOfAnID", choose("11"),
                   "10 of 20 guests match \"11\".\nSelect a VM:", tagsFrom(110, 119), "", 113},
        filterCase{"PartOfAName", choose("web"),
                   "10 of 20 guests match \"web\".\nSelect a VM:", tagsFrom(100, 109), "", 100},
        filterCase{"ANode", choose("pve2"),
                   "10 of 20 guests match \"pve2\".\nSelect a VM:", tagsFrom(101, 119, 2), "", 119},
        filterCase{"ATagInAnyCase", choose("EU"),
                   "7 of 20 guests match \"EU\".\nSelect a VM:", tagsFrom(100, 118, 3), "", 103},
        filterCase{"PartOfTheSecondTag", choose("ack"),
                   "7 of 20 guests match \"ack\".\nSelect a VM:", tagsFrom(100, 118, 3), "", 118},
        filterCase{"APoolInAnyCase", choose("pROD"),
                   "4 of 20 guests match \"pROD\".\nSelect a VM:", tagsFrom(100, 115, 5), "", 105},
        // A whole ID is the guest itself: no menu to pick it from again.
        filterCase{"ATypedIDPicksItsGuest", choose("117"), "", {}, "", 117},
        filterCase{"AnIDThatIsNoGuestIsOnlyAFilter", choose("1"),
                   "20 of 20 guests match \"1\".\nSelect a VM:", tagsFrom(100, 119), "", 0},
        filterCase{"NoMatch", choose("mail"), "", {}, "No guest matches \"mail\".", 0},
        // The filter as typed is cluster-free text, but shown escaped all the same.
        filterCase{"NoMatchEscaped", choose("a\nb"), "", {}, "No guest matches \"a\\x0ab\".", 0},
        // Quoted whole, a pasted filter over the kernel's limit for one
        // argument made the box unshowable: "Could not show a dialog".
        filterCase{"NoMatchTooLongToQuote",
                   choose(std::string(200000, 'x')),
                   "",
                   {},
                   "No guest matches \"" + std::string(60, 'x') + "...\".",
                   0},
        filterCase{"CancelledFilter", cancel(), "", {}, "", 0},
        filterCase{"CancelledMenu", choose("db"),
                   "10 of 20 guests match \"db\".\nSelect a VM:", tagsFrom(110, 119), "", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- the node picker -----------------------------------------------------------

// Node names that the picker must sort by their bytes and filter by the node
// pattern; "Online" is not "online".
const std::string oddNodes =
    R"([{"node":"node2","status":"online"},{"node":"node10","status":"online"},)"
    R"({"node":"alpha","status":"online"},{"node":"Zeta","status":"online"},)"
    R"({"node":"bad.name","status":"online"},{"node":"under_score","status":"online"},)"
    R"({"node":"-lead","status":"online"},{"node":"with space","status":"online"},)"
    R"({"node":"","status":"online"},{"status":"online"},)"
    R"({"node":"sleepy","status":"Online"},{"node":"gone","status":"offline"}])";

// Items and Message are both empty when a single node is left and is taken silently; Picked then
// still names it.
struct nodeCase {
  const char* Name;
  std::string Nodes;  // the /nodes answer
  std::string Exclude;
  bool OnlineOnly;
  std::vector<std::string> Items;  // the menu's; empty: no menu
  std::string Picked;              // empty: none
  std::string Message;             // the box that explains, if any
};

void PrintTo(const nodeCase& c, std::ostream* os) { *os << c.Name; }

struct nodePicker : testing::TestWithParam<nodeCase> {
  testkit::consoleSession Session;
  cannedCommands Commands;
};

TEST_P(nodePicker, OffersTheRemainingNodes) {
  const nodeCase& c = GetParam();
  Commands.read("/nodes", c.Nodes);
  // The menu's answer, or the box's OK; nothing when no dialog is due.
  std::vector<scriptedAnswer> answers;
  // Answers are scripted just for the dialogs the case expects, so a single remaining node runs
  // with an empty script.
  if (!c.Items.empty()) answers.push_back(choose(c.Picked));
  if (!c.Message.empty()) answers.push_back(yes());
  scriptedDialogs dialogs(answers);
  std::optional<std::string> p = pickNode("Where to?", c.Exclude, c.OnlineOnly);
  // No result and an empty name compare equal here, which lets an empty Picked stand for no node.
  EXPECT_EQ(p.value_or(""), c.Picked);
  if (!c.Items.empty()) {
    ASSERT_THAT(dialogs.summaries(), ElementsAre("menu \"Select node\""));
    EXPECT_EQ(dialogs.shown()[0].text(), "Where to?");
    EXPECT_EQ(dialogs.shown()[0].items(), c.Items);
  } else if (!c.Message.empty()) {
    ASSERT_THAT(dialogs.summaries(), ElementsAre("msgbox \"No nodes\""));
    EXPECT_EQ(dialogs.shown()[0].text(), c.Message);
  } else {
    // One node left: taken without asking.
    EXPECT_THAT(dialogs.shown(), IsEmpty());
  }
  EXPECT_THAT(Commands.calls(), ElementsAre("pvesh get /nodes --output-format json"));
}

const std::string demoNodes =
    R"([{"node":"pve2","status":"online"},{"node":"pve1","status":"online"},)"
    R"({"node":"pve3","status":"offline"}])";

// In byte order Zeta precedes alpha, as capitals come before small letters, and node10 precedes
// node2, as 1 is less than 2. Names with a dot, an underscore, a space or a leading hyphen are
// dropped, as are empty and absent ones, even when offline nodes are allowed. In that mode sleepy
// appears too, since its status no longer matters. Excluding a node that is not listed changes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    cases, nodePicker,
    testing::Values(
        nodeCase{"AllNodes",
                 demoNodes,
                 "",
                 false,
                 {"pve1", "node", "pve2", "node", "pve3", "node"},
                 "pve3",
                 ""},
        nodeCase{"OnlineOnly", demoNodes, "", true, {"pve1", "node", "pve2", "node"}, "pve2", ""},
        nodeCase{"ExcludedNameNotListed",
                 demoNodes,
                 "pve9",
                 true,
                 {"pve1", "node", "pve2", "node"},
                 "pve1",
                 ""},
        nodeCase{"MigrationTargetIsTheOtherOnlineNode", demoNodes, "pve1", true, {}, "pve2", ""},
        nodeCase{"ExclusionAmongAllNodes",
                 demoNodes,
                 "pve2",
                 false,
                 {"pve1", "node", "pve3", "node"},
                 "pve3",
                 ""},
        nodeCase{"UnknownStatusIsNotOnline",
                 R"([{"node":"pve1","status":"online"},{"node":"pve2","status":"unknown"}])",
                 "",
                 true,
                 {},
                 "pve1",
                 ""},
        nodeCase{"ByteOrderAndSafeNamesOnly",
                 oddNodes,
                 "",
                 true,
                 {"Zeta", "node", "alpha", "node", "node10", "node", "node2", "node"},
                 "node10",
                 ""},
        nodeCase{
            "ByteOrderWithOfflineNodes",
            oddNodes,
            "alpha",
            false,
            {"Zeta", "node", "gone", "node", "node10", "node", "node2", "node", "sleepy", "node"},
            "gone",
            ""},
        nodeCase{"ExcludedTheOnlyOnlineNode",
                 R"([{"node":"pve1","status":"online"},{"node":"pve2","status":"offline"}])",
                 "pve1",
                 true,
                 {},
                 "",
                 "No suitable nodes were found."},
        nodeCase{"NoSafeNodeName",
                 R"([{"node":"a.b","status":"online"}])",
                 "",
                 false,
                 {},
                 "",
                 "No suitable nodes were found."}),
    [](const auto& info) { return std::string(info.param.Name); });

// A menu of 40,000 guests is more than one whiptail start can carry (the
// kernel refuses the argument list): the filter is asked again, with how
// many matched, until the matches fit; a narrow filter's menu is shown.
TEST_F(guestPicker, AsksForANarrowerFilterWhenTheMatchesCannotBeShown) {
  // The limit is a quarter of the stack's: pinned at Debian's default 8 MiB,
  // so that it is 2 MiB here whatever the machine's shell set.
  struct stackLimit {
    // Kept so that the destructor can put back exactly what the process had before.
    rlimit Saved{};
    stackLimit() {
      ::getrlimit(RLIMIT_STACK, &Saved);
      // Starts from the saved pair so that the hard limit stays as it is: an unprivileged process
      // that lowered it could not raise it again. A soft limit above the hard one would be
      // rejected, hence the cap below.
      rlimit pinned = Saved;
      pinned.rlim_cur = 8 * 1024 * 1024;
      if (Saved.rlim_max != RLIM_INFINITY && Saved.rlim_max < pinned.rlim_cur)
        pinned.rlim_cur = Saved.rlim_max;
      ::setrlimit(RLIMIT_STACK, &pinned);
    }
    // Runs also when an ASSERT leaves the test early, so later tests in the same process get their
    // own limit back.
    ~stackLimit() { ::setrlimit(RLIMIT_STACK, &Saved); }
  } pinned;
  // A plain entry such as 12345 with the label [VM] db-12345 (running) on pve1 takes 38 bytes with
  // its terminators, and 54 with two 8-byte pointers. Forty thousand of these come to about 2.1
  // million bytes, over the 2,097,152 of the pinned limit, and pools and tags add more.
  cluster(manyVMs(40000));
  const struct {
    const char* Name;
    std::vector<scriptedAnswer> Typed;
    // Each filter is applied to the whole listing and not to the previous matches: pve typed after
    // db- matches 40000 again, not 39990. The latter is everything but the first ten guests, whose
    // names begin with web-.
    std::vector<std::string> Again;  // the count said before each further filter
  } cases[] = {
      {"nothingTyped", {choose(""), choose("db-3999")}, {"40000 guests matched"}},
      {"wideFiltersThenANarrowOne",
       {choose("db-"), choose("pve"), choose("db-3999")},
       {"39990 guests matched", "40000 guests matched"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<scriptedAnswer> answers = c.Typed;
    answers.push_back(choose("39990"));
    scriptedDialogs dialogs(answers);
    std::optional<guest> p = pickGuest("qemu", "Select a VM:");
    // One dialog for each filter typed plus the final menu. A menu too large to start must not be
    // counted among those shown.
    ASSERT_EQ(dialogs.shown().size(), c.Typed.size() + 1);
    for (size_t i = 0; i < c.Again.size(); ++i) {
      // Dialog 0 is the first filter box, so the count at i belongs to dialog i + 1. The repeated
      // prompt no longer offers to type nothing for all guests, as that list is already known not
      // to fit.
      EXPECT_EQ(dialogs.shown()[i + 1].text(),
                "Select a VM:\n\n" + c.Again[i] +
                    ": more than one menu can show. Type a narrower filter.\n\n40000 guests. Type "
                    "part of an ID, a name, a node or a pool to narrow the list:");
    }
    EXPECT_EQ(dialogs.summaries().back(), "menu \"Select guest\"");
    // db-3999 and db-39990 ... db-39999.
    EXPECT_EQ(dialogs.shown().back().tags().size(), 11u);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ID, 39990);
  }
}

}  // namespace
}  // namespace tarnfold

// The guest and node pickers, the guest listings behind them and the API
// client, each driven as one library operation through the test driver,
// against the simulated cluster and the fake whiptail.
//
// The demo cluster: pve1 and pve2 online, pve3 offline; guests
//   100 qemu web01 pve1 {prod}   101 lxc db01 pve1 {prod}   102 lxc cache01 pve1 {prod}
//   103 qemu build-agent pve1 {dev}   104 qemu legacy-erp pve1   105 lxc proxy pve1 {lab}
//   200 qemu win-test pve2 {dev} (paused)   201 lxc monitoring pve2 {prod}
//   202 qemu gpu-worker pve2 {lab}   203 lxc dns pve2 {dev}   1000 qemu scratch pve2
//   300 qemu, 301 lxc on the offline pve3 (no name, status unknown)
//   9000 qemu debian12-template pve1, 9001 lxc alpine-ct-template pve2 {lab} (templates)
// The simulator reorders its lists from call to call, so any order seen here
// is the console's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/flowkit.h"

namespace tarnfold::flowkit {
namespace {

using nlohmann::json;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::StartsWith;

// Runs of the test driver on pve1 of the demo cluster: `driver(ARGS)` names
// the library operation, e.g. {"pick-node", "Pick:", "", "1"}. apiCall's
// tests were written against the answer-at-once platform (which refuses the
// start of a running VM before any task) and pin it on purpose.
const demoRun inventoryDemo;

// Shared fixture of the tests below and base of the four parameterised ones. A test derives a run
// from the const `inventoryDemo`, so nothing set for one case carries over to the next, and names
// one library operation with `driver`. The operation's JSON result comes back through
// `driverAnswer`. The rest of the behaviour is read from the run itself: the dialogs shown, the
// pvesh calls the simulator saw and the action log.
class inventoryTest : public consoleTest {};

// The last dialog's text is `message`, or only begins with it when it ends in
// a line feed (the decoder's own words follow); nothing when empty.
void expectMessage(const consoleRun& run, const std::string& message) {
  // With no dialog there is nothing to compare and the check passes silently, so callers assert
  // the list of dialogs before they come here. The test for an empty message also makes
  // `message.back()` below valid.
  if (message.empty() || run.Dialogs.empty()) return;
  const std::string& text = run.Dialogs.back().Text;
  // "Could not list guests:\n" takes this branch, while "Could not list guests:\npermission denied
  // - Sys.Audit" does not end in a line feed and must match in full.
  if (message.back() == '\n') {
    EXPECT_THAT(text, StartsWith(message));
    // The prefix alone would also match a box whose explanation got lost, so at least one more
    // character has to follow it.
    EXPECT_GT(text.size(), message.size()) << text;
  } else {
    EXPECT_EQ(text, message);
  }
}

// --- pickGuest -------------------------------------------------------------------

TEST_F(inventoryTest, GuestMenuOffersEveryVMAndReturnsTheChosenOne) {
  // Eight of the demo's guests are VMs, few enough for one screen, so the menu comes without a
  // filter box before it and one answer is enough.
  const consoleRun run = inventoryDemo.answers({expectTitle("Select guest", "ok 104")})
                             .driver({"pick-guest", "qemu", "Select a VM:"})
                             .run();
  const json out = driverAnswer(run);
  ASSERT_EQ(run.Exit, 0) << run.report();
  // The whole object is compared, so a missing or additional field fails the test too. ID has to
  // be a JSON number and Template a boolean; key order does not matter.
  EXPECT_EQ(out, json::parse(R"({"ok":true,"guest":{"ID":104,"Name":"legacy-erp","Status":"stopped",
      "Node":"pve1","Type":"qemu","Pool":"","Template":false}})"));
  // Has to stop the test when it fails, because the next line indexes the first dialog.
  ASSERT_THAT(run.dialogSummaries(), ElementsAre("menu \"Select guest\""));
  const dialogCall& m = run.Dialogs[0];
  EXPECT_EQ(m.Text, "Select a VM:");
  // Items is a flat list of tag and label in turn, so 8 VMs give 16 strings. The order is numeric:
  // as text, 1000 would come before 103. VM 300 has no name, which leaves two blanks after "[VM]",
  // and a template shows "template" where the others show their status.
  EXPECT_THAT(m.Items, ElementsAre("100", "[VM] web01 (running) on pve1 {prod} #web #prod", "103",
                                   "[VM] build-agent (stopped) on pve1 {dev}", "104",
                                   "[VM] legacy-erp (stopped) on pve1 locked:backup", "200",
                                   "[VM] win-test (paused) on pve2 {dev}", "202",
                                   "[VM] gpu-worker (running) on pve2 {lab}", "300",
                                   "[VM]  (unknown) on pve3", "1000",
                                   "[VM] scratch (stopped) on pve2 HA:stopped", "9000",
                                   "[VM] debian12-template (template) on pve1"));
  // Exactly one call: the returned guest is built from the same listing that filled the menu,
  // without a second read for its details. Reading leaves no trace in the action log either.
  EXPECT_THAT(run.SimCalls, ElementsAre(pvesh("get", "/cluster/resources")));
  EXPECT_THAT(run.ActionLog, IsEmpty());
}

// An empty type argument asks for VMs and containers together. They are merged by number and not
// grouped by kind, so container 101 stands between VMs 100 and 103.
TEST_F(inventoryTest, GuestMenuOfBothKindsIsOneListByID) {
  // The demo's 15 guests are one more than the menu shows at once, so the
  // picker asks for a filter first; nothing typed keeps them all.
  const consoleRun run =
      inventoryDemo
          .answers({expectTitle("Select guest", "ok"), expectTitle("Select guest", "ok 9001")})
          .driver({"pick-guest", "", "Select the VM or container to back up:"})
          .run();
  const json out = driverAnswer(run);
  ASSERT_EQ(run.Exit, 0) << run.report();
  EXPECT_EQ(out, json::parse(R"({"ok":true,"guest":{"ID":9001,"Name":"alpine-ct-template",
      "Status":"template","Node":"pve2","Type":"lxc","Pool":"lab","Template":true}})"));
  // Both dialogs carry the title "Select guest", so the kind in the summary is what tells the
  // filter box from the menu.
  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre("inputbox \"Select guest\"", "menu \"Select guest\""))
      << run.report();
  EXPECT_THAT(run.Dialogs[1].tags(),
              ElementsAre("100", "101", "102", "103", "104", "105", "200", "201", "202", "203",
                          "300", "301", "1000", "9000", "9001"));
  const std::vector<std::string>& items = run.Dialogs[1].Items;
  // 15 guests with a tag and a label each. The label of the guest at position p is at 2p + 1:
  // index 3 is 101 at position 1, index 23 is 301 at position 11, and index 29 is 9001 at position
  // 14.
  ASSERT_EQ(items.size(), 30u);
  EXPECT_EQ(items[3], "[CT] db01 (running) on pve1 {prod}");
  EXPECT_EQ(items[23], "[CT]  (unknown) on pve3");
  EXPECT_EQ(items[29], "[CT] alpine-ct-template (template) on pve2 {lab}");
}

// One way for the guest picker to end without a guest. The cases below fill the fields by
// position, so a new field belongs at the end or all of them have to be adapted.
struct refusal {
  const char* Name;
  std::vector<std::string> Args;  // after the subcommand
  demoRun Drive = inventoryDemo;
  std::vector<std::string> Dialogs;  // summaries
  std::string Message;               // the text of the last dialog, when a box explains
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `refusal`. Without it a parameter would be printed as the raw bytes of the struct, which include
// pointers and say nothing about the case.
void PrintTo(const refusal& r, std::ostream* os) { *os << r.Name; }

class guestPickerRefusalTest : public inventoryTest, public testing::WithParamInterface<refusal> {};

TEST_P(guestPickerRefusalTest, ReturnsNotOK) {
  const refusal& c = GetParam();
  std::vector<std::string> args = {"pick-guest"};
  // Args holds the guest type and the prompt, in the order the subcommand takes them.
  args.insert(args.end(), c.Args.begin(), c.Args.end());
  const consoleRun run = c.Drive.driver(args).run();
  const json out = driverAnswer(run);
  ASSERT_EQ(run.Exit, 0) << run.report();
  // A refusal still carries a guest object, but a blank one: ID 0 and an empty name, so nothing of
  // a guest that was merely listed gets out.
  EXPECT_EQ(out["ok"], false);
  EXPECT_EQ(out["guest"]["ID"], 0);
  EXPECT_EQ(out["guest"]["Name"], "");
  // Compared in full and in order, and fatal on a mismatch, so that the message check below looks
  // at the box the case means.
  ASSERT_EQ(run.dialogSummaries(), c.Dialogs) << run.report();
  expectMessage(run, c.Message);
  // Nothing beyond the one listing is asked of the cluster.
  if (c.Drive.Options.WithSim) {
    // This also holds for the cases where the menu is shown twice: a rejected answer brings back
    // the same list without reading the cluster again.
    EXPECT_THAT(run.SimCalls, ElementsAre(pvesh("get", "/cluster/resources")));
  }
  EXPECT_THAT(run.ActionLog, IsEmpty());
}

// The demo has 8 VMs and 7 containers, so the cases that reach a menu do so without a filter box.
// In AnswerNotOffered, 101 is a real guest but a container, hence not among the VMs offered.
// "0100" equals 100 as a number but is not the tag text "100". A failed listing, an empty one and
// a missing pvesh each get a box of their own, and the first quotes what the command wrote to its
// error output.
INSTANTIATE_TEST_SUITE_P(
    cases, guestPickerRefusalTest,
    testing::Values(refusal{"Cancel",
                            {"qemu", "Select a VM:"},
                            inventoryDemo.answers({"cancel"}),
                            {"menu \"Select guest\""},
                            ""},
                    refusal{"Esc",
                            {"lxc", "Select a container:"},
                            inventoryDemo.answers({"esc"}),
                            {"menu \"Select guest\""},
                            ""},
                    refusal{"AnswerNotOffered",
                            {"qemu", "Select a VM:"},
                            inventoryDemo.answers({"ok 101"}),
                            // Not an answer: the menu is shown again (and then escaped).
                            {"menu \"Select guest\"", "menu \"Select guest\""},
                            ""},
                    refusal{"AnswerWithLeadingZero",
                            {"qemu", "Select a VM:"},
                            inventoryDemo.answers({"ok 0100"}),
                            // Not an answer: the menu is shown again (and then escaped).
                            {"menu \"Select guest\"", "menu \"Select guest\""},
                            ""},
                    refusal{"ListingFails",
                            {"qemu", "Select a VM:"},
                            inventoryDemo.sim({faultAdd({"fail", "2", "--stderr",
                                                         "permission denied - Sys.Audit", "--",
                                                         "pvesh", "get", "/cluster/resources"})}),
                            {"msgbox \"Error\""},
                            "Could not list guests:\npermission denied - Sys.Audit"},
                    refusal{"NothingOfTheKind",
                            {"lxc", "Select a container:"},
                            inventoryDemo.preset("empty"),
                            {"msgbox \"Nothing found\""},
                            "No matching guests were found in the cluster."},
                    refusal{"NoGuestsAtAll",
                            {"", "Select the VM or container to back up:"},
                            inventoryDemo.sim({faultAdd({"reply", "[]", "--", "pvesh", "get",
                                                         "/cluster/resources"})}),
                            {"msgbox \"Nothing found\""},
                            "No matching guests were found in the cluster."},
                    refusal{"PveshMissing",
                            {"qemu", "Select a VM:"},
                            inventoryDemo.withoutSim(),
                            {"msgbox \"Command unavailable\""},
                            "The command 'pvesh' is not installed or not available on this node."}),
    [](const auto& info) { return std::string(info.param.Name); });

// A list that does not decode is reported with the decoder's own words.
TEST_F(inventoryTest, GuestListingThatDoesNotDecodeIsAnError) {
  // The first rule spells out its type because the range-for cannot deduce an element type from
  // nested braces alone. The three rules cover a field of the wrong JSON type, no output at all
  // and output that is not JSON.
  for (const std::vector<std::string>& rule :
       {std::vector<std::string>{"wrongkind", "--key", "name"}, {"empty"}, {"nonjson"}}) {
    SCOPED_TRACE(rule[0]);
    std::vector<std::string> fault = rule;
    // The "--" ends the fault's own arguments; what follows is the command the fault applies to.
    fault.insert(fault.end(), {"--", "pvesh", "get", "/cluster/resources"});
    const consoleRun run =
        inventoryDemo.sim({faultAdd(fault)}).driver({"pick-guest", "qemu", "Select a VM:"}).run();
    const json out = driverAnswer(run);
    EXPECT_EQ(out["ok"], false);
    ASSERT_THAT(run.dialogSummaries(), ElementsAre("msgbox \"Error\"")) << run.report();
    // The trailing line feed makes this a prefix check: the decoder's words differ between the
    // three rules, but some must be there.
    expectMessage(run, "Could not list guests:\n");
  }
}

// A menu label is one line: cluster text in it is shown with its control
// characters escaped, as on the terminal, so a line feed in a name cannot
// make a second line of the menu.
TEST_F(inventoryTest, GuestMenuLabelsShowControlCharactersEscaped) {
  const std::string doc =
      R"([{"type":"qemu","vmid":100,"name":"web\nforged (running) on pve9","node":"pve1",)"
      R"("status":"running","pool":"p\u001b[1m"}])";
  const consoleRun run =
      inventoryDemo.sim({faultAdd({"reply", doc, "--", "pvesh", "get", "/cluster/resources"})})
          .answers({expectTitle("Select guest", "esc")})
          .driver({"pick-guest", "qemu", "Select a VM:"})
          .run();
  ASSERT_THAT(run.dialogSummaries(), ElementsAre("menu \"Select guest\"")) << run.report();
  // The expected label is a raw literal as well: \x0a and \x1b are four visible characters each.
  // The imitated "(running) on pve9" stays part of the name, and the guest's real status and node
  // follow it on the same line.
  EXPECT_THAT(
      run.Dialogs[0].Items,
      ElementsAre("100", R"([VM] web\x0aforged (running) on pve9 (running) on pve1 {p\x1b[1m})"));
}

// --- pickGuest on a big cluster ---------------------------------------------------

// A /cluster/resources answer of `n` VMs 100, 101, ...: "web-ID" for the first
// ten and "db-ID" after, on pve1 and pve2 in turn, every fifth in pool Prod.
std::string manyVMs(int n) {
  // Starts as an explicit array, since a default json value is null and would be dumped as "null"
  // when n is 0.
  json doc = json::array();
  for (int i = 0; i < n; ++i) {
    const int id = 100 + i;
    // The braced pairs, each beginning with a string, become one JSON object. For n = 20 this
    // gives web-100 to web-109, db-110 to db-119, the odd IDs on pve2, and pool Prod on 100, 105,
    // 110 and 115; the filter cases below count on these numbers.
    doc.push_back({{"type", "qemu"},
                   {"vmid", id},
                   {"name", (i < 10 ? "web-" : "db-") + std::to_string(id)},
                   {"node", i % 2 ? "pve2" : "pve1"},
                   {"status", "running"},
                   {"pool", i % 5 == 0 ? "Prod" : ""}});
  }
  return doc.dump();
}

// Replaces just the answer to the guest listing; the rest of the simulated cluster stays that of
// the demo.
demoRun withVMs(int n) {
  return inventoryDemo.sim(
      {faultAdd({"reply", manyVMs(n), "--", "pvesh", "get", "/cluster/resources"})});
}

// The two possible first dialogs of the guest picker, in the form `dialogSummaries` gives them.
const std::string filterBox = "inputbox \"Select guest\"";
const std::string guestMenu = "menu \"Select guest\"";

// The picker asks for a filter exactly when the menu would show fewer lines
// than it has guests: 14 on a 24-row terminal, 12 on a 20-row one.
TEST_F(inventoryTest, GuestPickerAsksForAFilterOnlyBeyondOneScreen) {
  // Each terminal size is tried at its limit and one guest above it. The "50 200" pairs show that
  // a taller terminal does not raise the limit: 14 guests still get the menu and 15 still get the
  // filter box.
  struct {
    int Guests;
    std::string Terminal;
    std::string First;
  } cases[] = {{14, "", guestMenu},      {15, "", filterBox},       {12, "20 60", guestMenu},
               {13, "20 60", filterBox}, {14, "50 200", guestMenu}, {15, "50 200", filterBox}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Guests) + " guests, terminal '" + c.Terminal + "'");
    const consoleRun run = withVMs(c.Guests)
                               .terminal(c.Terminal)
                               .answers({"cancel"})
                               .driver({"pick-guest", "qemu", "Select a VM:"})
                               .run();
    ASSERT_EQ(run.Exit, 0) << run.report();
    // The single cancel closes whichever dialog comes first, and one summary in the list shows
    // that a cancelled filter box is not followed by the menu.
    ASSERT_THAT(run.dialogSummaries(), ElementsAre(c.First)) << run.report();
    if (c.First == guestMenu) {
      // Without a filter the menu shows the caller's prompt as it is, with no line about how many
      // guests matched.
      EXPECT_EQ(run.Dialogs[0].Text, "Select a VM:");
    }
  }
}

// One answer to the filter box over the 20 VMs of `withVMs(20)`. MenuPrompt and Message exclude
// each other, because a filter leads either to a menu or to a box. Both are empty when the dialogs
// end with the filter box, by a cancel or by a typed ID that settles the choice.
struct filterCase {
  const char* Name;
  // The complete answer of the fake whiptail, not just the text: "ok 11" types 11, a bare "ok"
  // confirms an empty field and "cancel" leaves the box.
  std::string Typed;
  std::string MenuPrompt;         // empty: no menu follows
  std::vector<std::string> Tags;  // offered by the menu
  std::string Message;            // the box that follows instead, if any
  int Picked;                     // the guest picked; 0 for none
};

void PrintTo(const filterCase& c, std::ostream* os) { *os << c.Name; }

class guestFilterTest : public inventoryTest, public testing::WithParamInterface<filterCase> {};

TEST_P(guestFilterTest, OffersTheMatchesAndSaysHowManyMatched) {
  const filterCase& c = GetParam();
  // The filter box gets its answer first; a second one is added when the case expects a menu, so
  // the answers match the dialogs one to one.
  std::vector<std::string> answers = {expectTitle("Select guest", c.Typed)};
  const std::string pickTag = c.Picked ? std::to_string(c.Picked) : "";
  // Nothing picked is a cancelled menu: a menu takes only a tag it offered.
  if (!c.MenuPrompt.empty())
    answers.push_back(expectTitle("Select guest", c.Picked ? "ok " + pickTag : "esc"));
  const consoleRun run =
      withVMs(20).answers(answers).driver({"pick-guest", "qemu", "Select a VM:"}).run();
  const json out = driverAnswer(run);
  ASSERT_EQ(run.Exit, 0) << run.report();

  // The expected sequence is built from the case: the filter box, then the menu or the message
  // box, or nothing more. With 20 guests the filter box is certain to come first.
  std::vector<std::string> dialogs = {filterBox};
  if (!c.MenuPrompt.empty()) dialogs.push_back(guestMenu);
  if (!c.Message.empty()) dialogs.push_back("msgbox \"Nothing found\"");
  // Fatal on a mismatch, because the menu checks below index the second dialog.
  ASSERT_EQ(run.dialogSummaries(), dialogs) << run.report();
  // The count is that of the whole listing before filtering, and the caller's prompt keeps its
  // place at the top.
  EXPECT_EQ(run.Dialogs[0].Text,
            "Select a VM:\n\n20 guests. Type part of an ID, a name, a node or a pool to narrow "
            "the list, or nothing for all of them:");
  if (!c.MenuPrompt.empty()) {
    EXPECT_EQ(run.Dialogs[1].Text, c.MenuPrompt);
    EXPECT_EQ(run.Dialogs[1].tags(), c.Tags);
  }
  expectMessage(run, c.Message);
  // ATypedIDPicksItsGuest is the case where this is true although no menu was shown; CancelledMenu
  // is the opposite, a menu without a guest.
  EXPECT_EQ(out["ok"], c.Picked != 0);
  EXPECT_EQ(out["guest"]["ID"], c.Picked);
  // The filter works on the listing already read. Narrowing it costs no second call to the
  // cluster.
  EXPECT_THAT(run.SimCalls, ElementsAre(pvesh("get", "/cluster/resources")));
}

// Both ends are included: tagsFrom(101, 119, 2) gives the ten odd IDs and tagsFrom(100, 115, 5)
// gives 100, 105, 110 and 115. The step has to be positive for the loop to end.
std::vector<std::string> tagsFrom(int first, int last, int step = 1) {
  std::vector<std::string> out;
  for (int id = first; id <= last; id += step) out.push_back(std::to_string(id));
  return out;
}

// "11" is no guest's ID, so it filters and finds 110 to 119; "117" is one and picks that guest at
// once. "1" occurs in all 20 IDs and therefore removes nothing, yet the prompt still says "20 of
// 20", whereas an empty field gives "All 20 guests." Case is ignored in the comparison, but the
// prompt repeats the text as typed: "pROD" finds pool Prod and is shown as "pROD".
INSTANTIATE_TEST_SUITE_P(
    cases, guestFilterTest,
    testing::Values(
        filterCase{"NothingTypedKeepsAll", "ok", "All 20 guests.\nSelect a VM:", tagsFrom(100, 119),
                   "", 104},
        filterCase{"PartOfAnID", "ok 11",
                   "10 of 20 guests match \"11\".\nSelect a VM:", tagsFrom(110, 119), "", 113},
        filterCase{"PartOfAName", "ok web",
                   "10 of 20 guests match \"web\".\nSelect a VM:", tagsFrom(100, 109), "", 100},
        filterCase{"ANode", "ok pve2",
                   "10 of 20 guests match \"pve2\".\nSelect a VM:", tagsFrom(101, 119, 2), "", 119},
        filterCase{"APoolInAnyCase", "ok pROD",
                   "4 of 20 guests match \"pROD\".\nSelect a VM:", tagsFrom(100, 115, 5), "", 105},
        // A whole ID is the guest itself: no menu to pick it from again.
        filterCase{"ATypedIDPicksItsGuest", "ok 117", "", {}, "", 117},
        filterCase{"AnIDThatIsNoGuestIsOnlyAFilter", "ok 1",
                   "20 of 20 guests match \"1\".\nSelect a VM:", tagsFrom(100, 119), "", 0},
        filterCase{"NoMatch", "ok mail", "", {}, "No guest matches \"mail\".", 0},
        filterCase{"CancelledFilter", "cancel", "", {}, "", 0},
        filterCase{"CancelledMenu", "ok db",
                   "10 of 20 guests match \"db\".\nSelect a VM:", tagsFrom(110, 119), "", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// A real big cluster: the filter's count is what the menu offers, and every
// offered guest matches it.
TEST_F(inventoryTest, GuestFilterOnAThousandGuests) {
  const consoleRun run =
      inventoryDemo.preset("large")
          .answers({expectTitle("Select guest", "ok pve3"), expectTitle("Select guest", "esc")})
          .driver({"pick-guest", "", "Select the VM or container to back up:"})
          .run();
  ASSERT_EQ(run.Exit, 0) << run.report();
  ASSERT_THAT(run.dialogSummaries(), ElementsAre(filterBox, guestMenu)) << run.report();
  EXPECT_THAT(run.Dialogs[0].Text, testing::HasSubstr("\n\n1000 guests. Type part of"));
  const dialogCall& m = run.Dialogs[1];
  // Two strings per guest, the tag and the label.
  const size_t offered = m.Items.size() / 2;
  // Fatal, since with an empty menu the loop at the end would check nothing and pass.
  ASSERT_GT(offered, 0u);
  EXPECT_LT(offered, 1000u);
  // The expected number is taken from the menu itself, so the test does not depend on how many
  // guests the preset puts on pve3.
  EXPECT_EQ(m.Text, std::to_string(offered) +
                        " of 1000 guests match \"pve3\".\nSelect the VM or container to back up:");
  // Starts at 1 and steps by 2 to visit the labels and skip the tags. The label names the guest's
  // node, so a guest found through its node shows the text too.
  for (size_t i = 1; i < m.Items.size(); i += 2)
    EXPECT_THAT(m.Items[i], testing::HasSubstr("pve3")) << m.Items[i];
}

// --- pickNode --------------------------------------------------------------------

struct nodeCase {
  const char* Name;
  // The node to leave out, such as the one a guest is to be moved away from. Empty leaves out
  // none, and so does a name that is not in the cluster.
  std::string Exclude;
  // Passed to the driver as "1" or "0". When false, offline nodes are offered as well.
  bool OnlineOnly;
  demoRun Drive = inventoryDemo;
  std::vector<std::string> Items;  // the menu's items; empty when no menu is shown
  // The driver's complete answer, compared as a whole.
  json Out;
};

void PrintTo(const nodeCase& c, std::ostream* os) { *os << c.Name; }

class nodePickerTest : public inventoryTest, public testing::WithParamInterface<nodeCase> {};

// Covers both ways to a node: a menu when several remain after exclusion and status filter, and a
// direct result when a single one does.
TEST_P(nodePickerTest, OffersTheRemainingNodes) {
  const nodeCase& c = GetParam();
  const consoleRun run =
      c.Drive.driver({"pick-node", "Where to?", c.Exclude, c.OnlineOnly ? "1" : "0"}).run();
  const json out = driverAnswer(run);
  ASSERT_EQ(run.Exit, 0) << run.report();
  EXPECT_EQ(out, c.Out);
  // An empty Items stands for the direct result, so here the absence of a dialog is what is
  // tested, not merely left unchecked.
  if (c.Items.empty()) {
    // One node left: taken without asking.
    EXPECT_THAT(run.Dialogs, IsEmpty()) << run.report();
  } else {
    ASSERT_THAT(run.dialogSummaries(), ElementsAre("menu \"Select node\"")) << run.report();
    EXPECT_EQ(run.Dialogs[0].Text, "Where to?");
    // Items are name and label in turn, the label being the word "node" throughout; their order is
    // part of the comparison.
    EXPECT_EQ(run.Dialogs[0].Items, c.Items);
  }
  // One read of the node list serves the filtering, the menu and the result.
  EXPECT_THAT(run.SimCalls, ElementsAre(pvesh("get", "/nodes")));
  EXPECT_THAT(run.ActionLog, IsEmpty());
}

// A braced list of pairs that begin with strings becomes a JSON object, so this equals the
// driver's {"ok":true,"node":"pve1"} whatever the order of its keys.
const json pickedPve1 = {{"ok", true}, {"node", "pve1"}};
const json pickedPve2 = {{"ok", true}, {"node", "pve2"}};

// Node names that the console must sort by their bytes and filter by NodeName.
const std::string oddNodes =
    R"([{"node":"node2","status":"online"},{"node":"node10","status":"online"},)"
    R"({"node":"alpha","status":"online"},{"node":"Zeta","status":"online"},)"
    R"({"node":"bad.name","status":"online"},{"node":"under_score","status":"online"},)"
    R"({"node":"-lead","status":"online"},{"node":"with space","status":"online"},)"
    R"({"node":"","status":"online"},{"status":"online"},)"
    R"({"node":"sleepy","status":"Online"},{"node":"gone","status":"offline"}])";

// Of the twelve entries, six are unusable as names: those with a dot, an underscore, a leading
// hyphen or a blank, the empty one and the one without a name. Six remain: node2, node10, alpha,
// Zeta, sleepy and gone.
std::vector<std::string> oddNodesReply() {
  return faultAdd({"reply", oddNodes, "--", "pvesh", "get", "/nodes"});
}

// MigrationTargetIsTheOtherOnlineNode excludes pve1 while pve3 is offline, so pve2 is left and
// taken without a menu. Among the odd nodes, Zeta comes before alpha because capitals have the
// lower byte values, and node10 before node2 because "1" is less than "2". The status is compared
// exactly: "Online" does not count as online, so sleepy appears just in the case that also admits
// offline nodes. SingleOfflineNodeWhenAllAreWanted shows that the direct result does not require
// the node to be online.
INSTANTIATE_TEST_SUITE_P(
    cases, nodePickerTest,
    testing::Values(
        nodeCase{"AllNodes",
                 "",
                 false,
                 inventoryDemo.answers({expectTitle("Select node", "ok pve3")}),
                 {"pve1", "node", "pve2", "node", "pve3", "node"},
                 {{"ok", true}, {"node", "pve3"}}},
        nodeCase{"OnlineOnly",
                 "",
                 true,
                 inventoryDemo.answers({expectTitle("Select node", "ok pve2")}),
                 {"pve1", "node", "pve2", "node"},
                 pickedPve2},
        nodeCase{"ExcludedNameNotListed",
                 "pve9",
                 true,
                 inventoryDemo.answers({"ok pve1"}),
                 {"pve1", "node", "pve2", "node"},
                 pickedPve1},
        nodeCase{"MigrationTargetIsTheOtherOnlineNode", "pve1", true, {}, {}, pickedPve2},
        nodeCase{"ExclusionAmongAllNodes",
                 "pve2",
                 false,
                 inventoryDemo.answers({"ok pve3"}),
                 {"pve1", "node", "pve3", "node"},
                 {{"ok", true}, {"node", "pve3"}}},
        nodeCase{"UnknownStatusIsNotOnline",
                 "",
                 true,
                 inventoryDemo.sim({{"set", "node", "pve2", "unknown"}}),
                 {},
                 pickedPve1},
        nodeCase{"SingleNodeCluster", "", true, inventoryDemo.preset("empty"), {}, pickedPve1},
        nodeCase{"SingleOfflineNodeWhenAllAreWanted",
                 "",
                 false,
                 inventoryDemo.sim({{"set", "node", "pve1", "offline"}}).preset("empty"),
                 {},
                 pickedPve1},
        nodeCase{"ByteOrderAndSafeNamesOnly",
                 "",
                 true,
                 inventoryDemo.answers({"ok node10"}).sim({oddNodesReply()}),
                 {"Zeta", "node", "alpha", "node", "node10", "node", "node2", "node"},
                 {{"ok", true}, {"node", "node10"}}},
        nodeCase{
            "ByteOrderWithOfflineNodes",
            "alpha",
            false,
            inventoryDemo.answers({"ok gone"}).sim({oddNodesReply()}),
            {"Zeta", "node", "gone", "node", "node10", "node", "node2", "node", "sleepy", "node"},
            {{"ok", true}, {"node", "gone"}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// One way for the node picker to end without a node: a menu that is left, a cluster with no
// suitable node, or a listing that cannot be used.
struct nodeRefusal {
  const char* Name;
  std::string Exclude;
  bool OnlineOnly;
  demoRun Drive = inventoryDemo;
  std::vector<std::string> Dialogs;
  std::string Message;
};

void PrintTo(const nodeRefusal& c, std::ostream* os) { *os << c.Name; }

// Kept apart from `nodePickerTest` because the result is the same for all its cases; what differs
// is the dialog that explains it.
class nodePickerRefusalTest : public inventoryTest,
                              public testing::WithParamInterface<nodeRefusal> {};

TEST_P(nodePickerRefusalTest, ReturnsNotOK) {
  const nodeRefusal& c = GetParam();
  const consoleRun run =
      c.Drive.driver({"pick-node", "Where to?", c.Exclude, c.OnlineOnly ? "1" : "0"}).run();
  const json out = driverAnswer(run);
  ASSERT_EQ(run.Exit, 0) << run.report();
  // The node name is present but empty, so a caller has to look at "ok" before using it.
  EXPECT_EQ(out, json::parse(R"({"ok":false,"node":""})"));
  ASSERT_EQ(run.dialogSummaries(), c.Dialogs) << run.report();
  expectMessage(run, c.Message);
  // The node list is read once and a failed read is not repeated.
  EXPECT_THAT(run.SimCalls, ElementsAre(pvesh("get", "/nodes")));
}

// Esc excludes pve1 but admits offline nodes, so pve2 and pve3 remain and a menu is there to be
// left. In ExcludedTheOnlyOnlineNode, pve3 is offline from the start, pve2 is set offline and pve1
// is excluded, which leaves none. NoSafeNodeName has one online node, but the dot in "a.b" rules
// it out, and it is then not taken as the single choice. The last message ends in a line feed, so
// just its beginning is fixed.
INSTANTIATE_TEST_SUITE_P(
    cases, nodePickerRefusalTest,
    testing::Values(
        nodeRefusal{
            "Cancel", "", false, inventoryDemo.answers({"cancel"}), {"menu \"Select node\""}, ""},
        nodeRefusal{
            "Esc", "pve1", false, inventoryDemo.answers({"esc"}), {"menu \"Select node\""}, ""},
        nodeRefusal{"ExcludedTheOnlyOnlineNode",
                    "pve1",
                    true,
                    inventoryDemo.sim({{"set", "node", "pve2", "offline"}}),
                    {"msgbox \"No nodes\""},
                    "No suitable nodes were found."},
        nodeRefusal{"NoOnlineNodeAtAll",
                    "",
                    true,
                    inventoryDemo.sim({{"set", "node", "pve1", "offline"}}).preset("empty"),
                    {"msgbox \"No nodes\""},
                    "No suitable nodes were found."},
        nodeRefusal{"NoSafeNodeName",
                    "",
                    false,
                    inventoryDemo.sim({faultAdd({"reply", R"([{"node":"a.b","status":"online"}])",
                                                 "--", "pvesh", "get", "/nodes"})}),
                    {"msgbox \"No nodes\""},
                    "No suitable nodes were found."},
        nodeRefusal{"ListingFails",
                    "",
                    true,
                    inventoryDemo.sim({faultAdd({"fail", "255", "--stderr",
                                                 "ipcc_send_rec[1] failed: Connection refused",
                                                 "--", "pvesh", "get", "/nodes"})}),
                    {"msgbox \"Error\""},
                    "Could not list nodes:\nipcc_send_rec[1] failed: Connection refused"},
        nodeRefusal{"ListingDoesNotDecode",
                    "",
                    true,
                    inventoryDemo.sim({faultAdd({"wrongkind", "--key", "status", "--", "pvesh",
                                                 "get", "/nodes"})}),
                    {"msgbox \"Error\""},
                    "Could not list nodes:\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- listGuests and findGuest ----------------------------------------------------

std::vector<int64_t> ids(const json& guests) {
  // Keeps the order of the answer, so comparing the result checks the sorting along with the
  // selection.
  std::vector<int64_t> out;
  for (const json& g : guests) out.push_back(g["ID"].get<int64_t>());
  return out;
}

TEST_F(inventoryTest, ListGuestsFiltersByType) {
  // The VM and container lists together make up the list for the empty type. "node" and "storage"
  // name other kinds of cluster resources: asking for them gives an empty list and no error.
  struct {
    std::string Type;
    std::vector<int64_t> Want;
  } cases[] = {
      {"qemu", {100, 103, 104, 200, 202, 300, 1000, 9000}},
      {"lxc", {101, 102, 105, 201, 203, 301, 9001}},
      {"", {100, 101, 102, 103, 104, 105, 200, 201, 202, 203, 300, 301, 1000, 9000, 9001}},
      {"node", {}},
      {"storage", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("typ '" + c.Type + "'");
    const consoleRun run = inventoryDemo.driver({"list-guests", c.Type}).run();
    const json out = driverAnswer(run);
    ASSERT_EQ(run.Exit, 0) << run.report();
    // JSON null compares equal to nullptr; a successful listing carries the key with that value.
    EXPECT_EQ(out["error"], nullptr);
    EXPECT_EQ(ids(out["guests"]), c.Want);
  }
}

TEST_F(inventoryTest, ListGuestsPassesTheReadErrorOn) {
  const consoleRun run = inventoryDemo
                             .sim({faultAdd({"fail", "1", "--stderr", "  no quorum  ", "--",
                                             "pvesh", "get", "/cluster/resources"})})
                             .driver({"list-guests", "qemu"})
                             .run();
  const json out = driverAnswer(run);
  // The blanks around the error text are dropped, and the guest list is an empty array rather than
  // null.
  EXPECT_EQ(out, json::parse(R"({"guests":[],"error":"no quorum"})"));
}

TEST_F(inventoryTest, FindGuestComparesTheIDAsDecimalText) {
  // "0100", "+100" and "100 " would all read as 100 if parsed as numbers, and must still find
  // nothing. "99" is well formed but is no guest of the demo.
  struct {
    std::string Id;
    bool Found;
    std::string Type;
  } cases[] = {
      {"100", true, "qemu"}, {"101", true, "lxc"}, {"9001", true, "lxc"}, {"0100", false, ""},
      {"+100", false, ""},   {"100 ", false, ""},  {"99", false, ""},     {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("id '" + c.Id + "'");
    const consoleRun run = inventoryDemo.driver({"find-guest", c.Id}).run();
    const json out = driverAnswer(run);
    ASSERT_EQ(run.Exit, 0) << run.report();
    EXPECT_EQ(out["found"], c.Found);
    if (c.Found) {
      // Turns the found number back into text, which ties the returned guest to the exact ID that
      // was asked for.
      EXPECT_EQ(std::to_string(out["guest"]["ID"].get<int64_t>()), c.Id);
      EXPECT_EQ(out["guest"]["Type"], c.Type);
    }
  }
}

TEST_F(inventoryTest, FindGuestAnswersNotFoundWhenTheListingFails) {
  const consoleRun run = inventoryDemo
                             .sim({faultAdd({"fail", "1", "--stderr", "boom", "--", "pvesh", "get",
                                             "/cluster/resources"})})
                             .driver({"find-guest", "100"})
                             .run();
  const json out = driverAnswer(run);
  // The failed read ends as a plain "not found": the operation itself opens no error box and logs
  // nothing, unlike the guest picker, which explains the same failure to the operator.
  EXPECT_EQ(out["found"], false);
  EXPECT_THAT(run.Dialogs, IsEmpty());
  EXPECT_THAT(run.ActionLog, IsEmpty());
}

// --- the API client --------------------------------------------------------------

TEST_F(inventoryTest, ReadDecodesTheResourceListAndPutsParametersBeforeTheFormat) {
  const consoleRun run = inventoryDemo.driver({"pvesh-get-resources", "--type", "vm"}).run();
  const json out = driverAnswer(run);
  ASSERT_EQ(run.Exit, 0) << run.report();
  EXPECT_EQ(out["error"], nullptr);
  EXPECT_FALSE(out["resources"].empty());
  // The two extra arguments must arrive as they were given, next to the path and ahead of the
  // output format that the client adds itself.
  EXPECT_THAT(run.SimCalls, ElementsAre(pvesh("get", "/cluster/resources", {"--type", "vm"})));
  EXPECT_THAT(run.ActionLog, IsEmpty());
}

TEST_F(inventoryTest, ReadOfANameGivenAsANumberFails) {
  const consoleRun run = inventoryDemo
                             .sim({faultAdd({"wrongkind", "--key", "name", "--", "pvesh", "get",
                                             "/cluster/resources"})})
                             .driver({"pvesh-get-resources"})
                             .run();
  const json out = driverAnswer(run);
  ASSERT_EQ(run.Exit, 0) << run.report();
  // A number where a name belongs is refused and not converted to text.
  EXPECT_NE(out["error"], nullptr);
  // One bad field spoils the whole read: no partly decoded list is handed back.
  EXPECT_TRUE(out["resources"].empty());
}

TEST_F(inventoryTest, RequestIsLoggedOnceAndItsQuotedUPIDComesBackBare) {
  // VM 103 is stopped in the demo, so the platform accepts the start and answers with the task's
  // UPID.
  const consoleRun run = inventoryDemo.answerAtOnce()
                             .driver({"api-call", "create", "/nodes/pve1/qemu/103/status/start"})
                             .run();
  const json out = driverAnswer(run);
  ASSERT_EQ(run.Exit, 0) << run.report();
  EXPECT_EQ(out["error"], nullptr);
  // MatchesRegex has to match the entire string, so a quotation mark or line feed left at either
  // end would fail here.
  EXPECT_THAT(out["out"].get<std::string>(),
              MatchesRegex("UPID:pve1:[0-9A-F:]+:qmstart:103:root@pam:"));
  // The logged line is the full command, including the output format the client appended.
  EXPECT_THAT(
      run.ActionLog,
      ElementsAre("api: pvesh create /nodes/pve1/qemu/103/status/start --output-format json"));
  EXPECT_TRUE(run.BadLogLines.empty());
}

TEST_F(inventoryTest, FailedRequestLogsTheRequestAndThePlatformsMessage) {
  // VM 100 is already running in the demo, which makes the platform refuse the request without any
  // fault being set up.
  const consoleRun run = inventoryDemo.answerAtOnce()
                             .driver({"api-call", "create", "/nodes/pve1/qemu/100/status/start"})
                             .run();
  const json out = driverAnswer(run);
  ASSERT_EQ(run.Exit, 0) << run.report();
  EXPECT_EQ(out, json::parse(R"({"out":"","error":"VM 100 already running"})"));
  // The request is logged as well as its failure, in that order, so the log shows what was
  // attempted and not just the error.
  EXPECT_THAT(
      run.ActionLog,
      ElementsAre("api: pvesh create /nodes/pve1/qemu/100/status/start --output-format json",
                  "api failed: VM 100 already running"));
}

TEST_F(inventoryTest, RequestArgumentsReachThePlatformWhole) {
  // The fault names no path, so it applies to "pvesh set" whatever the path is.
  const consoleRun run = inventoryDemo.sim({faultAdd({"reply", "null", "--", "pvesh", "set"})})
                             .answerAtOnce()
                             .driver({"api-call", "set", "/nodes/pve1/qemu/104/config",
                                      "--description", "two  words; $(x)"})
                             .run();
  ASSERT_EQ(run.Exit, 0) << run.report();
  // The double blank, the semicolon and $(x) arrive unchanged in one argument, which shows that no
  // shell splits or expands the text on its way.
  EXPECT_THAT(run.SimCalls, ElementsAre(std::vector<std::string>{
                                "pvesh", "set", "/nodes/pve1/qemu/104/config", "--description",
                                "two  words; $(x)", "--output-format", "json"}));
  // Quoted in the log, so that the one argument does not read as three.
  EXPECT_THAT(run.ActionLog, ElementsAre("api: pvesh set /nodes/pve1/qemu/104/config --description "
                                         "'two  words; $(x)' --output-format json"));
}

TEST_F(inventoryTest, RequestAnswersAreCleaned) {
  // Blanks and line feeds around the answer go first, then the quotation marks at both ends,
  // however many there are: three before and two after x leave x, and three alone leave nothing.
  // Blanks inside the quotes stay, so " spaced inside " keeps its own. The word null is returned
  // as text, and an empty answer is no error.
  struct {
    std::vector<std::string> Rule;  // the fault's action and argument
    std::string Out;
  } cases[] = {
      {{"reply", "null\n"}, "null"},
      {{"empty"}, ""},
      {{"reply", "\n\n  \"UPID:pve1:0001:0002:0003:qmstop:104:root@pam:\"  \n\n"},
       "UPID:pve1:0001:0002:0003:qmstop:104:root@pam:"},
      {{"reply", "\"\"\"x\"\"\n"}, "x"},
      {{"reply", "\"\"\"\n"}, ""},
      {{"reply", "\" spaced inside \""}, " spaced inside "},
  };
  for (const auto& c : cases) {
    // The last element is the reply text, or the action itself for the rule without an argument.
    SCOPED_TRACE(c.Rule.back());
    std::vector<std::string> fault = c.Rule;
    fault.insert(fault.end(), {"--", "pvesh", "create"});
    const consoleRun run = inventoryDemo.sim({faultAdd(fault)})
                               .answerAtOnce()
                               .driver({"api-call", "create", "/nodes/pve1/qemu/104/status/stop"})
                               .run();
    const json out = driverAnswer(run);
    ASSERT_EQ(run.Exit, 0) << run.report();
    EXPECT_EQ(out["out"], c.Out);
    EXPECT_EQ(out["error"], nullptr);
    // The one line is the request itself; even an empty answer adds no failure line.
    EXPECT_EQ(run.ActionLog.size(), 1u);
  }
}

TEST_F(inventoryTest, NextIDIsTheBareNumberAndNeverLogged) {
  // The demo uses 100 to 105, so the simulator's own answer is 106. The rules then give the number
  // bare and quoted, with and without a line feed, and all four must come out as 105.
  struct {
    const char* What;
    std::vector<std::string> Rule;  // empty: the simulator's own answer
    std::string Id;
  } cases[] = {
      {"simulator", {}, "106"},
      {"bare", {"reply", "105"}, "105"},
      {"bare with line feed", {"reply", "105\n"}, "105"},
      {"quoted", {"reply", "\"105\""}, "105"},
      {"quoted with line feed", {"reply", "\"105\"\n"}, "105"},
      {"failure", {"fail", "1", "--stderr", "no quorum"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh copy per case, so the fault of one case does not reach the next and the first case
    // runs without a fault.
    demoRun demo = inventoryDemo;
    if (!c.Rule.empty()) {
      std::vector<std::string> fault = c.Rule;
      fault.insert(fault.end(), {"--", "pvesh", "get", "/cluster/nextid"});
      // The result has to be assigned back, because `sim` is used as a call that returns the
      // changed run.
      demo = demo.sim({faultAdd(fault)});
    }
    const consoleRun run = demo.driver({"next-id"}).run();
    const json out = driverAnswer(run);
    ASSERT_EQ(run.Exit, 0) << run.report();
    // A failed query gives an empty string while the driver still exits with 0, so the caller has
    // to check for the empty ID.
    EXPECT_EQ(out["id"], c.Id);
    // The call is written out in full because it carries no --output-format, unlike the requests
    // above; this is why the answer may come bare or quoted.
    EXPECT_THAT(run.SimCalls,
                ElementsAre(std::vector<std::string>{"pvesh", "get", "/cluster/nextid"}));
    EXPECT_THAT(run.ActionLog, IsEmpty());
  }
}

// The one test here that waits for a real deadline (15 s).
TEST_F(inventoryTest, NextIDGivesUpOnAHangingQuery) {
  // The simulated pvesh does not answer here, so the run can end only because the library stops
  // waiting.
  const consoleRun run =
      inventoryDemo.sim({faultAdd({"hang", "--", "pvesh", "get", "/cluster/nextid"})})
          .driver({"next-id"})
          .run();
  const json out = driverAnswer(run);
  ASSERT_EQ(run.Exit, 0) << run.report();
  // Running out of time gives the same empty ID as a failed query, and the driver ends normally.
  EXPECT_EQ(out["id"], "");
  EXPECT_THAT(run.ActionLog, IsEmpty());
}

}  // namespace
}  // namespace tarnfold::flowkit

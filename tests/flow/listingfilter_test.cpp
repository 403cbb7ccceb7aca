// "List all" on more guests than the view shows at once asks for a filter
// first, as the guest pickers do; nothing typed lists them all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::MatchesRegex;

// The menu's title carries a scope suffix, while the filter question and the view share the
// shorter title below. Expected dialogs and scripted answers are both built from these two
// strings, so a title changed in the program is changed once here.
const std::string vmMenu = "Virtual Machines (QEMU) - whole cluster";
const std::string vmTitle = "Virtual Machines (QEMU)";

// Splits on newlines and drops them. A newline at the end adds no empty last element, so "a\nb\n"
// gives two lines, and empty text gives an empty vector. The row counts below rely on this.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct listingCase {
  const char* Name;
  std::string Preset;
  std::vector<std::string> Answers;  // after "list" in the VM menu
  std::vector<std::string> Dialogs;  // from the VM menu on, up to its next showing
  // The expression has to match the whole line, not a part of it. With "" the view's first line
  // must already be the column header, so an unexpected note fails the case.
  std::string Note;                  // a regular expression for the view's first line; "" none
  std::string EveryRowHas;           // "": no row is looked at
  size_t MinRows = 1;                // guest rows the view holds at least
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
  // messages instead of a dump of the struct.
  friend void PrintTo(const listingCase& c, std::ostream* os) { *os << c.Name; }
};

// The fixture already brings in testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class listingFilterTest : public consoleTest, public testing::WithParamInterface<listingCase> {};

TEST_P(listingFilterTest, AsksForAFilterOnlyWhereTheListIsLong) {
  const listingCase& c = GetParam();
  std::vector<std::string> answers = {expectTitle(vmMenu, "ok list")};
  answers.insert(answers.end(), c.Answers.begin(), c.Answers.end());
  const consoleRun run = demoRun()
                             .preset(c.Preset)
                             .unshuffled()
                             .fromMainMenu("vms")
                             .answers(answers)
                             .expectingExit(0)
                             .run();
  std::vector<std::string> summaries = run.dialogSummaries();
  // Stops the test here because the iterator range below would run past the end of a shorter list.
  ASSERT_GE(summaries.size(), 2 + c.Dialogs.size()) << run.report();
  // The first two summaries, the warning and the main menu, are skipped. Only as many as the case
  // lists are compared, so dialogs after the menu's next showing are not checked here.
  EXPECT_THAT(std::vector<std::string>(summaries.begin() + 2,
                                       summaries.begin() + 2 + static_cast<long>(c.Dialogs.size())),
              ElementsAreArray(c.Dialogs))
      << run.report();
  for (const dialogCall& d : run.Dialogs) {
    if (d.Kind == "inputbox") {
      EXPECT_THAT(d.Text, MatchesRegex("[0-9]+ guests\\. Type part of an ID, a name, a node or a "
                                       "pool to narrow the list, or nothing for all of them:"));
    }
    if (d.Kind != "textbox") continue;
    const std::vector<std::string> view = lines(d.Textbox);
    // Guards the indexing below: header, optional note and the least number of rows.
    // "NothingTypedListsAll" needs 1 + 500 + 0 = 501 lines, "AFilterNarrowsTheList" 1 + 1 + 1 = 3.
    ASSERT_GE(view.size(), 1 + c.MinRows + (c.Note.empty() ? 0 : 1)) << d.Textbox;
    // Moves past the note, if one is expected, then the header, and so ends on the first guest
    // row.
    size_t at = 0;
    if (!c.Note.empty()) {
      EXPECT_THAT(view[at++], MatchesRegex(c.Note));
    }
    EXPECT_THAT(view[at++], MatchesRegex("ID +TYPE +NAME.*")) << d.Textbox;
    if (!c.EveryRowHas.empty()) {
      // Runs to the last line of the view, so a footer without the text would fail too.
      for (; at < view.size(); ++at) EXPECT_THAT(view[at], HasSubstr(c.EveryRowHas));
    }
  }
}

// Built from the titles at the top during static initialization, which follows the order of
// definition within a file; keep these below them.
const std::string menuShown = "menu \"" + vmMenu + "\"";
const std::string askShown = "inputbox \"" + vmTitle + "\"";
const std::string viewShown = "textbox \"" + vmTitle + "\"";

// Cases that leave out the last field get MinRows = 1, which matters only if a view is shown. The
// names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    listingFilter, listingFilterTest,
    testing::Values(
        // The demo's VMs fit the view: no question. Some have marks, whose
        // column does not fit the view's width.
        listingCase{"ShortListIsShownAtOnce",
                    "demo",
                    {expectTitle(vmTitle, "ok")},
                    {menuShown, viewShown, menuShown},
                    "MARKS column left out to fit; [0-9]+ columns show it\\.",
                    ""},
        listingCase{"NothingTypedListsAll",
                    "large",
                    {expectTitle(vmTitle, "ok"), expectTitle(vmTitle, "ok")},
                    {menuShown, askShown, viewShown, menuShown},
                    "",
                    "",
                    500},
        listingCase{"AFilterNarrowsTheList",
                    "large",
                    {expectTitle(vmTitle, "ok pve3"), expectTitle(vmTitle, "ok")},
                    {menuShown, askShown, viewShown, menuShown},
                    "[0-9]+ of [0-9]+ guests match \"pve3\"\\.",
                    "pve3"},
        listingCase{"NothingMatches",
                    "large",
                    {expectTitle(vmTitle, "ok no-such-guest"), expectTitle("Nothing found", "ok")},
                    {menuShown, askShown, "msgbox \"Nothing found\"", menuShown},
                    "",
                    ""},
        listingCase{"CancelledBackToTheMenu",
                    "large",
                    {expectTitle(vmTitle, "cancel")},
                    {menuShown, askShown, menuShown},
                    "",
                    ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// The pool listing: the members that match, under their pools; pools
// without a match are left out.
TEST_F(consoleTest, PoolListingOfManyGuestsIsNarrowedTheSameWay) {
  const consoleRun run =
      demoRun()
          .preset("large")
          .unshuffled()
          .fromMainMenu("pools")
          .answers({expectTitle("Resource Pools", "ok list"),
                    expectTitle("Resource pools", "ok pool6"), expectTitle("Resource pools", "ok")})
          .expectingExit(0)
          .run();
  // Compares the whole run, from the warning back to the main menu. It must be an ASSERT, since
  // the textbox is then read by its position, index 4.
  ASSERT_THAT(run.dialogSummaries(),
              testing::ElementsAre(warning, mainMenu, "menu \"Resource Pools\"",
                                   "inputbox \"Resource pools\"", "textbox \"Resource pools\"",
                                   "menu \"Resource Pools\"", mainMenu))
      << run.report();
  const std::vector<std::string> view = lines(run.Dialogs[4].Textbox);
  // Room for the note, one pool heading and at least one line more.
  ASSERT_GE(view.size(), 3u);
  EXPECT_THAT(view[0], MatchesRegex("[0-9]+ of [0-9]+ guests match \"pool6\"\\."));
  std::vector<std::string> headings;
  // Searching backwards from position 0 can only match at the start of the line, so "== " further
  // along does not count as a heading.
  for (const std::string& line : view)
    if (line.rfind("== ", 0) == 0) headings.push_back(line);
  // Exactly one heading may remain. The space after the name keeps a pool such as "pool60" from
  // passing as "pool6".
  EXPECT_THAT(headings, ElementsAreArray({MatchesRegex("== pool6 ==.*")}));
}

}  // namespace
}  // namespace tarnfold::flowkit

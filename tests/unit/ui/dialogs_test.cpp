#include "ui/dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/scripted.h"

namespace tarnfold {
namespace {

TEST(boxHeight, CountsBytesPerLine) {
  struct {
    std::string Text;
    int Width;
    int Want;
  } cases[] = {
      {"", 70, 7},
      {std::string(63, 'x'), 70, 7},
      {std::string(64, 'x'), 70, 8},
      {std::string(128, 'x'), 70, 9},
      {"abc\n", 70, 8},
      {std::string(65, 'x'), 72, 7},
      {std::string(66, 'x'), 72, 8},
      // 32 two-byte letters are 64 bytes: a byte count, not characters.
      {[] {
         std::string s;
         for (int i = 0; i < 32; ++i) s += "é";
         return s;
       }(),
       70, 8},
  };
  for (const auto& c : cases) EXPECT_EQ(boxHeight(c.Text, c.Width), c.Want) << c.Text;
}

TEST(menuSize, ListHeightAndWidthFollowTheTerminal) {
  struct {
    std::string Prompt;
    size_t Texts;
    terminalSizeResult Terminal;
    menuGeometry Want;
  } cases[] = {
      {"Select:", 6, {24, 80}, {11, 76, 3}},
      {"Select:", 30, {24, 80}, {22, 76, 14}},
      {"Select:", 28, {24, 80}, {22, 76, 14}},  // the main menu: 14 pairs
      {"a\nb", 7, {50, 200}, {12, 110, 3}},     // an odd last text is no pair
      {"x", 4, {24, 100}, {10, 96, 2}},
      {"x", 4, {24, 64}, {10, 60, 2}},
      // Never wider than the terminal: the box starts at its left edge.
      {"x", 4, {24, 60}, {10, 60, 2}},
      {"x", 4, {24, 50}, {10, 50, 2}},
      // Never higher: the list shows fewer lines and scrolls.
      {"Select:", 28, {20, 60}, {20, 60, 12}},
      {"a\nb\nc", 28, {20, 60}, {20, 60, 10}},
      {"Select:", 28, {22, 80}, {22, 76, 14}},
      // A terminal too short for any list still gets one line of it.
      {"Select:", 28, {5, 80}, {5, 76, 1}},
      {"Select:", 0, {5, 80}, {5, 76, 0}},
  };
  for (const auto& c : cases) {
    menuGeometry g = menuSize(c.Prompt, c.Texts, c.Terminal);
    EXPECT_EQ(g.Height, c.Want.Height) << c.Terminal.Rows << "x" << c.Terminal.Cols;
    EXPECT_EQ(g.Width, c.Want.Width) << c.Terminal.Rows << "x" << c.Terminal.Cols;
    EXPECT_EQ(g.ListHeight, c.Want.ListHeight) << c.Terminal.Rows << "x" << c.Terminal.Cols;
  }
}

TEST(textBoxSize, KeepsItsSizeWhereItFitsAndTheTerminalsOtherwise) {
  const std::string oneLine = "Stop 100 web01 [VM] on pve1?";
  const std::string long100(100, 'x');
  struct {
    std::string Text;
    int Width;
    terminalSizeResult Terminal;
    boxGeometry Want;
  } cases[] = {
      {oneLine, 70, {24, 80}, {7, 70}},
      {oneLine, 70, {24, 70}, {7, 70}},
      // Narrower: as wide as the terminal, and the text wraps sooner, so
      // the height is counted again at that width.
      {long100, 70, {24, 80}, {8, 70}},
      {long100, 70, {20, 60}, {8, 60}},
      {long100, 70, {20, 40}, {9, 40}},
      // Higher: cut to the terminal's rows.
      {std::string(30, '\n'), 70, {20, 60}, {20, 60}},
      // A terminal narrower than the frame: no division by zero.
      {"abc", 70, {24, 6}, {10, 6}},
  };
  for (const auto& c : cases) {
    boxGeometry g = textBoxSize(c.Text, c.Width, c.Terminal);
    EXPECT_EQ(g.Height, c.Want.Height) << c.Text.size() << " in " << c.Terminal.Cols;
    EXPECT_EQ(g.Width, c.Want.Width) << c.Text.size() << " in " << c.Terminal.Cols;
  }
}

// What menu() makes of each answer the dialog program gives: only an offered
// tag is an answer, and nothing else may run an entry.
TEST(menuAnswer, OnlyAnOfferedTagIsChosen) {
  using testkit::choose;
  const std::vector<std::string> plain = {"start", "Start", "stop", "Stop"};
  // Tags with blanks at either end come back trimmed from whiptail.
  const std::vector<std::string> padded = {" a", "first", "b ", "second"};
  const std::vector<std::string> ambiguous = {" a", "first", "a ", "second"};
  const std::string again = "menu \"Pick\"";
  const struct {
    const char* Name;
    std::vector<std::string> Items;
    std::vector<testkit::scriptedAnswer> Answers;
    std::string Want;
    std::vector<std::string> Dialogs;
  } cases[] = {
      {"an offered tag", plain, {choose("stop")}, "stop", {again}},
      {"cancel", plain, {testkit::cancel()}, "", {again}},
      // An OK without a tag chose nothing; asking again would only annoy.
      {"an empty OK", plain, {choose("")}, "", {again}},
      {"a tag not offered, then an offered one",
       plain,
       {choose("reboot"), choose("start")},
       "start",
       {again, again}},
      {"a trimmed tag stands for its padded one", padded, {choose("b")}, "b ", {again}},
      // Which of the two was meant cannot be told: neither runs.
      {"an ambiguous trimmed tag",
       ambiguous,
       {choose("a"), choose("a"), choose("a"), testkit::yes()},
       "",
       {again, again, again, "msgbox \"Error\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testkit::scriptedDialogs dialogs(c.Answers);
    EXPECT_EQ(menu("Pick", "Choose:", c.Items), c.Want);
    EXPECT_THAT(dialogs.summaries(), testing::ElementsAreArray(c.Dialogs));
  }
}

// The option, when there is one, comes before the box option and its "--",
// where whiptail reads options.
std::vector<std::string> optionsBeforeTheBox(const std::vector<std::string>& args) {
  return {args.begin(), std::find(args.begin(), args.end(), "--menu")};
}

TEST(menuDefaultItem, OnlyAnOfferedTagIsTheDefault) {
  const std::vector<std::string> items = {"start", "Start", "-5", "Pool -5", " b", "Padded"};
  const struct {
    const char* Name;
    std::string DefaultItem;
    std::vector<std::string> Options;
  } cases[] = {
      {"none", "", {"--title", "Pick"}},
      {"an offered tag", "start", {"--title", "Pick", "--default-item", "start"}},
      {"a tag not offered", "stop", {"--title", "Pick"}},
      // whiptail could take it for an option of its own.
      {"a tag that begins with a hyphen", "-5", {"--title", "Pick"}},
      {"the trimmed form names the padded tag", "b", {"--title", "Pick", "--default-item", " b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testkit::scriptedDialogs dialogs({testkit::cancel()});
    menu("Pick", "Choose:", items, c.DefaultItem);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_THAT(optionsBeforeTheBox(dialogs.shown()[0].Args), testing::ElementsAreArray(c.Options));
  }
}

}  // namespace
}  // namespace tarnfold

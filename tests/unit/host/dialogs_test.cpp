/*
 * Checks the arithmetic that sizes dialog boxes against tables of inputs and results, without
 * opening a dialog.
 */
#include "host/dialogs.h"

#include <gtest/gtest.h>

namespace tarnfold {
namespace {

TEST(BoxHeight, CountsBytesPerLine) {
  // A line takes one row plus one for each full width less 6 bytes, and the frame adds 6: 128
  // bytes at width 70 give 6 + 1 + 2 = 9.
  struct {
    std::string text;
    int width;
    int want;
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
  for (const auto& c : cases) EXPECT_EQ(boxHeight(c.text, c.width), c.want) << c.text;
}

TEST(MenuSize, ListHeightAndWidthFollowTheTerminal) {
  // The list shows one row per pair, at most 14. The height adds 7 and the prompt's lines; the
  // width is the columns less 4, kept within 60 to 110.
  struct {
    std::string prompt;
    size_t texts;
    int columns;
    menuGeometry want;
  } cases[] = {
      {"Select:", 6, 80, {11, 76, 3}},   {"Select:", 30, 80, {22, 76, 14}},
      {"Select:", 28, 80, {22, 76, 14}},  // the main menu: 14 pairs
      {"a\nb", 7, 200, {12, 110, 3}},     // an odd last text is no pair
      {"x", 4, 100, {10, 96, 2}},        {"x", 4, 50, {10, 60, 2}},
  };
  for (const auto& c : cases) {
    menuGeometry g = menuSize(c.prompt, c.texts, c.columns);
    EXPECT_EQ(g.Height, c.want.Height);
    EXPECT_EQ(g.Width, c.want.Width);
    EXPECT_EQ(g.ListHeight, c.want.ListHeight);
  }
}

}  // namespace
}  // namespace tarnfold

#include "text/textfmt.h"

#include <gtest/gtest.h>

namespace tarnfold {
namespace {

TEST(formatNumber, NaturalTextForm) {
  struct {
    double In;
    const char* Want;
  } cases[] = {
      {4096, "4096"},
      {0.5, "0.5"},
      {0.00001, "1e-05"},
      {1000000, "1e+06"},
      {1048576, "1.048576e+06"},
      {123456, "123456"},
      {0.0001, "0.0001"},
      {-2.25, "-2.25"},
      {0, "0"},
      {4.35e-05, "4.35e-05"},
      {1e21, "1e+21"},
      {999999, "999999"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.In), c.Want) << c.In;
}

TEST(codePointColumns, CountCharactersNotBytes) {
  // "Müller-Überlänge-Straße-Ost" is 27 characters but more bytes.
  std::string name = "Müller-Überlänge-Straße-Ost";
  EXPECT_EQ(codePoints(name), 27u);
  EXPECT_EQ(cutTo(name, 26), "Müller-Überlänge-Straße-Os");
  EXPECT_EQ(column("abcdef", 3), "abc");
  EXPECT_EQ(padRight("abcdef", 3), "abcdef");
  // A stray continuation byte or a truncated sequence counts as one.
  EXPECT_EQ(codePoints("a\x80"
                       "b\xe6\x97"),
            5u);
}

// Wide characters take two columns on a terminal; counted as one, a CJK
// name pushed the rest of its row right by one column per character.
TEST(displayColumns, WideCharactersTakeTwo) {
  const struct {
    std::string Text;
    size_t Width;
  } widths[] = {
      {"", 0},
      {"web01", 5},
      {"Müller-Straße", 13},
      {"日本", 4},
      {"서버", 4},
      {"ｗｅｂ", 6},
      {"カタカナ", 8},
      {"ｶﾀｶﾅ", 4},  // halfwidth forms are narrow
      {"🚀x", 3},
      // A stray byte counts as one ("a", 0x80, "b"), and so does each byte of
      // a truncated sequence.
      {"a\x80\x62", 3},
      {"\xe6\x97", 2},
  };
  for (const auto& c : widths) EXPECT_EQ(displayWidth(c.Text), c.Width) << c.Text;

  const struct {
    std::string Text;
    size_t Width;
    std::string Column;
  } columns[] = {
      {"日本", 6, "日本  "},
      // The third character would straddle the edge.
      {"日本語", 5, "日本 "},
      {"日本語", 4, "日本"},
      {"a日本", 2, "a "},
      {"abc", 2, "ab"},
  };
  for (const auto& c : columns) {
    EXPECT_EQ(column(c.Text, c.Width), c.Column) << c.Text << " in " << c.Width;
    EXPECT_EQ(displayWidth(column(c.Text, c.Width)), c.Width) << c.Text;
  }
  EXPECT_EQ(padRight("日本", 6), "日本  ");
  EXPECT_EQ(padRight("日本語", 4), "日本語");
  EXPECT_EQ(cutToWidth("日本語", 5), "日本");
}

TEST(trim, RemovesEveryKindOfWhiteSpace) {
  EXPECT_EQ(trimSpace(" \t\n 101 \r\n\v\f"), "101");
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_EQ(trimSpace("a b"), "a b");
  EXPECT_TRUE(isBlank(" \n\t"));
  EXPECT_FALSE(isBlank(" x "));
}

TEST(lines, SplitKeepsEmptyLinesAndJoinUsesSeparator) {
  // Empty text is still one line, and a final line feed opens another, empty one, so joining the
  // pieces with "\n" restores the text.
  EXPECT_EQ(splitLines(""), std::vector<std::string>{""});
  EXPECT_EQ(splitLines("abc\n"), (std::vector<std::string>{"abc", ""}));
  EXPECT_EQ(joinLines({"a", "b", "c"}, "\n"), "a\nb\nc");
  EXPECT_EQ(sprintfText("%s=%d", std::string("x"), 5), "x=5");
}

}  // namespace
}  // namespace tarnfold

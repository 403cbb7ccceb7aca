#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "text/jsonreader.h"
#include "text/termsafe.h"
#include "text/textfmt.h"

namespace tarnfold {
namespace {

TEST(decodeUTF8, LengthCodePointAndTheByteThatBreaksASequence) {
  const struct {
    std::string Bytes;
    size_t Length;
    uint32_t CodePoint;
    size_t BrokenAt;
  } cases[] = {
      {"A", 1, 0x41, 0},
      {"\xc3\xa9", 2, 0xe9, 0},              // é
      {"\xe2\x81\xa0", 3, 0x2060, 0},        // WORD JOINER
      {"\xf0\x9f\x98\x80", 4, 0x1f600, 0},   // an emoji
      {"\xf4\x8f\xbf\xbf", 4, 0x10ffff, 0},  // the last code point
      {"\x80", 0, 0, 0},                     // a continuation byte alone
      {"\xc0\xaf", 0, 0, 0},                 // overlong lead bytes never start one
      {"\xc1\xbf", 0, 0, 0},
      {"\xe0\x9f\xbf", 0, 0, 1},      // overlong three-byte form
      {"\xed\xa0\x80", 0, 0, 1},      // a UTF-16 surrogate
      {"\xf0\x8f\xbf\xbf", 0, 0, 1},  // overlong four-byte form
      {"\xf4\x90\x80\x80", 0, 0, 1},  // beyond U+10FFFF
      {"\xf5\x80\x80\x80", 0, 0, 0},
      {"\xff", 0, 0, 0},
      {"\xe2\x81", 0, 0, 2},      // the text ends first
      {"\xe2\x41\xa0", 0, 0, 1},  // not a continuation byte
      {"\xf0\x9f\x98\x41", 0, 0, 3},
  };
  for (const auto& c : cases) {
    const utf8Sequence seq = decodeUTF8(c.Bytes);
    EXPECT_EQ(seq.Length, c.Length) << logSafe(c.Bytes);
    if (c.Length > 0) {
      EXPECT_EQ(seq.CodePoint, c.CodePoint) << logSafe(c.Bytes);
    } else {
      EXPECT_EQ(seq.BrokenAt, c.BrokenAt) << logSafe(c.Bytes);
    }
  }
}

// Widths, the escaping of cluster text and the JSON reader once had rules of
// their own; they must agree on every start of a sequence. A valid one is one
// character wide, passes the escaping unchanged (a C1 control is escaped as
// a code point) and is accepted in a JSON string; the first byte of an
// invalid one is a character of its own, is escaped as a byte, and is refused.
TEST(decodeUTF8, WidthsEscapingAndTheJSONReaderAgree) {
  int disagreements = 0;
  for (int lead = 0x80; lead <= 0xff && disagreements < 5; ++lead) {
    for (int second = 0; second <= 0xff && disagreements < 5; ++second) {
      std::string s{static_cast<char>(lead), static_cast<char>(second)};
      // Continuation bytes for the longest form, so that only the first two
      // decide.
      s += "\x80\x80";
      const utf8Sequence seq = decodeUTF8(s);
      const bool valid = seq.Length > 0;
      const std::string one = s.substr(0, seq.Length);
      const bool width = valid ? codePoints(one) == 1 : codePoints(s.substr(0, 2)) == 2;
      const bool escaping = valid ? (seq.CodePoint <= 0x9f || terminalSafe(one) == one)
                                  : terminalSafe(s).rfind("\\x", 0) == 0;
      const std::string doc = "\"" + (valid ? one : s) + "\"";
      detail::jsonReader reader(doc);  // reads `doc` in place
      std::string_view text;
      const bool accepted = reader.readString(text) && reader.finish();
      if (!width || !escaping || accepted != valid) {
        ++disagreements;
        ADD_FAILURE() << logSafe(s) << ": valid " << valid << ", width " << width << ", escaping "
                      << escaping << ", JSON reader " << accepted;
      }
    }
  }
}

}  // namespace
}  // namespace tarnfold

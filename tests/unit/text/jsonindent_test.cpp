/*
 * Checks that re-indenting JSON changes only the white space between tokens, and that input the
 * decoders refuse is refused with a description of the fault. Most tests go through two helpers,
 * one for documents that must be accepted and one for those that must not, and compare the
 * complete text. The later tests hold the view to the decoders' strictness and exercise the form
 * that hands its text piece by piece to a callback, which can stop it.
 */
#include "text/jsonindent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/json.h"

namespace tarnfold {
namespace {

// A refused document fails the test with the reader's description and yields "", so the remaining
// checks still run.
std::string reindented(std::string_view doc) {
  result<std::string> r = reindentJSON(doc);
  EXPECT_TRUE(r) << doc << ": " << r.error().Text;
  return r ? *r : "";
}

// The reverse of reindented: an accepted document fails the test and yields "", which also fails
// callers that only ask for a description that is not empty.
std::string readerError(std::string_view doc) {
  result<std::string> r = reindentJSON(doc);
  EXPECT_FALSE(r) << doc;
  EXPECT_EQ(r ? *r : "", "");
  return r ? "" : r.error().Text;
}

TEST(reindentJSON, ObjectWithArrayAndEmptyObject) {
  EXPECT_EQ(reindented(R"({"a":[1,2],"b":{}})"),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
}

// An object whose first member holds an array of two numbers and whose
// second member holds an empty object shows seven lines.
TEST(reindentJSON, SevenLineArrayAndEmptyObject) {
  std::string text = reindented("{ \"first\" : [ 10 , 20 ] ,\n \"second\" : { } }");
  EXPECT_EQ(text,
            "{\n"
            "  \"first\": [\n"
            "    10,\n"
            "    20\n"
            "  ],\n"
            "  \"second\": {}\n"
            "}");
  // The text has no line feed at its end, so seven lines hold six of them.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, 7);
}

TEST(reindentJSON, StringsStayAsWritten) {
  std::string doc =
      R"({"k\"ey":"a\"b\\","u":"\u00e9\ud83d\ude00 é 😀","s":"[1, {\"x\": 2}] : ,","e":"\\"})";
  EXPECT_EQ(reindented(doc),
            "{\n"
            R"(  "k\"ey": "a\"b\\",)"
            "\n"
            R"(  "u": "\u00e9\ud83d\ude00 é 😀",)"
            "\n"
            R"(  "s": "[1, {\"x\": 2}] : ,",)"
            "\n"
            R"(  "e": "\\")"
            "\n"
            "}");
}

// A string ends at the first quote with an even run of backslashes before
// it; every run length on either side of that rule, next to a delimiter.
TEST(reindentJSON, BackslashRunsBeforeQuotes) {
  // The raw strings are JSON strings with their quotes. In "\\" two backslashes precede the last
  // quote, so it ends the string; in "\"" the middle quote follows one backslash and belongs to
  // the text.
  const std::string strings[] = {
      R"("\\")",       R"("\\\\")",     R"("\"")",  R"("\\\"")",   R"("a\\\\\"b")",
      R"("\\\\\\\\")", R"("\"],[{\"")", R"("x\\")", R"("\\\",:")",
  };
  for (const std::string& q : strings) {
    // The array puts a comma and a closing bracket after the string, the object below a colon and
    // a closing brace. A string ended too early or too late would have its delimiters taken
    // wrongly.
    EXPECT_EQ(reindented("[" + q + "," + q + "]"), "[\n  " + q + ",\n  " + q + "\n]") << q;
    EXPECT_EQ(reindented("{" + q + ":" + q + "}"), "{\n  " + q + ": " + q + "\n}") << q;
  }
}

// Numbers must be copied as text: read into a double, the 30-digit integer would lose digits, and
// 1.0 or 1E+2 could come out in another spelling.
TEST(reindentJSON, NumbersAndLiteralsStayAsWritten) {
  EXPECT_EQ(reindented("[4.35e-05,1.0,-0,1E+2,123456789012345678901234567890,true,false,null]"),
            "[\n  4.35e-05,\n  1.0,\n  -0,\n  1E+2,\n  123456789012345678901234567890,\n  true,\n"
            "  false,\n  null\n]");
}

TEST(reindentJSON, Nesting) {
  EXPECT_EQ(reindented(R"({"a":{"b":[{"c":[[]]},[1]]}})"),
            "{\n"
            "  \"a\": {\n"
            "    \"b\": [\n"
            "      {\n"
            "        \"c\": [\n"
            "          []\n"
            "        ]\n"
            "      },\n"
            "      [\n"
            "        1\n"
            "      ]\n"
            "    ]\n"
            "  }\n"
            "}");
}

// Whether a container is empty is decided by its next token, not its next byte, so blanks or line
// feeds inside it do not open it up.
TEST(reindentJSON, EmptyContainersWithInnerWhiteSpaceStayCompact) {
  EXPECT_EQ(reindented("[ ]"), "[]");
  EXPECT_EQ(reindented("{\n\t}"), "{}");
  EXPECT_EQ(reindented("[ { } , [\r\n] ]"), "[\n  {},\n  []\n]");
}

// White space after the value is copied byte for byte, not normalised.
TEST(reindentJSON, LeadingWhiteSpaceDroppedTrailingKept) {
  EXPECT_EQ(reindented(" \n\t{\"a\":1} \n\n"), "{\n  \"a\": 1\n} \n\n");
  EXPECT_EQ(reindented("\n[]\n"), "[]\n");
}

TEST(reindentJSON, AlreadyIndentedInputComesOutTheSame) {
  std::string pretty = "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}";
  EXPECT_EQ(reindented(pretty), pretty);
  EXPECT_EQ(reindented("{\n    \"a\" :\t[1,\n2]}"), "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
}

TEST(reindentJSON, ScalarsAtTopLevelStayAsTheyAre) {
  EXPECT_EQ(reindented("42"), "42");
  EXPECT_EQ(reindented("  \"UPID:alpha:1\"\n"), "\"UPID:alpha:1\"\n");
  EXPECT_EQ(reindented("null"), "null");
  EXPECT_EQ(reindented("-1.5e3 "), "-1.5e3 ");
}

TEST(reindentJSON, ByteOrderMarkIsDropped) {
  EXPECT_EQ(reindented("\xEF\xBB\xBF[1]"), "[\n  1\n]");
}

// Where the input ends too soon, the column is one past the last byte: {"a":[1,2 has 9 bytes and
// gives column 10. Lines and columns count from 1. The last three cases pin only that there is a
// description, not its wording.
TEST(reindentJSON, InvalidInputGivesTheReadersDescription) {
  EXPECT_EQ(readerError(""),
            "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
            "of input; expected '[', '{', or a literal");
  EXPECT_EQ(readerError("  \n "),
            "parse error at line 2, column 2: syntax error while parsing value - unexpected end "
            "of input; expected '[', '{', or a literal");
  EXPECT_EQ(readerError(R"({"a":[1,2)"),
            "parse error at line 1, column 10: syntax error while parsing array - unexpected end "
            "of input; expected ']'");
  EXPECT_EQ(readerError(R"({"a":1} x)"),
            "parse error at line 1, column 9: syntax error while parsing value - invalid "
            "literal; last read: '1} x'; expected end of input");
  EXPECT_EQ(readerError("[1] [2]"),
            "parse error at line 1, column 5: syntax error while parsing value - unexpected '['; "
            "expected end of input");
  EXPECT_FALSE(readerError(R"({"a":"unterminated})").empty());
  EXPECT_FALSE(readerError("[1,]").empty());
  EXPECT_FALSE(readerError("Error: no such node\n").empty());
}

// The view and the decoders must agree on what is JSON: an answer the
// decoders refuse was once shown re-indented, because nlohmann's reader, which
// the view checked with, takes a NUL byte for the end of the input.
TEST(reindentJSON, RefusesWhatTheDecodersRefuse) {
  using namespace std::string_literals;
  // Well-formed JSON, 600 objects deep with 1 at the core, refused for its depth alone. The exact
  // limit is not pinned here.
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "{\"a\":";
  deep += "1" + std::string(600, '}');
  // The s suffix keeps the bytes from the NUL on; a plain literal would be cut there and leave
  // valid JSON in several cases.
  const std::string cases[] = {
      "{\"a\":1}\0garbage"s, "{\"a\":1}\0"s, "{\"a\":1}\n\0\n"s,
      "{\"a\":\"x\0y\"}"s,   "\0{\"a\":1}"s, deep,
  };
  for (const std::string& doc : cases) {
    jsonMap decoded;
    // decodeJSON returns its error, so true means the document was refused.
    EXPECT_TRUE(decodeJSON(doc, decoded)) << "the decoder takes " << doc;
    EXPECT_FALSE(readerError(doc).empty()) << doc;
  }
}

TEST(reindentJSON, DescribesAFaultOnlyTheStrictReaderSees) {
  using namespace std::string_literals;
  // {"a":1} takes columns 1 to 7, which puts the NUL in column 8.
  EXPECT_EQ(readerError("{\"a\":1}\0garbage"s),
            "parse error at line 1, column 8: unexpected byte 0x00; expected end of input");
  EXPECT_EQ(readerError("[\n  1\n]\n\0"s),
            "parse error at line 4, column 1: unexpected byte 0x00; expected end of input");
}

// The view writes the text in pieces; the pieces must add up to exactly the
// text made whole, also where a piece ends inside a long string.
TEST(reindentJSON, PiecesAddUpToTheWholeText) {
  std::string doc = "[";
  // String lengths run from 0 to 699 and start over, so piece boundaries can fall at many
  // different places in a string. Each string ends in an escaped backslash and an escaped quote,
  // which a boundary must not separate wrongly.
  for (int i = 0; i < 3000; ++i) {
    if (i) doc += ',';
    doc += R"({"n":)" + std::to_string(i) + R"(,"s":")" +
           std::string(static_cast<size_t>(i % 700), 'x') +
           R"(\\\"","e":{},"a":[1.5e-3,-0,true,null]})";
  }
  doc += "]\n";
  const std::string whole = reindented(doc);
  std::string joined;
  std::size_t pieces = 0;
  reindentWritten w = reindentJSONTo(doc, [&](std::string_view piece) {
    joined += piece;
    ++pieces;
    return true;
  });
  EXPECT_FALSE(w.Error);
  EXPECT_FALSE(w.WriteFailed);
  // With too few pieces the comparison below would prove little, and the next check needs a second
  // call to refuse.
  EXPECT_GT(pieces, 2u);
  EXPECT_EQ(joined, whole);

  std::size_t calls = 0;
  // The callback accepts the first piece and refuses the second; a count of exactly 2 shows that
  // nothing is offered after a refusal.
  w = reindentJSONTo(doc, [&](std::string_view) { return ++calls < 2; });
  EXPECT_TRUE(w.WriteFailed);
  EXPECT_EQ(calls, 2u);

  calls = 0;
  // This callback never refuses, so the error can only come from the document. No calls means the
  // fault is found before any text goes out, and a half-written view cannot result.
  w = reindentJSONTo("[1,", [&](std::string_view) { return ++calls > 0; });
  EXPECT_TRUE(w.Error);
  EXPECT_EQ(calls, 0u);
}

TEST(reindentJSON, LargeDocument) {
  std::string doc = "[";
  for (int i = 0; i < 20000; ++i) {
    if (i) doc += ',';
    doc += R"({"id":"qemu/)" + std::to_string(i) + R"(","vmid":)" + std::to_string(i) +
           R"(,"tags":[],"cpu":0.0123})";
  }
  doc += "]";
  std::string text = reindented(doc);
  // Only the two ends are compared: the first 16 characters, and the last member with the closing
  // brackets.
  EXPECT_EQ(text.substr(0, 16), "[\n  {\n    \"id\": ");
  const std::string tail = "    \"cpu\": 0.0123\n  }\n]";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
}  // namespace tarnfold

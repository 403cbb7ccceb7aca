/*
 * Checks decodeJSON, which turns a JSON document into one record, a list of records or a map of
 * free-form values, and refuseNUL, which vets a decoded list. Two small record types declare their
 * keys through jsonKeys specialisations, which tie each key to a member and to the kind of value
 * it takes. Many single-record tests go through decodeOK or decodeError, which assert the outcome
 * and hand back the record or the error text; the list and map tests call decodeJSON themselves
 * because they need to see the target. A failure tests true when it holds an error, and its Text
 * is often compared word for word, so rewording a message in the decoder breaks tests here.
 */
#include "api/json.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace tarnfold {
namespace {

// Shaped like the console's records: text, number and number-held-as-text.
struct sample {
  std::string Name;
  double Size = 0;
  // Takes a JSON number but keeps its literal: 100 becomes "100", while the string "100" is
  // refused.
  std::string ID;
};

// A second record with a different key set, so that a key declared for sample is an undeclared one
// here.
struct other {
  std::string Status;
};

}  // namespace

// A specialisation must stand in a namespace that encloses the primary template, so the unnamed
// namespace is closed before it and reopened after. It must also come before the first decode of
// the type.
template <>
inline constexpr auto jsonKeys<sample> =
    std::array{textKey("name", &sample::Name), numberKey("size", &sample::Size),
               numberTextKey("id", &sample::ID)};

template <>
inline constexpr auto jsonKeys<other> = std::array{textKey("status", &other::Status)};

namespace {

// Decodes into a fresh record, so nothing carries over between two calls in one test. The message
// dereferences err, which is sound because gtest evaluates the streamed part only when the
// expectation fails, that is, when err is set.
sample decodeOK(std::string_view doc) {
  sample s;
  failure err = decodeJSON(doc, s);
  EXPECT_FALSE(err) << doc << ": " << err->Text;
  return s;
}

// Returns an empty text when the decode unexpectedly succeeds, so that the caller's comparison
// fails as well instead of dereferencing an empty failure.
std::string decodeError(std::string_view doc) {
  sample s;
  failure err = decodeJSON(doc, s);
  EXPECT_TRUE(err) << doc;
  return err ? err->Text : "";
}

TEST(decodeJSON, FillsEveryDeclaredKey) {
  sample s = decodeOK(R"({"name":"web","size":2.5,"id":100})");
  EXPECT_EQ(s.Name, "web");
  EXPECT_EQ(s.Size, 2.5);
  EXPECT_EQ(s.ID, "100");
}

// The nested object reuses "name" and "id" with values of the wrong kind. They must be skipped
// with their parent: matching keys at any depth would fail the decode or overwrite the outer
// "web".
TEST(decodeJSON, IgnoresUndeclaredKeysWhateverTheirValue) {
  sample s = decodeOK(R"({"x":1,"name":"web","nested":{"name":5,"id":"no","deep":[[{}],{"a":[]}]},
      "list":[1,"two",null,true,{"size":"big"}],"flag":false,"nothing":null,"text":"t",
      "size":3,"id":7,"after":{"x":[{"y":{}}]}})");
  EXPECT_EQ(s.Name, "web");
  EXPECT_EQ(s.Size, 3);
  EXPECT_EQ(s.ID, "7");
}

// Null counts as absent for all three kinds of key and is not a kind mismatch, though any other
// wrong kind is.
TEST(decodeJSON, AbsentAndNullKeysLeaveFieldsEmpty) {
  sample s = decodeOK(R"({})");
  EXPECT_EQ(s.Name, "");
  EXPECT_EQ(s.Size, 0);
  EXPECT_EQ(s.ID, "");
  s = decodeOK(R"({"name":null,"size":null,"id":null})");
  EXPECT_EQ(s.Name, "");
  EXPECT_EQ(s.Size, 0);
  EXPECT_EQ(s.ID, "");
}

TEST(decodeJSON, DuplicateKeysLastWins) {
  sample s = decodeOK(R"({"name":"a","name":"b","size":1,"size":2,"id":1,"id":2})");
  EXPECT_EQ(s.Name, "b");
  EXPECT_EQ(s.Size, 2);
  EXPECT_EQ(s.ID, "2");
  // A later null also wins: it resets the field to its empty value, so "a" and 1 do not survive.
  s = decodeOK(R"({"name":"a","name":null,"size":1,"size":null})");
  EXPECT_EQ(s.Name, "");
  EXPECT_EQ(s.Size, 0);
}

// Integers beyond 64 bits are accepted and rounded to the nearest double. 18446744073709551615 is
// 2^64 - 1, which a double cannot hold exactly; the expected literal rounds the same way, so exact
// comparison works.
TEST(decodeJSON, NumberFieldTakesAnyJSONNumberAsDouble) {
  EXPECT_EQ(decodeOK(R"({"size":7})").Size, 7);
  EXPECT_EQ(decodeOK(R"({"size":-7})").Size, -7);
  EXPECT_EQ(decodeOK(R"({"size":4.35e-05})").Size, 4.35e-05);
  EXPECT_EQ(decodeOK(R"({"size":18446744073709551615})").Size, 18446744073709551615.0);
  EXPECT_EQ(decodeOK(R"({"size":123456789012345678901234567890})").Size,
            123456789012345678901234567890.0);
}

// Runs one literal per instance through the text-keeping key. Going through a double would lose
// the form of several of them: "1E+2" and "1.0" would change their spelling, and the longest
// integers their digits.
class numberHeldAsText : public testing::TestWithParam<const char*> {};

TEST_P(numberHeldAsText, KeepsTheLiteralExactly) {
  std::string literal = GetParam();
  EXPECT_EQ(decodeOK(R"({"id":)" + literal + "}").ID, literal);
  // White space around the number must not end up in the kept text.
  EXPECT_EQ(decodeOK(R"({"id": )" + literal + " }").ID, literal);
}

INSTANTIATE_TEST_SUITE_P(literals, numberHeldAsText,
                         testing::Values("1", "0", "100", "-5", "-0", "1.5", "1e2", "1E+2", "1.0",
                                         "-0.0", "4.35e-05", "9223372036854775807",
                                         "-9223372036854775808", "18446744073709551615",
                                         "18446744073709551616", "123456789012345678901234567890"));

// A document and the whole error text it must give. Plain pointers suffice because both are string
// literals.
struct wrongKindCase {
  const char* Doc;
  const char* Error;
};

class wrongKind : public testing::TestWithParam<wrongKindCase> {};

TEST_P(wrongKind, FailsTheDecodeNamingTheKey) {
  EXPECT_EQ(decodeError(GetParam().Doc), GetParam().Error);
}

// The first eight cases fail on a key and name it; the last four fail on the document's own kind,
// where there is no key to name. A top-level null is refused, unlike a null field.
INSTANTIATE_TEST_SUITE_P(
    fields, wrongKind,
    testing::Values(wrongKindCase{R"({"name":5})",
                                  R"(cannot decode key "name": expected a string, got a number)"},
                    wrongKindCase{R"({"name":true})",
                                  R"(cannot decode key "name": expected a string, got a boolean)"},
                    wrongKindCase{R"({"name":["a"]})",
                                  R"(cannot decode key "name": expected a string, got an array)"},
                    wrongKindCase{R"({"name":{}})",
                                  R"(cannot decode key "name": expected a string, got an object)"},
                    wrongKindCase{R"({"size":"5"})",
                                  R"(cannot decode key "size": expected a number, got a string)"},
                    wrongKindCase{R"({"size":false})",
                                  R"(cannot decode key "size": expected a number, got a boolean)"},
                    wrongKindCase{R"({"id":"100"})",
                                  R"(cannot decode key "id": expected a number, got a string)"},
                    wrongKindCase{R"({"id":[100]})",
                                  R"(cannot decode key "id": expected a number, got an array)"},
                    wrongKindCase{R"([])", "expected a JSON object, got an array"},
                    wrongKindCase{R"("text")", "expected a JSON object, got a string"},
                    wrongKindCase{R"(null)", "expected a JSON object, got null"},
                    wrongKindCase{R"(42)", "expected a JSON object, got a number"}),
    // Named by the letters and digits of the document, so that the tests keep
    // their names from one build to the next.
    [](const testing::TestParamInfo<wrongKindCase>& info) {
      // gtest accepts only letters, digits and underscores here, and names must be unique. The
      // index settles the second point: {"name":5} gives "name5_0", and [] has no usable character
      // and gives "bare_8".
      std::string name;
      for (const char* c = info.param.Doc; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      return (name.empty() ? std::string("bare") : name) + "_" + std::to_string(info.index);
    });

TEST(decodeJSON, EmptyOrWhiteSpaceOnlyAnswerFails) {
  EXPECT_EQ(decodeError(""), "empty answer: expected a JSON value");
  EXPECT_EQ(decodeError(" \n\t\r\n"), "empty answer: expected a JSON value");
}

// Positions count from 1 and point at the last byte read. In the first document the object takes
// bytes 1 to 12, the space is byte 13 and the stray x is byte 14. When input runs out, the
// position is one past the end: 8 bytes give byte 9.
TEST(decodeJSON, SyntaxErrorsGiveTheBytePosition) {
  EXPECT_EQ(decodeError(R"({"name":"a"} x)"),
            "invalid JSON at byte 14: syntax error while parsing value - invalid literal; "
            "last read: '\"a\"} x'; expected end of input");
  EXPECT_EQ(decodeError(R"({"name":"a"}{})"),
            "invalid JSON at byte 13: syntax error while parsing value - unexpected '{'; "
            "expected end of input");
  EXPECT_EQ(decodeError(R"({"name":)"),
            "invalid JSON at byte 9: syntax error while parsing value - unexpected end of "
            "input; expected '[', '{', or a literal");
  EXPECT_EQ(decodeError(R"({"name":"a",})"),
            "invalid JSON at byte 13: syntax error while parsing object key - unexpected '}'; "
            "expected string literal");
}

// The reader refuses a number beyond the range of a double even where the
// field would keep its text.
TEST(decodeJSON, NumberBeyondDoubleRangeFails) {
  // Byte 11 is the last digit of the number, since the reader must have the whole literal before
  // it can tell that it overflows.
  EXPECT_EQ(decodeError(R"({"id":1e400})"),
            "invalid JSON at byte 11: number overflow parsing '1e400'");
}

TEST(decodeJSON, EscapedNamesAndTextsAreReadUnescaped) {
  sample s = decodeOK(R"({"n\u0061me":"a\"b\u00e9\ud83d\ude00","\u0069d":5,"s\u0069ze":1})");
  EXPECT_EQ(s.Name, "a\"b\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(s.ID, "5");
  EXPECT_EQ(s.Size, 1);
}

// Skipping a value does not exempt it from checking. The first document holds a high surrogate
// without its partner, the second the bytes C0 AF, an overlong form that UTF-8 forbids. A find
// result of 0 means that the error starts with the given text.
TEST(decodeJSON, InvalidStringInASkippedValueFails) {
  EXPECT_EQ(decodeError("{\"name\":\"a\",\"other\":[\"\\ud800\"]}").find("invalid JSON at byte "),
            0u);
  EXPECT_EQ(decodeError("{\"other\":\"\xC0\xAF\",\"name\":\"a\"}").find("invalid JSON at byte "),
            0u);
}

TEST(decodeJSON, TrailingWhiteSpaceIsAccepted) {
  EXPECT_EQ(decodeOK(" {\"name\":\"a\"} \n").Name, "a");
}

// The fault comes after usable data: "name" is read before "size" fails, and the first list
// element is good before the second is not. Neither may reach the caller's object, so a caller can
// keep its old values on error.
TEST(decodeJSON, FailureLeavesTheTargetUnchanged) {
  sample s{"kept", 1, "9"};
  EXPECT_TRUE(decodeJSON(R"({"name":"new","size":"x"})", s));
  EXPECT_EQ(s.Name, "kept");
  std::vector<sample> list(2);
  EXPECT_TRUE(decodeJSON(R"([{"name":"a"},{"name":1}])", list));
  EXPECT_EQ(list.size(), 2u);
}

// The target starts with a stale element to show that a successful decode replaces the list and
// does not append to it. The empty object still yields an element, with its fields empty.
TEST(decodeJSONList, KeepsTheArrayOrder) {
  std::vector<sample> list{sample{"stale", 0, ""}};
  ASSERT_FALSE(decodeJSON(R"([{"name":"c","id":105},{"name":"a","id":100},{}])", list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Name, "c");
  EXPECT_EQ(list[0].ID, "105");
  EXPECT_EQ(list[1].Name, "a");
  EXPECT_EQ(list[2].Name, "");
  EXPECT_EQ(list[2].ID, "");
}

TEST(decodeJSONList, EmptyArrayGivesEmptyList) {
  std::vector<sample> list{sample{}};
  ASSERT_FALSE(decodeJSON("[]", list));
  EXPECT_TRUE(list.empty());
}

// Elements are counted from 1 in messages, so list[2] is "element 3". The two good elements before
// it are not handed over.
TEST(decodeJSONList, MalformedElementFailsNamingIt) {
  std::vector<sample> list;
  failure err =
      decodeJSON(R"([{"name":"a","id":100},{"name":"b","id":101},{"name":7,"id":102}])", list);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text, R"(cannot decode key "name" of element 3: expected a string, got a number)");
  EXPECT_TRUE(list.empty());
}

// A null element is an error, not an empty record, whereas {} in the same place is accepted.
TEST(decodeJSONList, ElementThatIsNotAnObjectFails) {
  std::vector<sample> list;
  failure err = decodeJSON(R"([{"name":"a"},null,{"name":"c"}])", list);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text, "cannot decode element 2: expected an object, got null");
  err = decodeJSON(R"([[]])", list);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text, "cannot decode element 1: expected an object, got an array");
  err = decodeJSON(R"([{},"x"])", list);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text, "cannot decode element 2: expected an object, got a string");
}

TEST(decodeJSONList, NeedsAnArray) {
  std::vector<sample> list;
  failure err = decodeJSON(R"({"name":"a"})", list);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text, "expected a JSON array, got an object");
  err = decodeJSON("null", list);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text, "expected a JSON array, got null");
}

// The first document has one closing bracket too many, the second a whole further array. In both,
// a complete list comes first, so the decoder must read on to the end before it reports success.
TEST(decodeJSONList, TrailingGarbageFails) {
  std::vector<sample> list;
  EXPECT_TRUE(decodeJSON(R"([{"name":"a"}]])", list));
  EXPECT_TRUE(decodeJSON(R"([{"name":"a"}] [])", list));
}

// For this record "name" is undeclared, so its number is skipped; the same element decoded as
// sample would fail with a kind mismatch.
TEST(decodeJSONList, DistinctRecordsDecodeApart) {
  std::vector<other> list;
  ASSERT_FALSE(decodeJSON(R"([{"status":"OK","name":5}])", list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Status, "OK");
}

// Unlike a record, a map keeps a null key as an entry of kind null, which is why nine entries are
// expected. The size is checked first because indexing a map with a missing key would add it.
TEST(decodeJSONMap, KeepsEveryKeyWithItsKind) {
  jsonMap m;
  ASSERT_FALSE(decodeJSON(R"({"text":"a\"b","int":100,"neg":-5,"float":1.5,"yes":true,
      "no":false,"nothing":null,"list":[1,"x",null,[],{}],"obj":{"z":1,"a":{"k":"v"},"m":[]}})",
                          m));
  ASSERT_EQ(m.size(), 9u);
  EXPECT_EQ(m["text"].Kind, jsonValue::kind::text);
  EXPECT_EQ(m["text"].Text, "a\"b");
  EXPECT_EQ(m["int"].Kind, jsonValue::kind::number);
  EXPECT_EQ(m["int"].Number, 100);
  EXPECT_EQ(m["neg"].Number, -5);
  EXPECT_EQ(m["float"].Number, 1.5);
  EXPECT_EQ(m["yes"].Kind, jsonValue::kind::boolean);
  EXPECT_TRUE(m["yes"].Bool);
  EXPECT_EQ(m["no"].Kind, jsonValue::kind::boolean);
  EXPECT_FALSE(m["no"].Bool);
  EXPECT_EQ(m["nothing"].Kind, jsonValue::kind::null);

  const jsonValue& list = m["list"];
  ASSERT_EQ(list.Kind, jsonValue::kind::array);
  ASSERT_EQ(list.Items.size(), 5u);
  EXPECT_EQ(list.Items[0].Number, 1);
  EXPECT_EQ(list.Items[1].Text, "x");
  EXPECT_EQ(list.Items[2].Kind, jsonValue::kind::null);
  EXPECT_EQ(list.Items[3].Kind, jsonValue::kind::array);
  EXPECT_TRUE(list.Items[3].Items.empty());
  EXPECT_EQ(list.Items[4].Kind, jsonValue::kind::object);
  EXPECT_TRUE(list.Items[4].Members.empty());

  const jsonValue& obj = m["obj"];
  ASSERT_EQ(obj.Kind, jsonValue::kind::object);
  ASSERT_EQ(obj.Members.size(), 3u);
  EXPECT_EQ(obj.Members[0].first, "z");  // input order, not sorted
  EXPECT_EQ(obj.Members[1].first, "a");
  EXPECT_EQ(obj.Members[2].first, "m");
  ASSERT_EQ(obj.Members[1].second.Members.size(), 1u);
  EXPECT_EQ(obj.Members[1].second.Members[0].second.Text, "v");
  EXPECT_EQ(obj.Members[2].second.Kind, jsonValue::kind::array);
}

// Inside a nested object a repeated key keeps the place of its first appearance and takes the
// value of its last: x, y, x gives x = 3 ahead of y = 2. A repeat may also change the kind, as "a"
// does from number to text.
TEST(decodeJSONMap, DuplicateKeysLastWins) {
  jsonMap m;
  ASSERT_FALSE(decodeJSON(R"({"a":1,"b":{"x":1,"y":2,"x":3},"a":"two"})", m));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m["a"].Text, "two");
  const auto& members = m["b"].Members;
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].first, "x");
  EXPECT_EQ(members[0].second.Number, 3);
  EXPECT_EQ(members[1].first, "y");
}

// The same rule with many members: k0 to k39 are followed by a second k5, so the count stays 40,
// k5 stays at index 5 with the new text, and k39 is still last.
TEST(decodeJSONMap, DuplicateKeysInALargeObject) {
  std::string doc = R"({"o":{)";
  for (int i = 0; i < 40; ++i) doc += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  doc += R"("k5":"last"}})";
  jsonMap m;
  ASSERT_FALSE(decodeJSON(doc, m));
  const auto& members = m["o"].Members;
  ASSERT_EQ(members.size(), 40u);
  EXPECT_EQ(members[5].first, "k5");
  EXPECT_EQ(members[5].second.Text, "last");
  EXPECT_EQ(members[39].first, "k39");
}

TEST(decodeJSONMap, NeedsAnObject) {
  jsonMap m{{"kept", jsonValue{}}};
  failure err = decodeJSON("[1]", m);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text, "expected a JSON object, got an array");
  err = decodeJSON("\"x\"", m);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text, "expected a JSON object, got a string");
  err = decodeJSON("", m);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text, "empty answer: expected a JSON value");
  // Here a complete object is read before the fault, yet the map must still hold only its earlier
  // entry after all four failures.
  err = decodeJSON("{} {}", m);
  ASSERT_TRUE(err);
  EXPECT_EQ(m.size(), 1u);
  EXPECT_TRUE(m.contains("kept"));
}

TEST(decodeJSONMap, EmptyObjectGivesEmptyMap) {
  jsonMap m{{"stale", jsonValue{}}};
  ASSERT_FALSE(decodeJSON(" {} ", m));
  EXPECT_TRUE(m.empty());
}

// A truncated or broken answer is broken, whatever kind its first byte
// announces: the operator must read "invalid JSON" and where, not a kind
// mismatch that sends them looking at the wrong thing.
TEST(decodeJSON, BrokenDocumentIsInvalidJSONWhateverItsFirstByte) {
  struct brokenCase {
    const char* What;
    std::string Doc;
    bool List;  // decoded as a list of records, else as one record
  };
  // Each document is cut short, and some also have the wrong kind at the top or in an element. The
  // last one has a wrong-kind "name" in its complete first element, so a decoder that stopped at
  // the first mismatch would never reach the cut.
  const brokenCase cases[] = {
      {"truncated object where a list is expected", R"({"xxx":[1,2)", true},
      {"object cut after its name", R"({"xxx)", true},
      {"truncated array where a record is expected", R"([{"name":"a"},)", false},
      {"truncated string where an object is expected", R"("abc)", false},
      {"truncated element of the wrong kind", R"([{"name":"a"},[1,)", true},
      {"wrong-kind key in a truncated list", R"([{"name":[1,2],"id":1},{"name")", true},
  };
  for (const brokenCase& c : cases) {
    SCOPED_TRACE(c.What);
    failure err;
    if (c.List) {
      std::vector<sample> list;
      err = decodeJSON(c.Doc, list);
    } else {
      sample one;
      err = decodeJSON(c.Doc, one);
    }
    ASSERT_TRUE(err);
    // Since each document simply ends too early, the error must lie one byte past its end; rfind
    // with position 0 only tests the start of the text.
    EXPECT_EQ(err->Text.rfind("invalid JSON at byte " + std::to_string(c.Doc.size() + 1) + ": ", 0),
              0u)
        << err->Text;
  }
  jsonMap m;
  failure err = decodeJSON(R"([1,2)", m);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text.rfind("invalid JSON at byte 5: ", 0), 0u) << err->Text;
}

// The nesting limit of the map decoder itself, which recurses once per
// level: exactly the limit is read, one level more is refused.
TEST(decodeJSONMap, NestingLimitIsExact) {
  const size_t limit = 512;
  // Builds depth objects inside each other around the number 1: a depth of 2 gives {"a":{"a":1}}.
  auto objects = [](size_t depth) {
    std::string doc;
    for (size_t i = 0; i < depth; ++i) doc += "{\"a\":";
    doc += "1";
    for (size_t i = 0; i < depth; ++i) doc += "}";
    return doc;
  };
  auto arraysInside = [](size_t depth) {  // one object around depth-1 arrays
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one braced list.
  for (auto make : {+objects, +arraysInside}) {
    jsonMap m;
    EXPECT_FALSE(decodeJSON(make(limit), m));
    const jsonValue* v = &m.at("a");
    // Walks down the only child of each level and counts the values met, the map itself not
    // included. With 512 objects the 512th value is the number, so the count is 512. With one
    // object around 511 arrays the walk stops at the innermost, empty array, so the count is 511.
    size_t depth = 1;
    while (!v->Members.empty() || !v->Items.empty()) {
      v = v->Members.empty() ? &v->Items[0] : &v->Members[0].second;
      ++depth;
    }
    EXPECT_EQ(depth, v->Kind == jsonValue::kind::number ? limit : limit - 1);
    failure err = decodeJSON(make(limit + 1), m);
    ASSERT_TRUE(err);
    EXPECT_NE(err->Text.find("nesting deeper than 512 levels"), std::string::npos) << err->Text;
  }
}

// The NUL arrives as a JSON escape, which the decoder accepts; refusing it is a separate step on
// the decoded list. The message counts from 1, so list[1] is "pool 2", and it takes the record's
// name from the second argument.
TEST(refuseNUL, NamesTheRecordTheElementAndTheKey) {
  std::vector<sample> list;
  ASSERT_FALSE(decodeJSON(R"([{"name":"a","id":1},{"name":"b\u0000c","id":2}])", list));
  failure err = refuseNUL(list, "pool");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text,
            "refused: pool 2 holds a NUL character (\\u0000) in \"name\"; nothing of this "
            "answer is used");
  list[1].Name = "b";
  EXPECT_FALSE(refuseNUL(list, "pool"));
  // Numbers held as text cannot hold one (the literal is JSON syntax).
  EXPECT_FALSE(refuseNUL(std::vector<sample>{}, "pool"));
}

}  // namespace
}  // namespace tarnfold

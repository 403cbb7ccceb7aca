/*
 * Checks the pull reader and the decodeJSON calls against nlohmann::json, which serves as the
 * reference for which documents are valid and what they contain. In the differential tests a
 * document goes through expectSameVerdict, which skips it, walks it into a tree and decodes it as
 * a record, a map and a list, comparing each outcome with what the reference accepts. Those
 * documents come from a fixed table and from a seeded generator that also damages what it makes.
 * The remaining tests pin details directly: the nesting limit, error texts and offsets, unescaped
 * strings and number literals.
 */
#include "text/jsonreader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "api/json.h"

namespace tarnfold {
namespace {

// A record whose one key no test document uses: its decode succeeds exactly
// when the document is valid and its top level is an object.
struct undisturbed {
  std::string Never;
};

}  // namespace

// The unnamed namespace is closed around this because a specialization has to be declared in a
// namespace enclosing its template. It must also stay ahead of the first decodeJSON call for the
// type, which would otherwise use the primary template.
template <>
inline constexpr auto jsonKeys<undisturbed> =
    std::array{textKey("never used by these documents", &undisturbed::Never)};

namespace {

using detail::jsonReader;
using nlohmann::json;

// Walks a value through the pull interface, the way the map decoder does,
// building the same tree nlohmann would; numbers as doubles, as we read them.
bool walk(jsonReader& reader, json& out) {
  jsonReader::kind k;
  // Peeking only chooses the branch. The value is still unread afterwards, so each branch has to
  // make the read that matches the kind.
  if (!reader.peek(k)) return false;
  switch (k) {
    case jsonReader::kind::object: {
      if (!reader.enterObject()) return false;
      out = json::object();
      std::string_view name;
      // False from nextMember means either the closing brace or an error, so the loop's end says
      // nothing by itself; the failed() check after it tells the two apart.
      while (reader.nextMember(name)) {
        // The name is copied into the tree before the recursive walk moves the reader on, so
        // nothing later depends on the view.
        json& member = out[std::string(name)];
        member = json();  // a repeated name keeps its last value
        if (!walk(reader, member)) return false;
      }
      return !reader.failed();
    }
    case jsonReader::kind::array:
      if (!reader.enterArray()) return false;
      out = json::array();
      while (reader.nextElement()) {
        // A null placeholder goes in first and the recursion fills it through the reference. That
        // reference stays good because the nested walk touches only the child, never this array.
        out.push_back(json());
        if (!walk(reader, out.back())) return false;
      }
      return !reader.failed();
    case jsonReader::kind::string: {
      std::string_view text;
      if (!reader.readString(text)) return false;
      out = std::string(text);
      return true;
    }
    case jsonReader::kind::number: {
      std::string_view literal;
      double value = 0;
      if (!reader.readNumber(literal, &value)) return false;
      out = value;
      return true;
    }
    case jsonReader::kind::boolean: {
      bool value = false;
      if (!reader.readBoolean(value)) return false;
      out = value;
      return true;
    }
    case jsonReader::kind::null:
      out = nullptr;
      return reader.readNull();
  }
  // Reached only if peek set a kind outside the enumerators above, since each case returns.
  return false;
}

// nlohmann's tree with every number as a double, to compare with ours.
json numbersAsDoubles(const json& j) {
  // nlohmann keeps 7 as an integer and 0.5 as a double, while walk stores both as doubles.
  // Converting here, and recursively in the containers below, puts both trees in the same form
  // before they are compared.
  if (j.is_number()) return j.get<double>();
  if (j.is_array()) {
    json out = json::array();
    for (const json& item : j) out.push_back(numbersAsDoubles(item));
    return out;
  }
  if (j.is_object()) {
    json out = json::object();
    for (const auto& [name, item] : j.items()) out[name] = numbersAsDoubles(item);
    return out;
  }
  return j;
}

// Both steps are needed: skipValue takes one value and finish refuses anything but white space
// after it. For "1 2" the first value is fine and the second makes the document invalid.
bool skipAccepts(std::string_view doc) {
  jsonReader reader(doc);
  return reader.skipValue() && reader.finish();
}

// nlohmann's verdict, less its one departure from RFC 8259: its lexer takes a
// NUL byte for the end of the input, so it accepts a value followed by NUL and
// anything at all. A NUL anywhere else makes it refuse the document, so a
// document it accepts with a NUL in it has exactly that tail.
bool verdict(const std::string& doc) {
  return json::accept(doc) && doc.find('\0') == std::string::npos;
}

// Runs every way of reading `doc` and checks each against nlohmann's verdict.
void expectSameVerdict(const std::string& doc) {
  // PrintToString shows unprintable bytes as escapes, so a failing document with control or broken
  // UTF-8 bytes can be copied from the log.
  SCOPED_TRACE(testing::Message() << "document: " << testing::PrintToString(doc));
  const bool accepted = verdict(doc);

  EXPECT_EQ(skipAccepts(doc), accepted) << "skipping";

  jsonReader reader(doc);
  json ours;
  const bool walked = walk(reader, ours) && reader.finish();
  // A fatal assertion leaves only this function, not the calling test. Stopping here keeps the
  // checks below from running on a document whose validity is in dispute.
  ASSERT_EQ(walked, accepted) << "pulling: " << reader.errorReason();
  if (walked) {
    // json::parse throws on invalid input, but here walked equals accepted, so the document is
    // known to parse.
    EXPECT_EQ(ours, numbersAsDoubles(json::parse(doc)));
  }

  // Finds the first significant byte, which tells the kind of the top-level value. A byte order
  // mark is stepped over only at the very start: with a space before it, top becomes 0xEF and
  // matches neither bracket. A document without such a byte gives '\0'.
  const std::size_t first =
      doc.find_first_not_of(" \t\n\r", doc.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  const char top = first == std::string::npos ? '\0' : doc[first];

  undisturbed record;
  failure err = decodeJSON(doc, record);
  // A failure converts to true when it holds an error, so !err means success. A valid document
  // such as [1] must still be refused here, because a record needs an object at the top.
  EXPECT_EQ(!err, accepted && top == '{') << "record: " << (err ? err->Text : "");

  jsonMap map;
  err = decodeJSON(doc, map);
  EXPECT_EQ(!err, accepted && top == '{') << "map: " << (err ? err->Text : "");

  // A list of records needs an array whose elements are all objects: [{},{}] fits, [1] does not,
  // and [] fits because the loop finds nothing to object to. The parse runs only for accepted
  // documents, so it cannot throw.
  bool listFits = accepted && top == '[';
  if (listFits)
    for (const json& item : json::parse(doc)) listFits = listFits && item.is_object();
  std::vector<undisturbed> list;
  err = decodeJSON(doc, list);
  EXPECT_EQ(!err, listFits) << "list: " << (err ? err->Text : "");

  // A refused object is described with the position of its fault.
  if (!accepted && top == '{') {
    // Asserted first so that the next line does not dereference an empty failure.
    ASSERT_TRUE(decodeJSON(doc, map));
    EXPECT_TRUE(decodeJSON(doc, map)->Text.starts_with("invalid JSON at byte ")) << "map";
  }
}

// Doc is a std::string rather than a pointer so that it can carry NUL bytes. Valid is the expected
// verdict, written by hand and independent of both parsers.
struct trickyCase {
  const char* Name;
  std::string Doc;
  bool Valid;
};

// Taking unsigned char lets callers write values such as 0xC3 in braces, which would be a
// narrowing error for a signed char. The length comes from the list, so 0x00 is kept.
std::string bytes(std::initializer_list<unsigned char> list) {
  return std::string(list.begin(), list.end());
}

// Nothing is escaped, so the bytes reach the parser raw between the quotes.
std::string quoted(const std::string& inside) { return "\"" + inside + "\""; }

// The depth counts containers: nested(2) gives [[]], and with the object opening and inner "1" it
// gives {"a":{"a":1}}. Objects need an inner value, because {"a":} is not valid.
std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]",
                   std::string_view inner = "") {
  std::string doc;
  for (std::size_t i = 0; i < depth; ++i) doc += open;
  doc += inner;
  for (std::size_t i = 0; i < depth; ++i) doc += close;
  return doc;
}

// Strings with a raw NUL are built with an explicit length, since a plain literal would end at it.
// Some literals are split in two because a hexadecimal escape takes in all hexadecimal digits
// after it: "\xA0" followed directly by 1 would be read as one longer escape.
std::vector<trickyCase> trickyDocuments() {
  // The fraction cases show that range depends on the whole number, not the exponent alone. Twenty
  // zeros and a 1 after the point are 1e-21, so e330 gives 1e309, which overflows, while e320
  // gives 1e299, which fits. The object case at the limit has one array around maxDepth - 1
  // objects, so it is exactly maxDepth deep.
  return {
      // Escapes.
      {"every escape", R"("\" \\ \/ \b \f \n \r \t \u0041 \u00e9 \u20AC \uFFFF")", true},
      {"escaped NUL", R"("a\u0000b")", true},
      {"unknown escape", R"("\a")", false},
      {"escaped single quote", R"("\'")", false},
      {"uppercase U escape", R"("\U0041")", false},
      {"short \\u", R"("\u12")", false},
      {"non-hex \\u", R"("\u12G4")", false},
      {"escape at the end", "\"\\", false},
      {"surrogate pair", R"("\ud83d\ude00")", true},
      {"surrogate pair upper case", R"("\uD83D\uDE00")", true},
      {"lone high surrogate", R"("\ud83d")", false},
      {"high surrogate then text", R"("\ud83dx")", false},
      {"high surrogate then BMP escape", R"("\ud83d\u0041")", false},
      {"two high surrogates", R"("\ud83d\ud83d")", false},
      {"lone low surrogate", R"("\ude00")", false},
      {"reversed pair", R"("\ude00\ud83d")", false},
      {"high surrogate then short escape", R"("\ud83d\u12")", false},
      // UTF-8.
      {"two-, three-, four-byte UTF-8", "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", true},
      {"highest code point", quoted(bytes({0xF4, 0x8F, 0xBF, 0xBF})), true},
      {"beyond U+10FFFF", quoted(bytes({0xF4, 0x90, 0x80, 0x80})), false},
      {"lone continuation byte", quoted(bytes({0x80})), false},
      {"overlong two-byte", quoted(bytes({0xC0, 0xAF})), false},
      {"overlong C1", quoted(bytes({0xC1, 0xBF})), false},
      {"overlong three-byte", quoted(bytes({0xE0, 0x80, 0xAF})), false},
      {"overlong four-byte", quoted(bytes({0xF0, 0x80, 0x80, 0xAF})), false},
      {"encoded surrogate", quoted(bytes({0xED, 0xA0, 0x80})), false},
      {"last before surrogates", quoted(bytes({0xED, 0x9F, 0xBF})), true},
      {"truncated sequence", quoted(bytes({0xE2, 0x82})), false},
      {"sequence cut by the quote", bytes({'"', 0xE2, '"'}), false},
      {"F5 lead byte", quoted(bytes({0xF5, 0x80, 0x80, 0x80})), false},
      {"FF byte", quoted(bytes({0xFF})), false},
      {"high byte outside a string", bytes({'[', 0xC3, 0xA9, ']'}), false},
      {"UTF-8 in a name", "{\"\xC3\xA9\":1}", true},
      {"invalid UTF-8 in a skipped name", bytes({'{', '"', 0xC3, '"', ':', '1', '}'}), false},
      // Control characters.
      {"raw NUL in a string", std::string("\"a\0b\"", 5), false},
      {"raw tab in a string", "\"a\tb\"", false},
      {"raw line feed in a string", "\"a\nb\"", false},
      {"raw 0x1F in a string", quoted(bytes({0x1F})), false},
      {"DEL in a string", quoted(bytes({0x7F})), true},
      {"NUL after the value", std::string("1\0", 2), false},
      // Numbers.
      {"zero", "0", true},
      {"minus zero", "-0", true},
      {"minus zero fraction", "-0.0", true},
      {"exponent", "1E+2", true},
      {"exponent minus", "1e-2", true},
      {"exponent with zeros", "1e0000000000000000000000001", true},
      {"overflow", "1e400", false},
      {"negative overflow", "-1e400", false},
      {"largest double", "1.7976931348623157e308", true},
      {"just past the largest double", "1.7976931348623159e308", false},
      {"underflow is zero", "1e-400", true},
      {"underflow with a long exponent", "1e-99999999999999999999", true},
      {"zero with a huge exponent", "0e99999", true},
      {"overflow of a long integer", "1" + std::string(400, '0'), false},
      {"long integer within range", "1" + std::string(300, '0'), true},
      {"overflow from a fraction", "0." + std::string(20, '0') + "1e330", false},
      {"within range from a fraction", "0." + std::string(20, '0') + "1e320", true},
      {"beyond 64 bits", "18446744073709551616", true},
      {"leading zero", "01", false},
      {"minus leading zero", "-01", false},
      {"trailing dot", "1.", false},
      {"leading dot", ".5", false},
      {"lone minus", "-", false},
      {"minus then space", "- 1", false},
      {"plus sign", "+1", false},
      {"exponent without digits", "1e", false},
      {"exponent sign without digits", "1e+", false},
      {"dot before exponent", "1.e5", false},
      {"hexadecimal", "0x10", false},
      {"infinity", "Infinity", false},
      {"NaN", "NaN", false},
      {"number then letter", "[1x]", false},
      {"overflow in a skipped member", R"({"x":[1e999]})", false},
      // Literals.
      {"literals", "[true,false,null]", true},
      {"capitalised literal", "True", false},
      {"truncated literal", "[tru]", false},
      {"literal with a tail", "nulll", false},
      // Structure.
      {"empty containers", R"({"a":[],"b":{}})", true},
      {"trailing comma in an array", "[1,]", false},
      {"trailing comma in an object", R"({"a":1,})", false},
      {"leading comma", "[,1]", false},
      {"missing comma", "[1 2]", false},
      {"missing colon", R"({"a" 1})", false},
      {"name not a string", "{1:2}", false},
      {"single-quoted name", "{'a':1}", false},
      {"mismatched brackets", "[1}", false},
      {"unclosed array", "[1", false},
      {"unclosed object", R"({"a":1)", false},
      {"unterminated string", "\"abc", false},
      {"empty document", "", false},
      {"white space only", " \n", false},
      {"two values", "1 2", false},
      {"trailing garbage", R"({"a":1}x)", false},
      {"trailing bracket", "[1]]", false},
      {"comment", "[1] // note", false},
      // White space.
      {"all four white space kinds", " \t\n\r[ \t\n\r1 \t\n\r, \t\n\r2 \t\n\r] \t\n\r", true},
      {"form feed is not white space", "\f1", false},
      {"vertical tab is not white space", "[1\v]", false},
      {"no-break space is not white space",
       "\xC2\xA0"
       "1",
       false},
      // Byte order mark.
      {"byte order mark", "\xEF\xBB\xBF[1]", true},
      {"byte order mark after white space", " \xEF\xBB\xBF[1]", false},
      {"byte order mark only", "\xEF\xBB\xBF", false},
      {"partial byte order mark", "\xEF\xBB[1]", false},
      {"byte order mark inside",
       "[\xEF\xBB\xBF"
       "1]",
       false},
      // Nesting within the limit (beyond it the reader refuses alone; below).
      {"deep arrays at the limit", nested(jsonReader::maxDepth), true},
      {"deep objects at the limit",
       "[" + nested(jsonReader::maxDepth - 1, "{\"a\":", "}", "1") + "]", true},
  };
}

TEST(jsonReaderDifferential, TrickyDocumentsAsNlohmannJudgesThem) {
  for (const trickyCase& c : trickyDocuments()) {
    SCOPED_TRACE(c.Name);
    // Tested apart from the reader, so that a change in the library's behaviour is reported as
    // such and not taken for a fault of ours.
    EXPECT_EQ(verdict(c.Doc), c.Valid) << "nlohmann's verdict changed";
    EXPECT_EQ(skipAccepts(c.Doc), c.Valid);
    expectSameVerdict(c.Doc);
  }
}

// Random documents from a small grammar with the hard parts over-represented,
// then damaged in ways that make most of them invalid.
class documentMaker {
 public:
  // The seed fixes the random sequence, so a failing document comes up again when the same build
  // is rerun.
  explicit documentMaker(std::uint32_t seed) : random_(seed) {}

  std::string value(int depth) {
    // Cases 5 and 6 open containers, and pick(5) cannot reach them. Containers can thus start only
    // at depths 0 to 3, which ends the recursion. Numbers hold two of the cases and so come up
    // twice as often as the other scalars.
    switch (pick(depth > 3 ? 5 : 7)) {
      case 0:
        return number();
      case 1:
        return string();
      case 2:
        return pick(2) ? "true" : "false";
      case 3:
        return "null";
      case 4:
        return number();
      case 5: {
        std::string doc = "[" + space();
        // n is drawn once, giving 0 to 3 elements, and the comma is written before each element
        // but the first, so the undamaged text has no trailing comma.
        for (int i = 0, n = pick(4); i < n; ++i) doc += (i ? "," : "") + value(depth + 1) + space();
        return doc + "]";
      }
      default: {
        std::string doc = "{" + space();
        // Names are drawn independently, so one object can repeat a name; the trees then agree
        // only if both sides keep the last value.
        for (int i = 0, n = pick(4); i < n; ++i)
          doc += (i ? "," : "") + space() + string() + space() + ":" + value(depth + 1) + space();
        return doc + "}";
      }
    }
  }

  // Works on its own copy and makes one to three edits. The result may still be valid, for
  // instance when a byte is replaced by itself, so callers must ask for a verdict and not assume
  // the document is broken.
  std::string damaged(std::string doc) {
    static const std::string alphabet =
        std::string("{}[],:\"\\ \t\n\r\f\v0123456789-+.eEtrufalsnx/") +
        bytes({0x00, 0x1F, 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF});
    for (int i = 0, n = 1 + pick(3); i < n; ++i) {
      // An earlier edit may have emptied the text. pick(0) would then ask for the range 0 to -1,
      // which the distribution does not allow, so the position is set to 0 instead.
      const std::size_t at =
          doc.empty() ? 0 : static_cast<std::size_t>(pick(static_cast<int>(doc.size())));
      const char byte = alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size())))];
      switch (pick(5)) {
        case 0:
          if (!doc.empty()) doc.erase(at, 1);
          break;
        case 1:
          doc.insert(at, 1, byte);
          break;
        case 2:
          // Without the check, an empty text would have its terminator overwritten, which
          // std::string forbids.
          if (!doc.empty()) doc[at] = byte;
          break;
        case 3:
          // Cuts the text off before position at, as a broken transfer would; at 0 nothing is
          // left.
          doc.resize(at);
          break;
        default:
          // Repeats up to five bytes in place: with "[1,2]", position 1 and two bytes, the result
          // is "[1,1,2]".
          doc.insert(at, doc.substr(at, static_cast<std::size_t>(pick(6))));
          break;
      }
    }
    return doc;
  }

 private:
  // Both ends are included, so the result runs from 0 to n - 1 and n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::string space() {
    // Three of the seven entries are empty, which leaves a good share of the tokens unseparated.
    // The count passed to pick has to follow the table.
    static const char* const kinds[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    return kinds[pick(7)];
  }

  // The last entry, 1e400, is well formed but too large for a double, so even an undamaged
  // document can be invalid. The count in pick must match the table.
  std::string number() {
    static const char* const parts[] = {
        "0",       "-0",    "7",      "-12",  "123456789012345678901234", "3.25", "1e5", "2E-3",
        "4.5e+10", "1e308", "9e-320", "1e400"};
    return parts[pick(12)];
  }

  // Joins 0 to 3 pieces. The two single surrogate escapes are valid only when the high one happens
  // to be followed directly by the low one, so this too can yield an invalid string. A new piece
  // needs the count in pick raised.
  std::string string() {
    static const char* const pieces[] = {
        "a", "name", "\\\"", "\\\\",           "\\/", "\\n",    "\\t",     "\\u00e9", "\\u0000",
        "é", "€",    "😀",    "\\ud83d\\ude00", " ",   ":,{}[]", "\\ud83d", "\\ude00", "\x7F"};
    std::string text = "\"";
    for (int i = 0, n = pick(4); i < n; ++i) text += pieces[pick(18)];
    return text + "\"";
  }

  std::mt19937 random_;
};

TEST(jsonReaderDifferential, RandomAndDamagedDocumentsAsNlohmannJudgesThem) {
  documentMaker maker(20240611);
  for (int i = 0; i < 2500; ++i) {
    const std::string doc = maker.value(0);
    expectSameVerdict(doc);
    expectSameVerdict(maker.damaged(doc));
    // Damages the same undamaged document a second time, so each round tests three texts, 7500 in
    // all.
    expectSameVerdict(maker.damaged(doc));
    // Fatal assertions inside expectSameVerdict return only from there; without this check the
    // loop would go on and bury the first failure under later ones.
    if (HasFatalFailure()) return;
  }
}

// Found by the differential test: the decoders once accepted an answer with
// anything after a NUL byte, as nlohmann does.
TEST(jsonReader, RefusesANulByteAfterTheValue) {
  const std::string doc = std::string("{\"status\":\"OK\"}") + '\0' + " trailing garbage";
  // Confirms that nlohmann still accepts this text; if it stopped doing so, the special case in
  // verdict would no longer be needed.
  ASSERT_TRUE(json::accept(doc));
  EXPECT_FALSE(skipAccepts(doc));
  undisturbed record;
  failure err = decodeJSON(doc, record);
  ASSERT_TRUE(err);
  // The message counts bytes from 1: the object takes 15 bytes, so the NUL is byte 16.
  // errorOffset, tested further down, counts from 0.
  EXPECT_EQ(err->Text, "invalid JSON at byte 16: unexpected byte 0x00; expected end of input");
}

// nlohmann has no nesting limit; ours stops hostile input from exhausting the
// stack of the map decoder, which recurses once per level.
TEST(jsonReader, RefusesNestingBeyondTheLimit) {
  // The first two documents are one level too deep. The third mixes kinds, an array and an object
  // around maxDepth arrays, which makes two too many. The last is far beyond the limit and would
  // show a reader that recurses without checking.
  for (const std::string& doc :
       {nested(jsonReader::maxDepth + 1), nested(jsonReader::maxDepth + 1, "{\"a\":", "}", "1"),
        "[{\"x\":" + nested(jsonReader::maxDepth) + "}]", nested(100000)}) {
    // Only the start is shown, since the longest document is 200000 bytes.
    SCOPED_TRACE(doc.substr(0, 20));
    EXPECT_FALSE(skipAccepts(doc));
    jsonMap map;
    failure err = decodeJSON("{\"a\":" + doc + "}", map);
    ASSERT_TRUE(err);
    EXPECT_NE(err->Text.find("nesting deeper than 512 levels"), std::string::npos) << err->Text;
    std::vector<undisturbed> list;
    // The record has no key named "skipped", so here the deep value is met as an unknown member
    // and not decoded into the result.
    err = decodeJSON("[{\"skipped\":" + doc + "}]", list);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text.find("invalid JSON at byte "), 0u) << err->Text;
  }
}

// The expected text is a std::string because an escaped NUL comes back as a real one, which a
// plain C string could not hold.
struct unescapeCase {
  const char* Doc;
  std::string Text;
};

TEST(jsonReader, StringsComeBackUnescapedAsUTF8) {
  const unescapeCase cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {R"("\u0041\u00e9\u0800\u20ac\uffff")", "A\xC3\xA9\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
      {R"("\ud800\udc00 \udbff\udfff")", "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"},
      {R"("x\ud83d\ude00y")", "x\xF0\x9F\x98\x80y"},
      {"\"raw \xC3\xA9 stays\"", "raw \xC3\xA9 stays"},
      {R"("escape after a long run of plain text\n")", "escape after a long run of plain text\n"},
  };
  for (const unescapeCase& c : cases) {
    jsonReader reader(c.Doc);
    std::string_view text;
    ASSERT_TRUE(reader.readString(text)) << c.Doc << ": " << reader.errorReason();
    EXPECT_EQ(text, c.Text) << c.Doc;
    // Shows that readString also consumed the closing quote and left nothing behind.
    EXPECT_TRUE(reader.finish());
  }
}

TEST(jsonReader, NamesAndValuesEachUnescapedInTurn) {
  jsonReader reader(R"({"k\u0031":"v\u0031","k2":"v2"})");
  std::string_view name, text;
  ASSERT_TRUE(reader.enterObject());
  ASSERT_TRUE(reader.nextMember(name));
  // Each view is compared before the next call on the reader, so the test does not require a view
  // to outlive that call.
  EXPECT_EQ(name, "k1");
  ASSERT_TRUE(reader.readString(text));
  EXPECT_EQ(text, "v1");
  ASSERT_TRUE(reader.nextMember(name));
  EXPECT_EQ(name, "k2");
  ASSERT_TRUE(reader.readString(text));
  EXPECT_EQ(text, "v2");
  EXPECT_FALSE(reader.nextMember(name));
  // The false just above must mean the end of the object, not an error.
  EXPECT_FALSE(reader.failed());
  EXPECT_TRUE(reader.finish());
}

TEST(jsonReader, NumbersKeepTheirLiteralAndReadAsDoubles) {
  const struct {
    const char* Doc;
    double Value;
  } cases[] = {{"0", 0},      {"-0", -0.0},
               {"1E+2", 100}, {"4.35e-05", 4.35e-05},
               {"1e-400", 0}, {"-1e-400", -0.0},
               {"0.1", 0.1},  {"18446744073709551615", 18446744073709551615.0}};
  for (const auto& c : cases) {
    jsonReader reader(c.Doc);
    std::string_view literal;
    // Starts at 1 so that an expected 0 can only come from readNumber having stored it.
    double value = 1;
    ASSERT_TRUE(reader.readNumber(literal, &value)) << c.Doc;
    EXPECT_EQ(literal, c.Doc);
    EXPECT_EQ(value, c.Value) << c.Doc;
    // -0.0 == 0.0 is true, so the comparison above cannot see a lost sign; an underflow such as
    // -1e-400 has to keep it as well.
    EXPECT_EQ(std::signbit(value), std::signbit(c.Value)) << c.Doc;
  }
}

// Offsets count from 0. In [1,] the fault is the bracket at 3, in an unclosed array it is the end
// of input, and for an unknown escape it is the backslash, not the letter after it.
TEST(jsonReader, ErrorOffsetPointsAtTheFault) {
  const struct {
    const char* Doc;
    std::size_t Offset;
  } cases[] = {{"[1,]", 3}, {"[1", 2}, {"{\"a\" 1}", 5}, {"\"\\q\"", 1}, {"01", 1}, {"[1] x", 4}};
  for (const auto& c : cases) {
    jsonReader reader(c.Doc);
    EXPECT_FALSE(reader.skipValue() && reader.finish()) << c.Doc;
    EXPECT_EQ(reader.errorOffset(), c.Offset) << c.Doc << ": " << reader.errorReason();
  }
}

}  // namespace
}  // namespace tarnfold

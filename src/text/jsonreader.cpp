/*
 * Walks a JSON document with one forward-moving cursor and checks the grammar as it goes, without
 * building a tree. A caller peeks at or enters a container, steps through it with nextMember or
 * nextElement, reads or skips the value at each step, and ends with finish. The first failure is
 * kept and makes later public calls return false, so a false from a stepping call means either a
 * closed container or a failure. Strings without escapes come back as views into the document;
 * those with escapes are views of scratch_, which the next escaped string overwrites.
 */
#include "text/jsonreader.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "text/jsonsyntax.h"
#include "text/utf8.h"

namespace tarnfold::detail {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes a string scan must stop at: '"', '\\', control bytes and the
// first byte of every multi-byte UTF-8 sequence. Each test below can also
// flag a byte after a true hit (a borrow runs upwards), never one before it,
// so on a little-endian machine the lowest flag is the first byte to look at.
constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t highBits = 0x8080808080808080u;

// Subtracting 1 sets the high bit of a zero byte (0x00 becomes 0xFF), and `& ~v` drops bytes that
// had it set already. A 0x01 just above a zero byte is flagged too, through the borrow.
constexpr std::uint64_t zeroBytes(std::uint64_t v) { return (v - ones) & ~v & highBits; }

constexpr std::uint64_t stopBytes(std::uint64_t w) {
  // A byte below 0x20 wraps and gains its high bit: 0x0A becomes 0xEA, while 'A' (0x41) becomes
  // 0x21 and stays unflagged.
  const std::uint64_t control = (w - ones * 0x20) & ~w & highBits;
  // XOR with a repeated character turns exactly the bytes equal to it into zero, which zeroBytes
  // then finds.
  return control | zeroBytes(w ^ (ones * '"')) | zeroBytes(w ^ (ones * '\\')) | (w & highBits);
}

// With the other byte order the lowest flag would not be the first byte in memory, so scanString
// then goes byte by byte.
constexpr bool wordScan = std::endian::native == std::endian::little;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the shortest UTF-8 form: 0x20AC becomes E2 82 AC. scanEscape passes no lone surrogate and
// nothing above 0x10FFFF, so neither is checked here.
void appendUTF8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// from_chars reports both overflow and underflow as out of range; only
// overflow makes a document invalid. The literal is grammatical here, so the
// decimal exponent of its first significant digit tells the two apart.
bool exceedsDouble(std::string_view literal) {
  std::size_t i = literal[0] == '-' ? 1 : 0;
  const std::size_t intBegin = i;
  while (i < literal.size() && isDigit(literal[i])) ++i;
  const std::size_t intEnd = i;
  // The power of ten of the first nonzero digit: 3 for "1234", -3 for "0.001".
  long long magnitude = 0;
  bool significant = false;
  for (std::size_t k = intBegin; k < intEnd && !significant; ++k)
    if (literal[k] != '0') {
      magnitude = static_cast<long long>(intEnd - k) - 1;
      significant = true;
    }
  if (i < literal.size() && literal[i] == '.') {
    const std::size_t fracBegin = ++i;
    for (; i < literal.size() && isDigit(literal[i]); ++i)
      if (!significant && literal[i] != '0') {
        magnitude = -static_cast<long long>(i - fracBegin) - 1;
        significant = true;
      }
  }
  // Zero stays zero whatever its exponent, so "0e999" is not an overflow.
  if (!significant) return false;
  long long exponent = 0;
  bool negative = false;
  if (i < literal.size()) {  // 'e' or 'E'
    ++i;
    if (literal[i] == '+' || literal[i] == '-') negative = literal[i++] == '-';
    // The digits stop being added once the exponent reaches 10^12; without this cap a long
    // exponent would overflow the signed integer.
    for (; i < literal.size(); ++i)
      if (exponent < 1'000'000'000'000) exponent = exponent * 10 + (literal[i] - '0');
  }
  // The sign is enough because only out-of-range literals get here: 1e400 gives 400, an overflow,
  // and 0.001e-400 gives -403, an underflow.
  return magnitude + (negative ? -exponent : exponent) > 0;
}

// Space, control bytes and bytes from 0x7F up are shown in hex, so a message holds only visible
// ASCII for them.
std::string describeByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b > 0x20 && b < 0x7F) return std::string("'") + c + "'";
  static constexpr char hex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + hex[b >> 4] + hex[b & 0xF];
}

}  // namespace

jsonReader::jsonReader(std::string_view document)
    : begin_(document.data()), end_(document.data() + document.size()), cursor_(document.data()) {
  // Only the cursor passes the byte order mark. begin_ stays before it, so error offsets count its
  // three bytes.
  if (document.starts_with("\xEF\xBB\xBF")) cursor_ += 3;
}

// Keeps only the first failure, since later ones would be consequences of it. The result is false
// in either case, so a caller can write `return fail(...)`.
bool jsonReader::fail(const char* at, std::string_view reason) {
  if (!failed_) {
    failed_ = true;
    errorAt_ = static_cast<std::size_t>(at - begin_);
    reason_ = reason;
  }
  return false;
}

// `at` may be end_, which is tested before the byte there is read.
bool jsonReader::failUnexpected(const char* at, std::string_view expected) {
  std::string reason = at == end_ ? "unexpected end of input" : "unexpected " + describeByte(*at);
  reason += "; expected ";
  reason += expected;
  return fail(at, reason);
}

void jsonReader::skipWhiteSpace() {
  while (cursor_ != end_ && isJSONSpace(*cursor_)) ++cursor_;
}

// Consumes white space but nothing of the value, so it can be repeated. It judges by the first
// byte alone: "tru" counts as a boolean here and fails only when read or skipped.
bool jsonReader::peek(kind& next) {
  if (failed_) return false;
  skipWhiteSpace();
  if (cursor_ == end_) return failUnexpected(cursor_, "a value");
  switch (*cursor_) {
    case '{':
      next = kind::object;
      return true;
    case '[':
      next = kind::array;
      return true;
    case '"':
      next = kind::string;
      return true;
    case 't':
    case 'f':
      next = kind::boolean;
      return true;
    case 'n':
      next = kind::null;
      return true;
    default:
      if (*cursor_ == '-' || isDigit(*cursor_)) {
        next = kind::number;
        return true;
      }
      return failUnexpected(cursor_, "a value");
  }
}

bool jsonReader::open(char bracket) {
  if (failed_) return false;
  skipWhiteSpace();
  if (cursor_ == end_ || *cursor_ != bracket)
    return failUnexpected(cursor_, bracket == '{' ? "an object" : "an array");
  // Tested before counting, so exactly maxDepth containers may be open at once. skipValue applies
  // the same limit.
  if (depth_ == maxDepth)
    return fail(cursor_, "nesting deeper than " + std::to_string(maxDepth) + " levels");
  ++depth_;
  ++cursor_;
  atFirst_ = true;
  return true;
}

// Expects the cursor on the closing bracket. It returns false to end the caller's loop over the
// items, yet leaves failed_ unset, which is what sets a normal end apart from an error.
bool jsonReader::close() {
  ++cursor_;
  --depth_;
  atFirst_ = false;  // the container just closed was an item of its parent
  return false;
}

bool jsonReader::enterObject() { return open('{'); }
bool jsonReader::enterArray() { return open('['); }

// The previous member's value must have been read or skipped first, or the comma is not found. A
// name with escapes lives in scratch_, so reading an escaped string value overwrites it; copy the
// name before that if it is still needed.
bool jsonReader::nextMember(std::string_view& name) {
  if (failed_) return false;
  skipWhiteSpace();
  if (cursor_ != end_ && *cursor_ == '}') return close();
  if (atFirst_) {
    atFirst_ = false;
  } else {
    if (cursor_ == end_ || *cursor_ != ',') return failUnexpected(cursor_, "',' or '}'");
    ++cursor_;
    skipWhiteSpace();
  }
  // A name is required after a comma, so a trailing comma as in {"a":1,} fails here.
  return scanName(&name);
}

bool jsonReader::nextElement() {
  if (failed_) return false;
  skipWhiteSpace();
  if (cursor_ != end_ && *cursor_ == ']') return close();
  if (atFirst_) {
    atFirst_ = false;
    return true;
  }
  if (cursor_ == end_ || *cursor_ != ',') return failUnexpected(cursor_, "',' or ']'");
  ++cursor_;
  // A closing bracket after the comma is not looked for here: in [1,] the failure comes when the
  // caller reads the missing element.
  return true;
}

// Takes the colon as well, leaving the cursor ready for the value. With a null `name` the text is
// checked but not unescaped, and scratch_ is left alone.
bool jsonReader::scanName(std::string_view* name) {
  if (cursor_ == end_ || *cursor_ != '"') return failUnexpected(cursor_, "a name in double quotes");
  if (name != nullptr ? !scanString<true>(name) : !scanString<false>(nullptr)) return false;
  skipWhiteSpace();
  if (cursor_ == end_ || *cursor_ != ':') return failUnexpected(cursor_, "':' after the name");
  ++cursor_;
  return true;
}

bool jsonReader::readString(std::string_view& text) {
  if (failed_) return false;
  skipWhiteSpace();
  if (cursor_ == end_ || *cursor_ != '"') return failUnexpected(cursor_, "a string");
  return scanString<true>(&text);
}

// `value` may be null when only the literal text is wanted; a number too large for a double is
// refused all the same.
bool jsonReader::readNumber(std::string_view& literal, double* value) {
  if (failed_) return false;
  skipWhiteSpace();
  if (cursor_ == end_ || (*cursor_ != '-' && !isDigit(*cursor_)))
    return failUnexpected(cursor_, "a number");
  return scanNumber(literal, value);
}

bool jsonReader::readBoolean(bool& value) {
  if (failed_) return false;
  skipWhiteSpace();
  if (cursor_ != end_ && *cursor_ == 't') {
    // Set before the rest of the word is checked, so `value` may have changed even when the call
    // fails.
    value = true;
    return scanLiteral("true");
  }
  if (cursor_ != end_ && *cursor_ == 'f') {
    value = false;
    return scanLiteral("false");
  }
  return failUnexpected(cursor_, "true or false");
}

bool jsonReader::readNull() {
  if (failed_) return false;
  skipWhiteSpace();
  if (cursor_ == end_ || *cursor_ != 'n') return failUnexpected(cursor_, "null");
  return scanLiteral("null");
}

// Call it after the top-level value: anything but white space left over, such as a second value,
// is a failure.
bool jsonReader::finish() {
  if (failed_) return false;
  skipWhiteSpace();
  if (cursor_ != end_) return failUnexpected(cursor_, "end of input");
  return true;
}

// Starts on the opening quote and ends past the closing one. With Unescape false it makes the same
// checks but writes neither `text` nor scratch_, which lets skipping avoid the copying.
template <bool Unescape>
bool jsonReader::scanString(std::string_view* text) {
  ++cursor_;                      // the opening quote
  const char* segment = cursor_;  // the part not yet copied to scratch_
  bool escaped = false;
  for (;;) {
    if constexpr (wordScan) {
      // A whole word is loaded only while eight bytes remain, so nothing past the end is read; the
      // last few bytes take the single-byte path below.
      while (end_ - cursor_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, cursor_, sizeof word);
        if (const std::uint64_t stops = stopBytes(word); stops != 0) {
          // A flag is the top bit of its byte, so dividing by 8 gives the byte's index: bit 23
          // means index 2, the third byte.
          cursor_ += std::countr_zero(stops) / 8;
          break;
        }
        cursor_ += 8;
      }
    }
    if (cursor_ == end_) return failUnexpected(cursor_, "'\"' to end the string");
    const auto c = static_cast<unsigned char>(*cursor_);
    if (c == '"') {
      if constexpr (Unescape) {
        if (escaped) {
          scratch_.append(segment, cursor_);
          *text = scratch_;
        } else {
          *text = std::string_view(segment, static_cast<std::size_t>(cursor_ - segment));
        }
      }
      ++cursor_;
      return true;
    }
    if (c == '\\') {
      if constexpr (Unescape) {
        // Cleared at the first escape only, so earlier parts of this string survive later ones.
        // For `ab\ncd`, "ab" and the line feed are added here, and "cd" at the closing quote.
        if (!escaped) scratch_.clear();
        escaped = true;
        scratch_.append(segment, cursor_);
        if (!scanEscape(&scratch_)) return false;
        segment = cursor_;
      } else if (!scanEscape(nullptr)) {
        return false;
      }
    } else if (c < 0x20) {
      return fail(cursor_, "control character " + describeByte(*cursor_) +
                               " in a string; it must be escaped");
    } else if (c >= 0x80) {
      if (!scanUTF8()) return false;
    } else {
      ++cursor_;
    }
  }
}

// Starts on the backslash and moves past the whole escape, or both halves of a surrogate pair. A
// null `out` means check only.
bool jsonReader::scanEscape(std::string* out) {
  if (end_ - cursor_ < 2) return failUnexpected(end_, "an escape after '\\'");
  char plain;
  switch (cursor_[1]) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      // Kept so that a surrogate error points at the start of the escape even after the cursor has
      // moved on.
      const char* escape = cursor_;
      auto hex4 = [&](const char* at, std::uint32_t& unit) {
        unit = 0;
        for (int i = 0; i < 4; ++i) {
          // The end is tested before each digit, so a cut-off escape is reported as end of input
          // and never read past.
          if (at + i == end_) return failUnexpected(end_, "four hex digits after '\\u'");
          const int digit = hexValue(at[i]);
          if (digit < 0) return failUnexpected(at + i, "four hex digits after '\\u'");
          unit = unit << 4 | static_cast<std::uint32_t>(digit);
        }
        return true;
      };
      std::uint32_t cp;
      if (!hex4(cursor_ + 2, cp)) return false;
      cursor_ += 6;
      if (cp >= 0xDC00 && cp <= 0xDFFF)
        return fail(escape, "\\u escape of a low surrogate without a high surrogate before it");
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (end_ - cursor_ < 2 || cursor_[0] != '\\' || cursor_[1] != 'u')
          return fail(escape, "\\u escape of a high surrogate without a low surrogate after it");
        std::uint32_t low;
        if (!hex4(cursor_ + 2, low)) return false;
        if (low < 0xDC00 || low > 0xDFFF)
          return fail(escape, "\\u escape of a high surrogate without a low surrogate after it");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        cursor_ += 6;
      }
      if (out != nullptr) appendUTF8(*out, cp);
      return true;
    }
    default:
      return fail(cursor_, "invalid escape " + describeByte(cursor_[1]) + " after '\\'");
  }
  if (out != nullptr) *out += plain;
  cursor_ += 2;
  return true;
}

// One multi-byte UTF-8 sequence, by the one rule of text/utf8.h; a refusal
// names the byte that breaks it.
bool jsonReader::scanUTF8() {
  const utf8Sequence seq =
      decodeUTF8(std::string_view(cursor_, static_cast<size_t>(end_ - cursor_)));
  if (seq.Length > 0) {
    cursor_ += seq.Length;
    return true;
  }
  if (seq.BrokenAt == 0)
    return fail(cursor_, "invalid UTF-8 byte " + describeByte(*cursor_) + " in a string");
  // A sequence that breaks exactly at the end of the document was cut short, so it is reported as
  // missing input rather than as a bad byte.
  if (cursor_ + seq.BrokenAt == end_) return failUnexpected(end_, "the rest of a UTF-8 sequence");
  return fail(cursor_ + seq.BrokenAt, "invalid UTF-8 sequence in a string");
}

// Works on a local pointer and moves the cursor only on success. The caller has made sure that the
// first byte is '-' or a digit.
bool jsonReader::scanNumber(std::string_view& literal, double* value) {
  const char* const start = cursor_;
  const char* p = cursor_;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == end_ || !isDigit(*p)) return failUnexpected(p, "a digit after '-'");
  // An integer of up to 15 digits is exact in a double, which makes it the
  // common case that needs no conversion routine; only a long integer part
  // or an exponent can leave the range of a double.
  const char* const digits = p;
  // Nothing may follow a leading zero in the integer part: "012" yields "0", and the "12" is
  // refused by whichever step comes next.
  if (*p == '0') {
    ++p;
  } else {
    while (p != end_ && isDigit(*p)) ++p;
  }
  const char* const digitsEnd = p;
  // The largest double is about 1.8e308, so an integer part of up to 300 digits cannot exceed it
  // without an exponent.
  bool exact = p - digits <= 15, mayExceed = p - digits > 300;
  if (p != end_ && *p == '.') {
    ++p;
    if (p == end_ || !isDigit(*p)) return failUnexpected(p, "a digit after '.'");
    while (p != end_ && isDigit(*p)) ++p;
    exact = false;
  }
  if (p != end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end_ && (*p == '+' || *p == '-')) ++p;
    if (p == end_ || !isDigit(*p)) return failUnexpected(p, "a digit in the exponent");
    while (p != end_ && isDigit(*p)) ++p;
    exact = false;
    mayExceed = true;
  }
  literal = std::string_view(start, static_cast<std::size_t>(p - start));
  if (exact) {
    if (value != nullptr) {
      std::uint64_t integer = 0;
      for (const char* d = digits; d != digitsEnd; ++d)
        integer = integer * 10 + static_cast<unsigned>(*d - '0');
      // The sign is applied after the conversion to double, so "-0" becomes -0.0; an integer would
      // lose it.
      const auto magnitude = static_cast<double>(integer);
      *value = negative ? -magnitude : magnitude;
    }
  } else if (value != nullptr || mayExceed) {
    // Also runs without a `value` when the range is in doubt, so that skipping 1e400 fails just as
    // reading it does.
    double v = 0;
    const auto [end, parseError] = std::from_chars(start, p, v);
    if (parseError == std::errc::result_out_of_range) {
      if (exceedsDouble(literal)) return fail(start, "number beyond the range of a double");
      // Too small for a double, such as 1e-400: valid JSON, read as zero with its sign kept.
      v = negative ? -0.0 : 0.0;
    } else if (parseError != std::errc{} || end != p) {
      return fail(start, "unreadable number");
    }
    if (value != nullptr) *value = v;
  }
  cursor_ = p;
  return true;
}

// Does not look at what follows the word: in "truex" the x is left for the next step to refuse.
bool jsonReader::scanLiteral(std::string_view word) {
  if (static_cast<std::size_t>(end_ - cursor_) < word.size() ||
      std::memcmp(cursor_, word.data(), word.size()) != 0)
    return fail(cursor_, "invalid literal; expected true, false or null");
  cursor_ += word.size();
  return true;
}

// Passes over one whole value with the same checks as reading it. Nesting is held in a local bit
// stack instead of recursion, so deep input costs no call stack, and depth_ and atFirst_ stay as
// they were.
bool jsonReader::skipValue() {
  if (failed_) return false;
  // Whether each container opened here is an object; `level` of them are open.
  std::uint64_t isObject[maxDepth / 64];  // only bits below `level` are ever read
  std::size_t level = 0;
  for (;;) {
    skipWhiteSpace();  // a value starts here
    if (cursor_ == end_) return failUnexpected(cursor_, "a value");
    switch (*cursor_) {
      case '{':
      case '[': {
        const bool object = *cursor_ == '{';
        if (depth_ + level == maxDepth)
          return fail(cursor_, "nesting deeper than " + std::to_string(maxDepth) + " levels");
        // The bit is written both ways because it may be uninitialised or left from a closed
        // container at the same level.
        if (object)
          isObject[level / 64] |= std::uint64_t{1} << (level % 64);
        else
          isObject[level / 64] &= ~(std::uint64_t{1} << (level % 64));
        ++level;
        ++cursor_;
        skipWhiteSpace();
        // An empty container is finished here, as the path below demands a first item. The break
        // leaves the switch and treats it as a value that has ended.
        if (cursor_ != end_ && *cursor_ == (object ? '}' : ']')) {
          ++cursor_;
          --level;
          break;
        }
        if (object && !scanName(nullptr)) return false;
        continue;  // to the first item's value
      }
      case '"':
        if (!scanString<false>(nullptr)) return false;
        break;
      case 't':
        if (!scanLiteral("true")) return false;
        break;
      case 'f':
        if (!scanLiteral("false")) return false;
        break;
      case 'n':
        if (!scanLiteral("null")) return false;
        break;
      default: {
        if (*cursor_ != '-' && !isDigit(*cursor_)) return failUnexpected(cursor_, "a value");
        std::string_view literal;
        if (!scanNumber(literal, nullptr)) return false;
        break;
      }
    }
    // A value ended: close what it completes, then go on to the next item.
    for (;;) {
      // The value asked for is complete; a comma or bracket after it belongs to the caller's
      // container and is not consumed.
      if (level == 0) return true;
      skipWhiteSpace();
      const bool object = (isObject[(level - 1) / 64] >> ((level - 1) % 64)) & 1;
      if (cursor_ != end_ && *cursor_ == ',') {
        ++cursor_;
        if (object) {
          skipWhiteSpace();
          if (!scanName(nullptr)) return false;
        }
        // Back to the outer loop, which insists on a value, so the trailing comma in [1,] fails
        // there.
        break;
      }
      if (cursor_ != end_ && *cursor_ == (object ? '}' : ']')) {
        ++cursor_;
        --level;
        // The closed container was itself a value and may complete its parent: in [[1]] both
        // brackets are taken in this loop.
        continue;
      }
      return failUnexpected(cursor_, object ? "',' or '}'" : "',' or ']'");
    }
  }
}

}  // namespace tarnfold::detail

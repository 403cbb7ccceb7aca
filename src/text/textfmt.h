// Small text helpers shared by every screen: printf-style formatting, white
// space trimming, and widths and cuts counted in code points or in the
// columns a terminal shows, not bytes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarnfold {

namespace detail {
inline const char* printfArg(const std::string& s) { return s.c_str(); }
inline const char* printfArg(const char* s) { return s; }
template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
T printfArg(T v) {
  return v;
}

// What a printf conversion reads, and what an argument hands it after the
// default promotions. Signedness is not told apart (as the compiler's own
// format check does not by default); sizes are, so "%d" with a size_t is
// refused where it would read the wrong number of bytes.
enum class printfType { none, intType, longType, longLongType, doubleType, longDoubleType, text };

template <class T>
consteval printfType printfTypeOf() {
  using plain = std::remove_cvref_t<T>;
  using decayed = std::decay_t<plain>;
  if constexpr (std::is_same_v<plain, std::string> || std::is_same_v<decayed, const char*> ||
                std::is_same_v<decayed, char*>)
    return printfType::text;
  else if constexpr (std::is_integral_v<plain>) {
    if constexpr (sizeof(plain) <= sizeof(int))
      return printfType::intType;  // bool, char and short promote to int
    else if constexpr (std::is_same_v<std::make_signed_t<plain>, long>)
      return printfType::longType;
    else if constexpr (std::is_same_v<std::make_signed_t<plain>, long long>)
      return printfType::longLongType;
    else
      return printfType::none;
  } else if constexpr (std::is_same_v<plain, float> || std::is_same_v<plain, double>)
    return printfType::doubleType;
  else if constexpr (std::is_same_v<plain, long double>)
    return printfType::longDoubleType;
  else
    return printfType::none;
}

// Called only where a format does not fit its arguments: being no constant
// expression, it turns the mismatch into a compile error that names it.
void formatDoesNotFitItsArguments();

consteval bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The types that the conversions of `format` read, in order; `count` is set
// to their number. Conversions outside the set this program uses are refused.
template <size_t Max>
consteval void printfConversions(const char* format, printfType (&out)[Max], size_t& count) {
  count = 0;
  auto add = [&](printfType t) {
    if (count >= Max) {
      count = Max + 1;  // more conversions than arguments
      return;
    }
    out[count++] = t;
  };
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
    if (*p == '*') {
      add(printfType::intType);
      ++p;
    }
    while (isDigit(*p)) ++p;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        add(printfType::intType);
        ++p;
      }
      while (isDigit(*p)) ++p;
    }
    int longs = 0;
    bool sizeLength = false, longDouble = false;
    for (;; ++p) {
      if (*p == 'l')
        ++longs;
      else if (*p == 'h')
        continue;
      else if (*p == 'z' || *p == 'j' || *p == 't')
        sizeLength = true;
      else if (*p == 'L')
        longDouble = true;
      else
        break;
    }
    switch (*p) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        add(sizeLength || longs == 1 ? printfType::longType
            : longs >= 2             ? printfType::longLongType
                                     : printfType::intType);
        break;
      case 'c':
        add(printfType::intType);
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        add(longDouble ? printfType::longDoubleType : printfType::doubleType);
        break;
      case 's':
        add(printfType::text);
        break;
      default:  // a conversion we do not check, or a format ending in '%'
        formatDoesNotFitItsArguments();
    }
  }
}

// A format string checked against its argument types where it is written:
// the count and the kind of every conversion must fit.
template <class... A>
struct checkedFormat {
  const char* Text;
  consteval checkedFormat(const char* format) : Text(format) {
    constexpr size_t n = sizeof...(A);
    constexpr printfType given[n + 1] = {printfTypeOf<A>()..., printfType::none};
    printfType wanted[n + 1] = {};
    size_t count = 0;
    printfConversions(format, wanted, count);
    if (count != n) formatDoesNotFitItsArguments();
    for (size_t i = 0; i < n; ++i)
      if (given[i] == printfType::none || given[i] != wanted[i]) formatDoesNotFitItsArguments();
  }
};

template <class... A>
std::string formatPrintf(const char* format, const A&... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  int n = std::snprintf(nullptr, 0, format, printfArg(args)...);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, printfArg(args)...);
#pragma GCC diagnostic pop
  out.resize(static_cast<size_t>(n));
  return out;
}
}  // namespace detail

// A format string whose conversions are checked at compile time against the
// arguments that follow it.
template <class... A>
using formatText = detail::checkedFormat<std::type_identity_t<A>...>;

// printf for std::string arguments, the format checked where it is written.
// Widths here count bytes: use padRight and cutTo where a column must line
// up for any text.
template <class... A>
std::string sprintfText(formatText<A...> format, const A&... args) {
  return detail::formatPrintf(format.Text, args...);
}

// Sizes arrive from the API in bytes and are shown in GiB (2^30 bytes).
inline constexpr double bytesPerGiB = 1073741824.0;

// White space as the C locale's isspace() has it: blank, tab, line feed, \v,
// \f and carriage return. What trimSpace removes and isBlank looks for; JSON
// has a narrower rule of its own (isJSONSpace in text/jsonsyntax.h).
constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Removes leading and trailing white space (isSpace).
std::string trimSpace(std::string_view s);
bool isBlank(std::string_view s);

// Number of code points in UTF-8 text; a byte that is not part of a valid
// sequence counts as one.
size_t codePoints(std::string_view s);
// The first n code points.
std::string cutTo(std::string_view s, size_t n);
// The columns a terminal gives the text: two for a wide character (the East
// Asian wide and fullwidth ranges: CJK, Hangul, kana, fullwidth forms, the
// emoji blocks), one for every other code point and for each byte outside a
// valid sequence.
size_t displayWidth(std::string_view s);
// The longest start of s that takes at most n columns.
std::string cutToWidth(std::string_view s, size_t n);
// s padded with blanks on the right to n columns; never cut.
std::string padRight(std::string_view s, size_t n);
// s cut to n columns and padded to them: a fixed column of a table. A wide
// character that would straddle the edge is left out and its column padded.
std::string column(std::string_view s, size_t n);
// The same two appended to `out`, for a table built row by row without a
// string per cell.
void appendPadded(std::string& out, std::string_view s, size_t n);
void appendColumn(std::string& out, std::string_view s, size_t n);

// A number in its natural text form: the shortest decimal that reads back to
// the same double, in exponent form when the decimal exponent is below -4 or
// at least 6 (1e+06, 1.048576e+06, 1e-05).
std::string formatNumber(double v);

std::vector<std::string> splitLines(std::string_view s);  // at every "\n"
std::string joinLines(const std::vector<std::string>& lines, std::string_view sep);

// Case folding for what an operator types into a filter: ASCII letters
// only, so a byte of a UTF-8 sequence is compared as it is.
char lowerASCII(char c);

// Whether `text` holds `lowerPart` (already folded), letters compared
// without their case.
bool containsFolded(std::string_view text, std::string_view lowerPart);

}  // namespace tarnfold

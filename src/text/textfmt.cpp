/*
 * Measures, cuts and pads UTF-8 text, and holds the plain helpers for numbers, lines and case
 * folding. Widths and cuts rest on one decoding step that always advances by at least a byte, so
 * malformed text is counted and cut like any other. The padding functions build on displayWidth
 * and cutToWidth, and the string-returning forms wrap the appending ones. Nothing here keeps state
 * between calls.
 */
#include "text/textfmt.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "text/utf8.h"

namespace tarnfold {

namespace {

// Length of the UTF-8 sequence starting at s[i], or 1 for a byte that does not
// start a valid sequence, so malformed text still advances one byte at a time.
size_t sequenceLength(std::string_view s, size_t i) {
  const size_t n = decodeUTF8(s.substr(i)).Length;
  return n > 0 ? n : 1;
}

// The East Asian Width property's wide (W) and fullwidth (F) blocks, as
// first and last code point, in order. Compact rather than complete: the
// scripts and symbols that cluster names and descriptions use.
constexpr uint32_t wideRanges[][2] = {
    {0x1100, 0x115f},   {0x231a, 0x231b},   {0x2329, 0x232a},   {0x23e9, 0x23ec},
    {0x23f0, 0x23f0},   {0x23f3, 0x23f3},   {0x25fd, 0x25fe},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267f, 0x267f},   {0x2693, 0x2693},   {0x26a1, 0x26a1},
    {0x26aa, 0x26ab},   {0x26bd, 0x26be},   {0x26c4, 0x26c5},   {0x26ce, 0x26ce},
    {0x26d4, 0x26d4},   {0x26ea, 0x26ea},   {0x26f2, 0x26f3},   {0x26f5, 0x26f5},
    {0x26fa, 0x26fa},   {0x26fd, 0x26fd},   {0x2705, 0x2705},   {0x270a, 0x270b},
    {0x2728, 0x2728},   {0x274c, 0x274c},   {0x274e, 0x274e},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27b0, 0x27b0},   {0x27bf, 0x27bf},
    {0x2b1b, 0x2b1c},   {0x2b50, 0x2b50},   {0x2b55, 0x2b55},   {0x2e80, 0x303e},
    {0x3041, 0x33ff},   {0x3400, 0x4dbf},   {0x4e00, 0x9fff},   {0xa000, 0xa4cf},
    {0xa960, 0xa97f},   {0xac00, 0xd7a3},   {0xf900, 0xfaff},   {0xfe10, 0xfe19},
    {0xfe30, 0xfe6f},   {0xff00, 0xff60},   {0xffe0, 0xffe6},   {0x16fe0, 0x16fe4},
    {0x17000, 0x18cff}, {0x1b000, 0x1b2ff}, {0x1f004, 0x1f004}, {0x1f0cf, 0x1f0cf},
    {0x1f18e, 0x1f18e}, {0x1f191, 0x1f19a}, {0x1f200, 0x1f202}, {0x1f210, 0x1f23b},
    {0x1f240, 0x1f248}, {0x1f250, 0x1f251}, {0x1f260, 0x1f265}, {0x1f300, 0x1f64f},
    {0x1f680, 0x1f6ff}, {0x1f900, 0x1f9ff}, {0x1fa70, 0x1faff}, {0x20000, 0x2fffd},
    {0x30000, 0x3fffd},
};

bool isWide(uint32_t cp) {
  // Settles ASCII and most Latin text without a search.
  if (cp < wideRanges[0][0]) return false;
  size_t low = 0, high = std::size(wideRanges);
  // Binary search over the half-open span low to high; it relies on the table being sorted with no
  // overlapping ranges. 0x4e2d, for example, ends in the range 0x4e00 to 0x9fff.
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (cp < wideRanges[mid][0])
      high = mid;
    else if (cp > wideRanges[mid][1])
      low = mid + 1;
    else
      return true;
  }
  return false;
}

// The columns of the sequence at s[i] and its length in bytes.
size_t columnsAt(std::string_view s, size_t i, size_t& length) {
  const utf8Sequence seq = decodeUTF8(s.substr(i));
  // Callers add this length to their index, so a zero at a malformed byte would loop forever.
  length = seq.Length > 0 ? seq.Length : 1;
  return seq.Length > 0 && isWide(seq.CodePoint) ? 2 : 1;
}

}  // namespace

// Text that is all white space gives an empty string: the first loop runs b up to e and the second
// then has nothing to do.
std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Empty text counts as blank.
bool isBlank(std::string_view s) {
  for (char c : s) {
    if (!isSpace(c)) return false;
  }
  return true;
}

size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += sequenceLength(s, i)) ++n;
  return n;
}

std::string cutTo(std::string_view s, size_t n) {
  size_t i = 0;
  // Moves by whole sequences, so the cut never splits a character; the text comes back whole when
  // it has fewer than n code points.
  for (size_t k = 0; k < n && i < s.size(); ++k) i += sequenceLength(s, i);
  return std::string(s.substr(0, i));
}

size_t displayWidth(std::string_view s) {
  size_t columns = 0, length = 0;
  for (size_t i = 0; i < s.size(); i += length) columns += columnsAt(s, i, length);
  return columns;
}

std::string cutToWidth(std::string_view s, size_t n) {
  size_t i = 0, columns = 0, length = 0;
  while (i < s.size()) {
    const size_t w = columnsAt(s, i, length);
    // Tested before advancing, so a wide character that would cross the edge stays out: with n =
    // 3, two wide characters are cut to the first, two columns.
    if (columns + w > n) break;
    columns += w;
    i += length;
  }
  return std::string(s.substr(0, i));
}

void appendPadded(std::string& out, std::string_view s, size_t n) {
  out += s;
  size_t have = displayWidth(s);
  // The comparison also guards the unsigned subtraction, which would wrap for text wider than n.
  if (have < n) out.append(n - have, ' ');
}

// Most texts are shorter than their column, so the cut (which allocates) is
// the rare path.
void appendColumn(std::string& out, std::string_view s, size_t n) {
  size_t have = displayWidth(s);
  if (have <= n) {
    out += s;
    out.append(n - have, ' ');
  } else {
    const std::string cut = cutToWidth(s, n);
    out += cut;
    // The cut may be one column short of n where a wide character was dropped; the blank keeps the
    // next column aligned.
    out.append(n - displayWidth(cut), ' ');
  }
}

std::string padRight(std::string_view s, size_t n) {
  std::string out;
  appendPadded(out, s, n);
  return out;
}

std::string column(std::string_view s, size_t n) {
  std::string out;
  appendColumn(out, s, n);
  return out;
}

std::string formatNumber(double v) {
  // NaN and infinities are answered first, since their text would have no exponent for the code
  // below to find.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char digits[64];
  auto sci = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::scientific);
  std::string scientific(digits, sci.ptr);
  size_t e = scientific.find('e');
  // The exponent is read from the shortest form itself, after any rounding: 1048576 gives
  // 1.048576e+06, so 6, and atoi accepts the sign and the leading zero.
  int exponent = std::atoi(scientific.c_str() + e + 1);
  // From here the exponent lies between -4 and 5, which keeps the fixed form well within the
  // buffer: 1e-04 becomes 0.0001 and 1.5e+02 becomes 150.
  if (exponent < -4 || exponent >= 6) return scientific;
  auto fix = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed);
  return std::string(digits, fix.ptr);
}

// There is always one more line than there are line feeds: empty text gives one empty line, and
// "a\n" gives "a" and an empty line. A carriage return stays in its line.
std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t newline = s.find('\n', start);
    if (newline == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, newline - start));
    start = newline + 1;
  }
}

std::string joinLines(const std::vector<std::string>& lines, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.append(sep);
    out.append(lines[i]);
  }
  return out;
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool containsFolded(std::string_view text, std::string_view lowerPart) {
  // Needed before the scan and its indexing: a longer part can never occur in the text.
  if (lowerPart.size() > text.size()) return false;
  for (size_t at = 0; at + lowerPart.size() <= text.size(); ++at) {
    size_t k = 0;
    while (k < lowerPart.size() && lowerASCII(text[at + k]) == lowerPart[k]) ++k;
    // An empty part matches at once, even in empty text, so an empty filter lets everything
    // through.
    if (k == lowerPart.size()) return true;
  }
  return false;
}

}  // namespace tarnfold

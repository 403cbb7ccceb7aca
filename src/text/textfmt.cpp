/*
 * Trims, measures, pads, cuts, splits and joins text, and writes numbers in short form. Measuring
 * and cutting step through the text by the same rule, so a cut does not fall inside a valid
 * sequence and a cut text measures exactly the width asked for. The padding work is done by
 * appending to a caller's string; the forms that return a string wrap that.
 */
#include "text/textfmt.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "text/utf8.h"

namespace tarnfold {

namespace {

// Length of the UTF-8 sequence starting at s[i], or 1 for a byte that does not
// start a valid sequence, so malformed text still advances one byte at a time.
size_t sequenceLength(std::string_view s, size_t i) {
  const size_t n = decodeUTF8(s.substr(i)).Length;
  return n > 0 ? n : 1;
}

}  // namespace

std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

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
  for (size_t k = 0; k < n && i < s.size(); ++k) i += sequenceLength(s, i);
  return std::string(s.substr(0, i));
}

void appendPadded(std::string& out, std::string_view s, size_t n) {
  out += s;
  size_t have = codePoints(s);
  // The test keeps the unsigned n - have from wrapping when s is already wider.
  if (have < n) out.append(n - have, ' ');
}

// Most texts are shorter than their column, so the cut (which allocates) is
// the rare path.
void appendColumn(std::string& out, std::string_view s, size_t n) {
  size_t have = codePoints(s);
  if (have <= n) {
    out += s;
    out.append(n - have, ' ');
  } else {
    out += cutTo(s, n);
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
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  // to_chars writes no terminating NUL; this copy gives atoi below its end.
  std::string scientific(buf, sci.ptr);
  size_t e = scientific.find('e');
  int exponent = std::atoi(scientific.c_str() + e + 1);
  // 1048576 has exponent 6 and stays 1.048576e+06; 123456 has 5 and is written again in fixed
  // form. The limits also keep the fixed form short enough for buf.
  if (exponent < -4 || exponent >= 6) return scientific;
  auto fix = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fix.ptr);
}

std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      // The text after the last line feed is a line even when empty: "a\n" gives "a" and "", and
      // an empty text gives one empty line.
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string joinLines(const std::vector<std::string>& lines, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The separator goes only between lines, so joining with "\n" restores exactly what splitLines
    // took apart.
    if (i) out.append(sep);
    out.append(lines[i]);
  }
  return out;
}

}  // namespace tarnfold

// Small text helpers shared by every screen: printf-style formatting, white
// space trimming, and widths and cuts counted in code points, not bytes.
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
}  // namespace detail

// printf for std::string arguments. Widths here count bytes: use padRight and
// cutTo where a column must line up for any text.
template <class... A>
std::string sprintfText(const char* format, const A&... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  int n = std::snprintf(nullptr, 0, format, detail::printfArg(args)...);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, detail::printfArg(args)...);
#pragma GCC diagnostic pop
  out.resize(static_cast<size_t>(n));
  return out;
}

// Removes leading and trailing white space (blank, tab, line breaks, \v, \f).
std::string trimSpace(std::string_view s);
bool isBlank(std::string_view s);

// Number of code points in UTF-8 text; a byte that is not part of a valid
// sequence counts as one.
size_t codePoints(std::string_view s);
// The first n code points.
std::string cutTo(std::string_view s, size_t n);
// s padded with blanks on the right to n code points; never cut.
std::string padRight(std::string_view s, size_t n);
// padRight(cutTo(s, n), n): the "%-n.ns" of a fixed column.
std::string column(std::string_view s, size_t n);

// A number in its natural text form: the shortest decimal that reads back to
// the same double, in exponent form when the decimal exponent is below -4 or
// at least 6 (1e+06, 1.048576e+06, 1e-05).
std::string formatNumber(double v);

std::vector<std::string> splitLines(std::string_view s);  // at every "\n"
std::string joinLines(const std::vector<std::string>& lines, std::string_view sep);

}  // namespace tarnfold

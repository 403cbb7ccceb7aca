// Widths and cuts counted in code points (dialog labels) and in display
// columns (tables) of cluster text, and numbers from the cluster in their natural form: a cut
// is a prefix of the text that never splits a UTF-8 sequence, a padded or
// fixed column has exactly its width in columns, lines split and join back to the same
// text, and a number reads back as exactly the value it was made from.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzzsupport.h"
#include "text/textfmt.h"

namespace {

// Code points, each byte outside a valid sequence counted as one.
std::size_t countCodePoints(std::string_view s) {
  std::size_t n = 0;
  std::uint32_t cp;
  for (std::size_t i = 0; i < s.size(); ++n)
    if (!fuzz::nextCodePoint(s, i, cp)) ++i;
  return n;
}

void checkNumber(double v) {
  const std::string text = tarnfold::formatNumber(v);
  FUZZ_CHECK(!text.empty() && text.find(' ') == std::string::npos);
  if (!std::isfinite(v)) return;
  char* end = nullptr;
  const double back = std::strtod(text.c_str(), &end);
  FUZZ_CHECK(end == text.c_str() + text.size());
  FUZZ_CHECK(back == v && std::signbit(back) == std::signbit(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t width = data[0];
  const std::string_view text = fuzz::asText(data + 1, size - 1);
  const std::size_t points = countCodePoints(text);

  FUZZ_CHECK(tarnfold::codePoints(text) == points);

  const std::string cut = tarnfold::cutTo(text, width);
  FUZZ_CHECK(text.starts_with(cut));
  FUZZ_CHECK(countCodePoints(cut) == std::min(width, points));
  if (fuzz::validUTF8(text)) FUZZ_CHECK(fuzz::validUTF8(cut));

  // Columns: one or two per code point, each blank one.
  const std::size_t columns = tarnfold::displayWidth(text);
  FUZZ_CHECK(columns >= points && columns <= 2 * points);

  const std::string padded = tarnfold::padRight(text, width);
  FUZZ_CHECK(padded.starts_with(text));
  FUZZ_CHECK(padded.substr(text.size()).find_first_not_of(' ') == std::string::npos);
  FUZZ_CHECK(tarnfold::displayWidth(padded) == std::max(width, columns));

  const std::string fitting = tarnfold::cutToWidth(text, width);
  FUZZ_CHECK(text.starts_with(fitting));
  FUZZ_CHECK(tarnfold::displayWidth(fitting) <= width);
  // Nothing more would have fitted: the next character takes at least one
  // column, a wide one two.
  FUZZ_CHECK(fitting.size() == text.size() || tarnfold::displayWidth(fitting) + 2 > width);
  if (fuzz::validUTF8(text)) FUZZ_CHECK(fuzz::validUTF8(fitting));

  const std::string fixed = tarnfold::column(text, width);
  FUZZ_CHECK(tarnfold::displayWidth(fixed) == width);
  FUZZ_CHECK(fixed.starts_with(columns <= width ? text : std::string_view(fitting)));

  FUZZ_CHECK(tarnfold::joinLines(tarnfold::splitLines(text), "\n") == text);

  if (size >= 1 + sizeof(double)) {
    double v;
    std::memcpy(&v, data + 1, sizeof v);
    checkNumber(v);
  }
  return 0;
}

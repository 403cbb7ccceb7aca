// The re-indenter of JSON views: it takes exactly what the decoders' reader
// takes, so it refuses what is not valid JSON (a NUL byte included, which
// nlohmann would take for the end of its input) and nesting beyond the
// limit; what it writes is the same value (nlohmann reads both alike) made
// of the same tokens in the same order, keeps the white space after the
// value, and re-indenting it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzsupport.h"
#include "text/jsonindent.h"
#include "text/jsonreader.h"

namespace {

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The tokens of a valid document: punctuation, strings as written (quotes
// and escapes included) and bare scalars, with white space between them
// dropped.
std::vector<std::string_view> tokens(std::string_view doc) {
  if (doc.starts_with("\xEF\xBB\xBF")) doc.remove_prefix(3);
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < doc.size()) {
    const char c = doc[i];
    std::size_t end = i + 1;
    if (isWhiteSpace(c)) {
      i = end;
      continue;
    }
    if (c == '"') {
      while (doc[end] != '"') end += doc[end] == '\\' ? 2 : 1;
      ++end;
    } else if (std::string_view("{}[]:,").find(c) == std::string_view::npos) {
      while (end < doc.size() && !isWhiteSpace(doc[end]) &&
             std::string_view("{}[]:,").find(doc[end]) == std::string_view::npos)
        ++end;
    }
    out.push_back(doc.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string_view trailingWhiteSpace(std::string_view doc) {
  std::size_t n = doc.size();
  while (n > 0 && isWhiteSpace(doc[n - 1])) --n;
  return doc.substr(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc = fuzz::asText(data, size);
  const fuzz::reading r = fuzz::readWithNlohmann(doc);
  const tarnfold::result<std::string> out = tarnfold::reindentJSON(doc);

  tarnfold::detail::jsonReader reader(doc);
  const bool readable = reader.skipValue() && reader.finish();
  FUZZ_CHECK(!out.ok() == !readable);
  if (!r.valid() || r.Depth > tarnfold::detail::jsonReader::maxDepth) {
    FUZZ_CHECK(!out.ok() && !out.error().Text.empty());
    // Shown in the view: valid UTF-8, no control character but line feed.
    std::uint32_t cp;
    for (std::size_t i = 0; i < out.error().Text.size();) {
      FUZZ_CHECK(fuzz::nextCodePoint(out.error().Text, i, cp));
      FUZZ_CHECK(!fuzz::isControl(cp) || cp == '\n');
    }
    return 0;
  }
  FUZZ_CHECK(out.ok());

  FUZZ_CHECK(nlohmann::json::parse(*out) == nlohmann::json::parse(doc));
  FUZZ_CHECK(tokens(*out) == tokens(doc));
  FUZZ_CHECK(out->ends_with(trailingWhiteSpace(doc)));
  FUZZ_CHECK(!out->empty() && !isWhiteSpace((*out)[0]));

  const tarnfold::result<std::string> again = tarnfold::reindentJSON(*out);
  FUZZ_CHECK(again.ok() && *again == *out);
  return 0;
}

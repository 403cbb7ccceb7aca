// The hand-written matchers of the identifier patterns against std::regex
// reading the same patterns: they agree on every text. Node names, storage
// names and UPIDs from the cluster pass these before they enter an API path.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzsupport.h"
#include "text/patterns.h"

namespace {

struct judged {
  const tarnfold::idPattern* Pattern;
  std::regex Oracle;
};

std::vector<judged>& all() {
  static std::vector<judged> list = [] {
    const tarnfold::idPatterns& p = tarnfold::patterns();
    std::vector<judged> out;
    for (const tarnfold::idPattern* pattern :
         {&p.GuestID, &p.SnapshotName, &p.StorageName, &p.NodeName, &p.UPID})
      out.push_back({pattern, std::regex(pattern->Source, std::regex::ECMAScript)});
    return out;
  }();
  return list;
}

// libstdc++'s regex matcher recurses once per character; longer texts are
// judged by what must hold of any text.
constexpr std::size_t oracleLength = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  for (const judged& j : all()) {
    const bool matched = j.Pattern->matches(text);
    if (text.size() <= oracleLength) {
      const std::string s(text);
      FUZZ_CHECK(matched == std::regex_match(s, j.Oracle));
    }
    if (matched) {
      // Nothing that can split a path, an argument or a log line.
      FUZZ_CHECK(!text.empty() && text.find_first_of("/ \n\r\t\\\"'") == std::string_view::npos);
      FUZZ_CHECK(text[0] != '-');
      for (char c : text) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
    }
  }
  return 0;
}

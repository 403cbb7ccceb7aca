// The escaping of cluster text for the terminal: whatever comes in, what
// goes out is valid UTF-8 without a control character (tab aside), escaping
// it again changes nothing, and text that needed no escaping comes out as it
// went in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzzsupport.h"
#include "host/termsafe.h"

namespace {

// Valid UTF-8 whose only control character, if any, is tab.
bool cleanForTerminal(std::string_view s) {
  std::uint32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    if (!fuzz::nextCodePoint(s, i, cp)) return false;
    if (fuzz::isControl(cp) && cp != '\t') return false;
  }
  return true;
}

void checkTerminal(std::string_view text) {
  const std::string out = tarnfold::terminalSafe(text);
  FUZZ_CHECK(cleanForTerminal(out));
  FUZZ_CHECK(tarnfold::terminalSafe(out) == out);
  if (cleanForTerminal(text)) FUZZ_CHECK(out == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  checkTerminal(text);
  return 0;
}

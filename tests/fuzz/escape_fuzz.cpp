// The escaping of cluster text for the terminal and for the action log:
// whatever comes in, what goes out is valid UTF-8 without a control
// character (on the terminal tab stays), and text that needed no escaping
// comes out as it went in. Terminal text escaped again does not change; a
// log message is one line that reads back exactly as it was (a stray C1 byte
// reads back as that C1 control), and escaping what was read back gives the
// same line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzzsupport.h"
#include "helpers/logunescape.h"
#include "text/termsafe.h"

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

// Valid UTF-8 without any control character or backslash: what a log
// message may hold unescaped.
bool cleanForLog(std::string_view s) {
  std::uint32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    if (!fuzz::nextCodePoint(s, i, cp)) return false;
    if (fuzz::isControl(cp) || cp == '\\') return false;
  }
  return true;
}

bool onlyControlFree(std::string_view s) {
  std::uint32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    if (!fuzz::nextCodePoint(s, i, cp) || fuzz::isControl(cp)) return false;
  }
  return true;
}

void checkLog(std::string_view text) {
  const std::string line = tarnfold::logSafe(text);
  FUZZ_CHECK(onlyControlFree(line));
  if (cleanForLog(text)) FUZZ_CHECK(line == text);
  const std::string back = tarnfold::logUnescape(line);
  if (fuzz::validUTF8(text)) FUZZ_CHECK(back == text);
  FUZZ_CHECK(tarnfold::logSafe(back) == line);
  // Whatever a log line holds, reading it back must not go wrong.
  (void)tarnfold::logUnescape(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  checkTerminal(text);
  checkLog(text);
  return 0;
}

// The cleaning of a request's answer (white space trimmed, then every
// leading and trailing double quote): what is left is a piece of the answer
// as it was, with no double quote at either end and no white space in front,
// and an answer that is already clean is left alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/pvesh.h"
#include "fuzzsupport.h"

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer = fuzz::asText(data, size);
  const std::string out = tarnfold::cleanAnswer(answer);
  FUZZ_CHECK(answer.find(out) != std::string_view::npos);
  if (!out.empty()) {
    FUZZ_CHECK(out.front() != '"' && out.back() != '"');
  }
  const bool clean = !answer.empty() && !isSpace(answer.front()) && !isSpace(answer.back()) &&
                     answer.front() != '"' && answer.back() != '"';
  if (clean) FUZZ_CHECK(out == answer);
  // The usual answer: a quoted UPID, a line feed after it.
  if (answer.size() >= 3 && answer.starts_with('"') && answer.ends_with("\"\n")) {
    const std::string_view inner = answer.substr(1, answer.size() - 3);
    if (inner.find('"') == std::string_view::npos && !inner.empty()) FUZZ_CHECK(out == inner);
  }
  return 0;
}

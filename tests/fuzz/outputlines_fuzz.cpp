// The follower's reading of a request's output as it grows: the lines read
// in two steps (the first ending anywhere, even inside a line or a UTF-8
// sequence) are the lines read at once, the bytes taken add up to the last
// line feed, no line holds a line feed, and no line shown is the quoted UPID
// that ends a real node's answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/pvesh.h"
#include "api/taskrequest.h"
#include "fuzzsupport.h"
#include "text/patterns.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarnfold::compilePatterns();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view whole = fuzz::asText(data + 1, size - 1);
  const std::size_t split = whole.empty() ? 0 : data[0] % (whole.size() + 1);

  std::size_t taken = 0;
  const std::vector<std::string> atOnce = tarnfold::completeOutputLines(whole, taken);
  const std::size_t lastLineFeed = whole.rfind('\n');
  FUZZ_CHECK(taken == (lastLineFeed == std::string_view::npos ? 0 : lastLineFeed + 1));

  std::size_t first = 0, second = 0;
  std::vector<std::string> inSteps = tarnfold::completeOutputLines(whole.substr(0, split), first);
  FUZZ_CHECK(first <= split);
  const std::vector<std::string> rest = tarnfold::completeOutputLines(whole.substr(first), second);
  inSteps.insert(inSteps.end(), rest.begin(), rest.end());
  FUZZ_CHECK(first + second == taken);
  FUZZ_CHECK(inSteps == atOnce);

  for (const std::string& line : atOnce) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    const bool quoted = line.size() > 2 && line.front() == '"' && line.back() == '"';
    FUZZ_CHECK(!quoted || !tarnfold::patterns().UPID.matches(tarnfold::cleanAnswer(line)));
  }
  return 0;
}

// The node a task is asked about, taken from its UPID: the UPID's second
// field when that is a valid node name, the local node otherwise. Whatever
// the UPID holds, the node that lands in the status path is a node name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/tasks.h"
#include "fuzzsupport.h"
#include "os/session.h"
#include "text/patterns.h"

namespace {

std::string secondField(std::string_view upid) {
  const std::size_t first = upid.find(':');
  if (first == std::string_view::npos) return {};
  const std::size_t second = upid.find(':', first + 1);
  return std::string(upid.substr(
      first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarnfold::compilePatterns();
  tarnfold::nodeName = "localnode";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string upid(fuzz::asText(data, size));
  const std::string node = tarnfold::upidNode(upid);
  FUZZ_CHECK(tarnfold::patterns().NodeName.matches(node));
  const std::string field = secondField(upid);
  if (tarnfold::patterns().NodeName.matches(field))
    FUZZ_CHECK(node == field);
  else
    FUZZ_CHECK(node == tarnfold::nodeName);
  return 0;
}

// Finding the request's task in a node's task list: a UPID found is one the
// list holds (as nlohmann reads it) as an entry's "upid", the UPID pattern
// takes it whole, and its fields name the request's task type and guest,
// the console's user and a start no earlier than shortly before the request
// was sent. The first input byte sets when that was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "api/taskrequest.h"
#include "fuzzsupport.h"
#include "text/patterns.h"

namespace {

std::vector<std::string> fields(const std::string& upid) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = upid.find(':', start);
    out.push_back(upid.substr(start, end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarnfold::compilePatterns();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::time_t sentAt = static_cast<std::time_t>(data[0]) << 24;
  const std::string_view list = fuzz::asText(data + 1, size - 1);
  const tarnfold::taskTarget target{"pve1", "qmstart", "100"};
  const std::string upid = tarnfold::runningTaskIn(list, target, sentAt);
  if (upid.empty()) return 0;

  FUZZ_CHECK(tarnfold::patterns().UPID.matches(upid));
  const std::vector<std::string> f = fields(upid);
  FUZZ_CHECK(f.size() >= 8);
  FUZZ_CHECK(f[5] == target.Type && f[6] == target.VMID && f[7] == "root@pam");
  const long long started = std::strtoll(f[4].c_str(), nullptr, 16);
  FUZZ_CHECK(started + 30 >= static_cast<long long>(sentAt));

  const fuzz::reading r = fuzz::readWithNlohmann(list);
  FUZZ_CHECK(r.valid() && r.Root.Kind == fuzz::node::kind::array);
  bool listed = false;
  for (const auto& item : r.Root.Items) {
    if (item->Kind != fuzz::node::kind::object) continue;
    const fuzz::node* value = item->last("upid");
    if (value != nullptr && value->Kind == fuzz::node::kind::text && value->Text == upid)
      listed = true;
  }
  FUZZ_CHECK(listed);
  return 0;
}

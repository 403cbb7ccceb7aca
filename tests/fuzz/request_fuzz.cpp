// Reading what a task request printed (its output lines, then the quoted
// UPID last; or one JSON string holding all of it when the request ran on
// another node): a UPID found is always one the UPID pattern takes whole,
// and the task type read from it holds nothing that can split a path or an
// argument. Whatever else the request printed comes back as output lines or
// as the answer, and a plain answer without a UPID is cleaned as every
// request's answer is. Read as the end of a longer output, the bytes left
// out are counted and never more than there were.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/pvesh.h"
#include "api/taskrequest.h"
#include "fuzzsupport.h"
#include "text/patterns.h"
#include "text/textfmt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarnfold::compilePatterns();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view out = fuzz::asText(data, size);
  const tarnfold::requestAnswer answer = tarnfold::readRequestAnswer(out);
  if (!answer.UPID.empty()) {
    FUZZ_CHECK(tarnfold::patterns().UPID.matches(answer.UPID));
    const std::string type = tarnfold::upidType(answer.UPID);
    FUZZ_CHECK(type.find_first_of("/: \n") == std::string::npos);
  } else if (!tarnfold::trimSpace(out).starts_with('"') &&
             out.find('\n') == std::string_view::npos) {
    // An answer that is one JSON string (after blanks) is decoded instead.
    FUZZ_CHECK(answer.Answer == tarnfold::cleanAnswer(out));
  }
  for (const std::string& line : answer.Output) FUZZ_CHECK(line.find('\n') == std::string::npos);
  // Read as the end of a longer output: what is left out is counted, never
  // more than there was.
  const tarnfold::requestAnswer tail = tarnfold::readRequestAnswer(out, 100);
  if (!tail.UPID.empty()) FUZZ_CHECK(tarnfold::patterns().UPID.matches(tail.UPID));
  FUZZ_CHECK(tail.LeftOut >= 100 && tail.LeftOut <= 100 + out.size());
  (void)tarnfold::upidType(std::string(out));
  (void)tarnfold::isHARequest(std::string(out));
  return 0;
}

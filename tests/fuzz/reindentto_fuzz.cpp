// The view's streaming re-indenter: the pieces it hands out add up to
// exactly the text of the whole-document re-indenter, nothing is handed out
// for a document that is not one JSON value, and a writer that refuses a
// piece stops it there (the first input byte says which piece), with only
// the pieces before it written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzzsupport.h"
#include "text/jsonindent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t refuseAt = data[0];
  const std::string_view doc = fuzz::asText(data + 1, size - 1);
  const tarnfold::result<std::string> whole = tarnfold::reindentJSON(doc);

  std::string streamed;
  std::size_t pieces = 0;
  const tarnfold::reindentWritten all = tarnfold::reindentJSONTo(doc, [&](std::string_view piece) {
    ++pieces;
    streamed += piece;
    return true;
  });
  FUZZ_CHECK(!all.WriteFailed);
  if (!whole.ok()) {
    FUZZ_CHECK(all.Error && all.Error->Text == whole.error().Text);
    FUZZ_CHECK(streamed.empty());
    return 0;
  }
  FUZZ_CHECK(!all.Error);
  FUZZ_CHECK(streamed == *whole);

  std::string cut;
  std::size_t seen = 0;
  const tarnfold::reindentWritten refused =
      tarnfold::reindentJSONTo(doc, [&](std::string_view piece) {
        if (seen++ == refuseAt) return false;
        cut += piece;
        return true;
      });
  FUZZ_CHECK(!refused.Error);
  FUZZ_CHECK(refused.WriteFailed == (refuseAt < pieces));
  FUZZ_CHECK(whole->starts_with(cut));
  if (!refused.WriteFailed) FUZZ_CHECK(cut == *whole);
  return 0;
}

// The strict JSON reader against nlohmann::json::accept: it takes a document
// exactly when nlohmann does (a NUL byte, which nlohmann takes for the end of
// its input, makes a document invalid), except for nesting beyond its
// limit, which it refuses. Walking a document value by value agrees with
// skipping it whole, and an error's offset lies within the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzzsupport.h"
#include "text/jsonreader.h"

namespace {

using tarnfold::detail::jsonReader;
using kind = jsonReader::kind;

// Reads every value through the typed calls, as the decoders do.
bool walk(jsonReader& reader) {
  kind k;
  if (!reader.peek(k)) return false;
  switch (k) {
    case kind::object: {
      if (!reader.enterObject()) return false;
      std::string_view name;
      while (reader.nextMember(name))
        if (!walk(reader)) return false;
      return !reader.failed();
    }
    case kind::array:
      if (!reader.enterArray()) return false;
      while (reader.nextElement())
        if (!walk(reader)) return false;
      return !reader.failed();
    case kind::string: {
      std::string_view text;
      if (!reader.readString(text)) return false;
      FUZZ_CHECK(fuzz::validUTF8(text));
      return true;
    }
    case kind::number: {
      std::string_view literal;
      double value;
      return reader.readNumber(literal, &value);
    }
    case kind::boolean: {
      bool value;
      return reader.readBoolean(value);
    }
    case kind::null:
      return reader.readNull();
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc = fuzz::asText(data, size);
  const fuzz::reading r = fuzz::readWithNlohmann(doc);

  jsonReader skipper(doc);
  const bool skipped = skipper.skipValue() && skipper.finish();
  if (r.valid() && r.Depth <= jsonReader::maxDepth)
    FUZZ_CHECK(skipped);
  else if (!r.valid())
    FUZZ_CHECK(!skipped);
  else
    FUZZ_CHECK(!skipped && skipper.errorReason().find("nest") != std::string_view::npos);

  jsonReader walker(doc);
  const bool walked = walk(walker) && walker.finish();
  FUZZ_CHECK(walked == skipped);
  for (const jsonReader* reader : {&skipper, &walker}) {
    FUZZ_CHECK(reader->failed() == !skipped);
    if (reader->failed()) {
      FUZZ_CHECK(reader->errorOffset() <= doc.size());
      FUZZ_CHECK(!reader->errorReason().empty());
    }
  }
  if (!skipped) FUZZ_CHECK(walker.errorOffset() == skipper.errorOffset());
  return 0;
}

#include "outcome.h"

#include <optional>

namespace sim {

std::string renderOutput(const Outcome& o) {
  if (!o.isJson) return o.out;
  // A JSON answer may follow lines the request printed first (o.out).
  if (o.data.is_null()) return o.out;
  if (o.format == "json-pretty") return o.out + dumpPretty(o.data) + "\n";
  if (o.format == "text") {
    if (o.data.is_string()) return o.out + o.data.get<std::string>() + "\n";
    if (o.data.is_primitive()) return o.out + dumpCompact(o.data) + "\n";
    return o.out + dumpPretty(o.data) + "\n";
  }
  return o.out + dumpCompact(o.data) + "\n";
}

Outcome remoteAnswer(const std::string& remoteOut, const std::string& format) {
  Outcome o;
  o.isJson = true;
  o.format = format;
  std::optional<json> value = parseJson(remoteOut);
  o.data = value ? *value : json(remoteOut);
  return o;
}

}  // namespace sim

#include "outcome.h"

#include <optional>

namespace sim {

std::string renderOutput(const toolOutcome& o) {
  if (!o.IsJSON) return o.Out;
  // A JSON answer may follow lines the request printed first (o.out).
  if (o.Data.is_null()) return o.Out;
  if (o.Format == "json-pretty") return o.Out + dumpPretty(o.Data) + "\n";
  if (o.Format == "text") {
    // A string loses its JSON quotes in text format, so "ok" prints as ok.
    if (o.Data.is_string()) return o.Out + o.Data.get<std::string>() + "\n";
    if (o.Data.is_primitive()) return o.Out + dumpCompact(o.Data) + "\n";
    return o.Out + dumpPretty(o.Data) + "\n";
  }
  return o.Out + dumpCompact(o.Data) + "\n";
}

toolOutcome remoteAnswer(const std::string& remoteOut, const std::string& format) {
  // The local client reads the remote one line by line and keeps each line
  // without its line break, so the lines come back glued end to end; only
  // then is the whole looked at as JSON.
  std::string glued;
  glued.reserve(remoteOut.size());
  for (char ch : remoteOut)
    if (ch != '\n') glued += ch;
  toolOutcome o;
  o.IsJSON = true;
  o.Format = format;
  std::optional<json> value = parseJson(glued);
  o.Data = value ? *value : json(glued);
  return o;
}

}  // namespace sim

/*
 * Joins the lines printed ahead of an answer with the answer itself, rendered in the chosen
 * format, and rebuilds an outcome from the text another node printed.
 */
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
  toolOutcome o;
  o.IsJSON = true;
  o.Format = format;
  std::optional<json> value = parseJson(remoteOut);
  o.Data = value ? *value : json(remoteOut);
  return o;
}

}  // namespace sim

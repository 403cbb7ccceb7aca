#include "outcome.h"

namespace sim {

std::string renderOutput(const Outcome& o) {
  if (!o.isJson) return o.out;
  if (o.data.is_null()) return "";
  if (o.format == "json-pretty") return dumpPretty(o.data) + "\n";
  if (o.format == "text") {
    if (o.data.is_string()) return o.data.get<std::string>() + "\n";
    if (o.data.is_primitive()) return dumpCompact(o.data) + "\n";
    return dumpPretty(o.data) + "\n";
  }
  return dumpCompact(o.data) + "\n";
}

}  // namespace sim

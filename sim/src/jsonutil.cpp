/*
 * Wraps nlohmann's parsing, dumping and lookup so that bad text, a missing key or an unexpected
 * kind of value ends in a plain result the caller can test.
 */
#include "jsonutil.h"

namespace sim {

// The text "null" parses to a JSON null inside the optional; empty text or trailing garbage gives
// nullopt.
std::optional<json> parseJson(std::string_view text) {
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string dumpCompact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dumpPretty(const json& value) {
  return value.dump(4, ' ', false, json::error_handler_t::replace);
}

std::string getString(const json& object, const char* key, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

int64_t getInt(const json& object, const char* key, int64_t fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return fallback;
  // Integers are read directly, because a detour through double would lose digits above 2^53.
  // Fractions are cut towards zero: 2.9 gives 2.
  return it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
}

double getNumber(const json& object, const char* key, double fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

bool getBool(const json& object, const char* key, bool fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (it->is_boolean()) return it->get<bool>();
  // Flags written as 0 or 1 count as booleans; a string "1" gives the fallback.
  if (it->is_number()) return it->get<double>() != 0;
  return fallback;
}

}  // namespace sim

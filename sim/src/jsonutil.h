// JSON helpers that never throw: parsing reports failure as an empty optional,
// dumping replaces invalid UTF-8, and the getters fall back to a default when
// a key is missing or holds another kind of value.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

using json = nlohmann::json;

std::optional<json> parseJson(std::string_view text);

// One line, object keys in sorted order (nlohmann keeps objects sorted).
std::string dumpCompact(const json& value);
std::string dumpPretty(const json& value);

std::string getString(const json& object, const char* key, const std::string& fallback = "");
int64_t getInt(const json& object, const char* key, int64_t fallback = 0);
double getNumber(const json& object, const char* key, double fallback = 0);
bool getBool(const json& object, const char* key, bool fallback = false);

}  // namespace sim

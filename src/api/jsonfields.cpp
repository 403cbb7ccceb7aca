#include "api/jsonfields.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "text/textfmt.h"

namespace tarnfold {

const jsonValue* memberOf(const jsonMap& map, std::string_view key) {
  const auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : &it->second;
}

const jsonValue* memberOf(const jsonValue& object, std::string_view key) {
  if (object.Kind != jsonValue::kind::object) return nullptr;
  for (const auto& [name, value] : object.Members)
    if (name == key) return &value;
  return nullptr;
}

std::optional<double> numberOf(const jsonValue* value) {
  if (!value) return std::nullopt;
  if (value->Kind == jsonValue::kind::number) return value->Number;
  if (value->Kind != jsonValue::kind::text || value->Text.empty()) return std::nullopt;
  const char* start = value->Text.c_str();
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(start, &end);
  if (errno != 0 || end != start + value->Text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::string> textOf(const jsonValue* value) {
  if (!value) return std::nullopt;
  if (value->Kind == jsonValue::kind::text) return value->Text;
  if (value->Kind == jsonValue::kind::number) return formatNumber(value->Number);
  return std::nullopt;
}

}  // namespace tarnfold

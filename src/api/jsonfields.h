// Looking up figures and words in a decoded API answer whose keys vary by
// kind and version: an absent key, null, or a value of another kind is
// simply not there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/json.h"

namespace tarnfold {

const jsonValue* memberOf(const jsonMap& map, std::string_view key);
const jsonValue* memberOf(const jsonValue& object, std::string_view key);
// A number, or a text that holds one in full ("0.12", as some figures are sent).
std::optional<double> numberOf(const jsonValue* value);
// A text; a number reads in its natural text form.
std::optional<std::string> textOf(const jsonValue* value);

}  // namespace tarnfold

// The guests that no backup job takes in, with the choice to back one up at
// once through the backup flow.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/json.h"

namespace tarnfold {

// One entry of /cluster/backup-info/not-backed-up.
struct uncoveredGuest {
  std::string VMID;  // the JSON number's text
  std::string Name;
  std::string Type;
};

template <>
inline constexpr auto jsonKeys<uncoveredGuest> =
    std::array{numberTextKey("vmid", &uncoveredGuest::VMID),
               textKey("name", &uncoveredGuest::Name), textKey("type", &uncoveredGuest::Type)};

// The menu items (tag: the ID, label: kind and name, escaped), by ID; entries
// whose ID is not a guest ID are left out.
std::vector<std::string> uncoveredItems(std::vector<uncoveredGuest> guests);

// `backUp` is the backup flow entered with the picked guest.
void coverageMenu(const std::function<void(int64_t)>& backUp);

}  // namespace tarnfold

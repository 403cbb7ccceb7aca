// The backup-capable storages of one node and the menu that picks one of
// them. Shared by the backup flow (where the archive goes) and the restore
// flow (where the archive comes from); and the storages a restored container
// may go to.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "api/json.h"

namespace tarnfold {

// One entry of /nodes/NODE/storage. Avail is 0 when the API leaves it out,
// which it does for a storage that is not active.
struct storageEntry {
  std::string Storage;
  std::string Type;
  double Avail = 0;
};

template <>
inline constexpr auto jsonKeys<storageEntry> =
    std::array{textKey("storage", &storageEntry::Storage), textKey("type", &storageEntry::Type),
               numberKey("avail", &storageEntry::Avail)};

// A menu of the enabled backup storages of `node` whose identifiers match
// the storage name pattern, in the API's order; the chosen storage's identifier. Nothing
// when cancelled or when a message box has already said why nothing can be
// chosen.
std::optional<std::string> pickBackupStorage(const std::string& node);

// The same menu, titled "Target storage", of the enabled storages of `node`
// that hold container volumes (content "rootdir"): where a restored
// container's root disk and mount points go. Without one the platform puts
// them on `local`, which a stock install does not allow.
std::optional<std::string> pickContainerStorage(const std::string& node);

// The same menu of the enabled storages of `node` that hold VM disks
// (content "images"), after a first entry that leaves the disks where the
// backup says they were: an empty text for that entry.
std::optional<std::string> pickVMStorage(const std::string& node);

}  // namespace tarnfold

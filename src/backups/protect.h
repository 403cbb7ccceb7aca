// Protecting or unprotecting one backup, and editing its notes, from a
// backup picked in a storage's list.
#pragma once

#include <string>

#include "backups/lastbackup.h"

namespace tarnfold {

// The menu label of a backup: volume, time, size, notes and the protected
// mark, escaped.
std::string backupLabel(const backupVolume& v);

// "/nodes/NODE/storage/STORAGE/content/VOLID", or empty when the volume
// identifier is not one of that storage that is safe to put in a path.
std::string volumePath(const backupStore& store, const std::string& volid);

void protectMenu();

}  // namespace tarnfold

// The backups menu: backup jobs, which guests no job covers, each guest's
// last backup, and protecting a backup.
#pragma once

#include <cstdint>
#include <functional>

namespace tarnfold {

// `backUpGuest` is the backup flow entered with its guest chosen.
void backupsMenu(const std::function<void(int64_t)>& backUpGuest);

}  // namespace tarnfold

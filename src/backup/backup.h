// Backs up one guest with vzdump to a chosen backup storage and follows the
// backup task live.
#pragma once

namespace tarnfold {

void backupMenu();

}  // namespace tarnfold

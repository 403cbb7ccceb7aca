// Restores a listed or typed backup archive to a new or an existing guest ID
// on a chosen node and storage, and follows the restore task live.
#pragma once

namespace tarnfold {

void restoreMenu();

}  // namespace tarnfold

// The backup flow entered with its guest already chosen (from a list of
// guests that need a backup): the same dialogs from the storage on.
#pragma once

#include <cstdint>

namespace tarnfold {

void backupGuest(int64_t id);

}  // namespace tarnfold

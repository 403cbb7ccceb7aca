// Moves one guest to another online node of the cluster: the operator picks
// the target, confirms (always opening on No), and the migration task is
// followed live on the terminal. A running VM moves live; a running container
// is restarted on the target.
#pragma once

#include "inventory/guest.h"

namespace tarnfold {

void migrateGuest(const guest& g);

}  // namespace tarnfold

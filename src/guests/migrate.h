// Moves one guest to another online node of the cluster: the operator picks
// the target, confirms (always opening on No), and the migration task is
// followed live on the terminal. A running VM moves live; a running container
// is restarted on the target. For a VM the platform's preconditions come
// first: they decide the targets offered, whether its local disks are sent
// along, and refuse a VM tied to its node by host devices before anything is
// asked.
#pragma once

#include "inventory/guest.h"

namespace tarnfold {

void migrateGuest(const guest& g);

}  // namespace tarnfold

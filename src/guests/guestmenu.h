// The working screen for one guest kind across the whole cluster: list every
// guest of the kind, or pick an action and then a guest, and carry it out on
// whichever node the guest runs.
#pragma once

#include <string>

#include "inventory/guest.h"

namespace tarnfold {

void guestMenu(const guestKind& k);

}  // namespace tarnfold

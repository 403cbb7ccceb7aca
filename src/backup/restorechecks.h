// What a restore over an existing guest needs of that guest before it is
// confirmed: its node online, no lock, and the guest stopped. Each problem is
// said in a message box before anything is sent; a running guest may be
// stopped here, after a question that opens on No.
#pragma once

#include "inventory/guest.h"

namespace tarnfold {

// True when the restore may go on over `g`.
bool readyToBeRestoredOver(const guest& g);

}  // namespace tarnfold

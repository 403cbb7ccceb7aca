#include "backup/backupguest.h"

#include "backup/backup.h"
#include "inventory/pickers.h"

namespace tarnfold {

void backupGuest(int64_t id) {
  // The guest is read afresh, so its node is where it lives now.
  guestPreselection chosen(id);
  backupMenu();
}

}  // namespace tarnfold

#include "backup/backup.h"

namespace tarnfold {

// Not built yet: the main menu shows itself again.
void backupMenu() {}

}  // namespace tarnfold

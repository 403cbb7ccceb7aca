#include "backup/restore.h"

namespace tarnfold {

// Not built yet: the main menu shows itself again.
void restoreMenu() {}

}  // namespace tarnfold

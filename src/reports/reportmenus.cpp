#include "reports/reportmenus.h"

namespace tarnfold {

// Not built yet: the main menu shows itself again.
void clusterMenu() {}
void storageMenu() {}
void systemMenu() {}
void resourcesMenu() {}

}  // namespace tarnfold

#include "pools/poolsmenu.h"

namespace tarnfold {

// Not built yet: the main menu shows itself again.
void poolsMenu() {}

}  // namespace tarnfold

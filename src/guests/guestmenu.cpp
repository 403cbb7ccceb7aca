#include "guests/guestmenu.h"

namespace tarnfold {

// Not built yet: the main menu shows itself again.
void guestMenu(const guestKind&) {}

}  // namespace tarnfold

// The task view: a menu of the cluster's tasks, running and recent, and of
// one guest's tasks on its node. A running task picked there is followed
// live or stopped; an ended one shows its whole log and how it ended.
#pragma once

#include "inventory/guest.h"

namespace tarnfold {

// The main menu's task view, until the operator leaves its menu.
void tasksMenu();

// The last tasks of `g` on its node, picked and opened as in the task view.
void guestTaskHistory(const guest& g);

}  // namespace tarnfold

// The program's top level: a fixed menu of sub-menus, flows and four command
// reports, shown again after each until "quit" or a cancel.
#pragma once

namespace tarnfold {

void mainMenu();

}  // namespace tarnfold

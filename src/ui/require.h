// The check that a menu entry's command is installed before it is used.
#pragma once

#include <string>

namespace tarnfold {

// True when `name` is an executable on PATH; otherwise shows the
// "Command unavailable" message and returns false.
bool requireCommand(const std::string& name);

}  // namespace tarnfold

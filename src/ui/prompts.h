// The two input dialogs that ask for an identifier and accept it only when
// its pattern matches it whole; a refused value is explained in a message box.
#pragma once

#include <optional>
#include <string>

namespace tarnfold {

// The accepted value; nothing when cancelled or refused.
std::optional<std::string> askID(const std::string& prompt);
std::optional<std::string> askSnapshotName();

}  // namespace tarnfold

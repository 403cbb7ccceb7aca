// The input dialogs that ask for an identifier and accept it only when its
// pattern matches it whole, or only when it is the one expected; a refused
// value is explained in a message box.
#pragma once

#include <optional>
#include <string>

namespace tarnfold {

// The accepted value; nothing when cancelled or refused.
std::optional<std::string> askID(const std::string& prompt);
std::optional<std::string> askSnapshotName();

// The second confirmation of a change nothing can undo (a forced restore
// over a guest, a rollback): the operator types the guest's ID into an input
// box titled "Confirm". True only for exactly `id`; anything else, a cancel
// included, is said to have done nothing.
bool confirmByTypingID(const std::string& id);

}  // namespace tarnfold

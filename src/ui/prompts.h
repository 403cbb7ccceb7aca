// The input dialogs that ask for an identifier and accept it only when its
// pattern matches it whole, or only when it is the one expected; a refused
// value is explained in a message box and asked for again, with what was
// typed kept in the field, until it passes or the operator cancels.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tarnfold {

// Why `typed` is refused (the text of the message box); empty when it is
// accepted.
using valueCheck = std::function<std::string(const std::string& typed)>;

// Asks in an input box titled `title` until `check` accepts the typed value;
// a refusal is shown in a box titled `refusedTitle`. The field starts with
// `initial`. Nothing when cancelled.
std::optional<std::string> askUntilAccepted(const std::string& title, const std::string& prompt,
                                            const std::string& initial,
                                            const std::string& refusedTitle,
                                            const valueCheck& check);

// The accepted value; nothing when cancelled.
std::optional<std::string> askID(const std::string& prompt, const std::string& initial = {});
std::optional<std::string> askSnapshotName();

// The second confirmation of a change nothing can undo (a forced restore
// over a guest, a rollback): the operator types the guest's ID into an input
// box titled "Confirm". True only for exactly `id`; anything else, a cancel
// included, is said to have done nothing.
bool confirmByTypingID(const std::string& id);

}  // namespace tarnfold

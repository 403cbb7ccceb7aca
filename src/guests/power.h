// Starts, gracefully shuts down, reboots or forcibly stops one guest through
// the guest status API, after a confirmation whose default button follows how
// disruptive the action is; the task is waited for and its log shown.
#pragma once

#include <string>

#include "inventory/guest.h"

namespace tarnfold {

// `action` is one of "start", "shutdown", "reboot", "stop"; any other word
// does nothing.
void runGuestAction(const guest& g, const std::string& action);

// The same action once the operator has already agreed to it in a question
// of the caller's own: sent and shown without a confirmation of its own.
void runConfirmedGuestAction(const guest& g, const std::string& action);

}  // namespace tarnfold

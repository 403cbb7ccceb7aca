// A guest's current status as an admin reads it: one "key: value" line per
// figure, with units, instead of the API's raw numbers.
#pragma once

#include <string>

#include "api/json.h"
#include "inventory/guest.h"

namespace tarnfold {

// The lines for the answer of /status/current of guest `g` (which gives the
// node and the kind the answer does not carry).
std::string guestStatusText(const jsonMap& status, const guest& g);

// Reads the guest's status and shows it in the text viewer titled `title`;
// a failed read shows its error there.
void showGuestStatus(const guest& g, const std::string& title);

}  // namespace tarnfold

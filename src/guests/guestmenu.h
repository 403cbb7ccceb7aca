// The working screen for one guest kind across the whole cluster: list every
// guest of the kind, or pick an action and then a guest, and carry it out on
// whichever node the guest runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "inventory/guest.h"

namespace tarnfold {

// An action on one picked guest that a flow beside this one provides; the
// shell, which composes the menus, hands it in.
struct guestMenuAction {
  std::string Tag;
  std::string Label;
  std::function<void(const guest&)> Run;
};

// The guest menu with `more` after its own actions, before "Back".
void guestMenu(const guestKind& k, const std::vector<guestMenuAction>& more);

}  // namespace tarnfold

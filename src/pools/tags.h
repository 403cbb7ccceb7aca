// Bulk actions over the guests that carry one tag, for teams that group
// guests by tag rather than by pool: the tag is picked among those in use,
// then the pool's bulk actions run over its guests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "inventory/guest.h"

namespace tarnfold {

// Every tag in use with the number of guests that carry it, in byte order.
std::vector<std::pair<std::string, int>> tagsInUse(const std::vector<guest>& gs);

// The guests of `gs` that carry exactly `tag`, in the order of `gs`.
std::vector<guest> guestsWithTag(const std::vector<guest>& gs, const std::string& tag);

// The pools menu's "Act on all guests with a tag": tag, action,
// confirmation and bulk run.
void tagAction();

}  // namespace tarnfold

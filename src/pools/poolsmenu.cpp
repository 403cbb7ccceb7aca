#include "pools/poolsmenu.h"

#include <string>
#include <vector>

#include "inventory/quorumguard.h"
#include "pools/bulk.h"
#include "pools/pools.h"
#include "pools/tags.h"
#include "ui/menutable.h"

namespace tarnfold {

void poolsMenu() {
  std::vector<menuRow> rows = {{"list", "List pools and members", showPools}};
  for (bulkAction action : bulkActions) {
    const bulkActionText text = actionText(action);
    // A shutdown or a stop goes on without quorum, and a backup is left to
    // the platform to judge, as a single guest's is; the other changes are
    // refused.
    const bool withoutQuorum = action == bulkAction::shutdown || action == bulkAction::stop ||
                               action == bulkAction::backup;
    rows.push_back({std::string(text.Word), std::string(text.Label), [action, withoutQuorum] {
                      if (!withoutQuorum && refusedWithoutQuorum()) return;
                      poolAction(action);
                    }});
  }
  rows.push_back({"tag", "Act on all guests with a tag", tagAction});
  std::vector<std::string> changes = {"tag"};
  for (bulkAction action : bulkActions) changes.push_back(std::string(actionText(action).Word));
  runMenu("Resource Pools",
          "Choose an action (applies across all nodes):", withoutChanges(std::move(rows), changes));
}

}  // namespace tarnfold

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
    // A shutdown goes on without quorum; a start or a snapshot is refused.
    rows.push_back({std::string(text.Word), std::string(text.Label), [action] {
                      if (action != bulkAction::shutdown && refusedWithoutQuorum()) return;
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

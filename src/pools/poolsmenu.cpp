#include "pools/poolsmenu.h"

#include <string>
#include <vector>

#include "host/dialogs.h"
#include "pools/bulk.h"
#include "pools/pools.h"

namespace tarnfold {

void poolsMenu() {
  const std::vector<std::string> items = {
      "list",     "List pools and members",
      "start",    "Start all stopped guests in a pool",
      "shutdown", "Gracefully shut down all running guests in a pool",
      "snapshot", "Snapshot all guests in a pool",
      "back",     "Back",
  };
  for (;;) {
    const std::string choice =
        menu("Resource Pools", "Choose an action (applies across all nodes):", items);
    if (choice.empty() || choice == "back") return;
    if (choice == "list") {
      showPools();
    } else if (choice == "start" || choice == "shutdown" || choice == "snapshot") {
      // The tag is the action word.
      poolAction(choice);
    }
  }
}

}  // namespace tarnfold

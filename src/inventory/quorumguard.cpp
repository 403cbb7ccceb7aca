#include "inventory/quorumguard.h"

#include "api/quorum.h"
#include "ui/dialogs.h"

namespace tarnfold {

bool refusedWithoutQuorum() {
  if (!quorumLost()) return false;
  noteQuorumRefusal();
  // The first line is the platform's own answer to such a request.
  message("No quorum",
          "cluster not ready - no quorum?\n\nThe cluster has no quorum, so it refuses this "
          "change. Reads, reports and logs work, and a guest can still be stopped or shut "
          "down.");
  return true;
}

}  // namespace tarnfold

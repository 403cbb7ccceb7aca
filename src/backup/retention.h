// A backup the platform refused because the guest's backups on the target
// storage already fill its retention, found in the backup task's log, and
// the words the backup flow offers the operator then.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnfold {

struct retentionRefusal {
  std::string Reason;  // the platform's sentence, as the log has it
  long Limit = 0;      // the number of backups the retention keeps per guest
};

// The refusal in the log of a backup task, if it holds one. A job sent with
// "--remove 0" is refused this way when pruning would be needed.
std::optional<retentionRefusal> findRetentionRefusal(const std::vector<std::string>& log);

// The text of the destructive confirmation for a backup that prunes:
// `what` is the guest's short text.
std::string pruneConfirmation(const std::string& what, const std::string& storage,
                              const retentionRefusal& refusal);

}  // namespace tarnfold

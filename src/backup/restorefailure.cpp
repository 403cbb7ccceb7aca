/*
 * Finds out what a failed forced restore has left by asking the cluster again, then logs it and
 * tells the operator. The guest list is searched for the original's ID, and a VM found there has
 * its configuration read for the lock; the outcome selects both the log event and the text shown.
 * The guest handed in is the record from before the restore, since its node and kind may no longer
 * be readable afterwards.
 */
#include "backup/restorefailure.h"

#include <optional>
#include <vector>

#include "api/json.h"
#include "api/pvesh.h"
#include "api/tasks.h"
#include "os/actionevents.h"
#include "text/textfmt.h"
#include "ui/dialogs.h"

namespace tarnfold {

namespace {

// Reason is filled only with unknown and then holds the listing's error text.
struct leftOver {
  originalLeft Left = originalLeft::unknown;
  std::string Reason;
};

// The lock the stub's empty configuration holds; a configuration that
// cannot be read is not taken for a stub.
bool lockedForRestore(const guest& g) {
  // Only the exact text "restore" counts: a VM locked "backup", say, is still the original and
  // ends as unchanged.
  jsonMap config;
  if (pveshGet(config, g.path("/config"))) return false;
  auto it = config.find("lock");
  return it != config.end() && it->second.Kind == jsonValue::kind::text &&
         it->second.Text == "restore";
}

leftOver inspect(const guest& original) {
  result<std::vector<guest>> listed = listGuests("");
  if (!listed) return {originalLeft::unknown, listed.error().Text};
  for (const guest& g : *listed) {
    if (g.ID != original.ID) continue;
    // Only a VM can leave a stub in the list, so a container found under the ID counts as
    // untouched without its configuration being read.
    if (g.Type == "qemu" && lockedForRestore(g)) return {originalLeft::emptyStub, {}};
    return {originalLeft::unchanged, {}};
  }
  return {originalLeft::nothing, {}};
}

}  // namespace

bool restoreSucceeded(const std::string& exitStatus) { return taskSucceeded(exitStatus); }

std::string originalLeftText(const guest& original, originalLeft left, const std::string& reason) {
  const std::string kind = kindOf(original.Type).Label;
  switch (left) {
    case originalLeft::unchanged:
      return {};
    case originalLeft::nothing:
      return sprintfText(
          "The original guest %ld was removed before the restore failed; nothing of %s %ld is left "
          "on node %s. Its backups are kept: check the task log, then restore it again from one.",
          original.ID, kind, original.ID, original.Node);
    case originalLeft::emptyStub:
      return sprintfText(
          "The original guest %ld was removed before the restore failed; what is left on node %s "
          "is an empty VM %ld locked 'restore', whose old disks were freed. Check the task log, "
          "then unlock it and restore it again from a backup over ID %ld.",
          original.ID, original.Node, original.ID, original.ID);
    // Leaves the switch for the text below, the only one that uses the reason.
    case originalLeft::unknown:
      break;
  }
  return sprintfText(
      "The restore failed, and the cluster could not be asked whether the original guest %ld is "
      "still there:\n%s\n\nA forced restore removes the original before it reads the archive.",
      original.ID, reason);
}

void reportFailedForcedRestore(const guest& original) {
  const leftOver found = inspect(original);
  switch (found.Left) {
    // Returns before the log and the box, as the text for unchanged is empty.
    case originalLeft::unchanged:
      return;
    case originalLeft::nothing:
      logRestoreLeftNothing(original.ID, original.Node);
      break;
    case originalLeft::emptyStub:
      logRestoreLeftEmptyStub(original.ID, original.Node);
      break;
    case originalLeft::unknown:
      logRestoreLeftUnknown(original.ID, original.Node);
      break;
  }
  message("Restore failed", originalLeftText(original, found.Left, found.Reason));
}

}  // namespace tarnfold

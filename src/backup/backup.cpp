#include "backup/backup.h"

#include <string>
#include <vector>

#include "api/pvesh.h"
#include "api/tasks.h"
#include "backup/retention.h"
#include "backup/storages.h"
#include "inventory/pickers.h"
#include "os/readonly.h"
#include "taskviews/taskrunners.h"
#include "text/commandtext.h"
#include "text/textfmt.h"
#include "ui/dialogs.h"

namespace tarnfold {

namespace {

// Tag (the value sent to vzdump), label; in the order offered.
const std::vector<std::string>& modeItems() {
  static const std::vector<std::string> items = {
      "snapshot", "Snapshot - guest keeps running (recommended)",
      "suspend",  "Suspend - brief pause while copying",
      "stop",     "Stop - shut down, back up, restart",
  };
  return items;
}

const std::vector<std::string>& compressionItems() {
  // A flat list of tag and label pairs, so an entry is added as two strings. The tag "0" is a real
  // answer, sent as --compress 0; only an empty string counts as cancelled.
  static const std::vector<std::string> items = {
      "zstd", "zstd (fast, good ratio)", "gzip", "gzip",
      "lzo",  "lzo (fastest, larger)",   "0",    "None",
  };
  return items;
}

// After a refusal: keeping the older backups comes first, and is what
// Cancel means too.
const std::vector<std::string>& pruneItems() {
  static const std::vector<std::string> items = {
      "keep",
      "Keep the older backups (no backup now)",
      "prune",
      "Back up and prune older backups per the storage's retention",
  };
  return items;
}

}  // namespace

void backupMenu() {
  std::optional<guest> picked = pickGuest("", "Select the VM or container to back up:");
  if (!picked) return;
  const guest& g = *picked;

  // A local storage of another node would not hold this guest's backup: the
  // job runs on the guest's own node.
  std::optional<std::string> storage = pickBackupStorage(g.Node);
  if (!storage) return;

  std::string mode = menu("Backup mode", "Choose a backup mode:", modeItems());
  if (mode.empty()) return;
  std::string compression = menu("Compression", "Choose compression:", compressionItems());
  if (compression.empty()) return;

  const std::string shortText = g.shortText();
  const std::string path = "/nodes/" + g.Node + "/vzdump";
  const std::vector<std::string> params = {
      "--vmid", std::to_string(g.ID), "--storage", *storage, "--mode",
      mode,     "--compress",         compression};
  std::vector<std::string> keeping = params;
  keeping.insert(keeping.end(), {"--remove", "0"});
  if (!confirmAction(sprintfText("Back up %s?\n\nStorage: %s\nMode: %s\nCompression: %s", shortText,
                                 *storage, mode, compression) +
                         runsNote(requestText("create", path, keeping)),
                     false))
    return;

  // The API prunes older backups by the storage's retention unless told
  // not to, and a manual backup must not delete backups the operator meant
  // to keep: pruning is only ever the operator's second, explicit choice.
  const std::string title = "Backup " + shortText;
  followedTask done = runAndFollow(title, "create", path, keeping);
  if (done.ExitStatus.empty() || done.ExitStatus == "OK") return;

  // A refused job is short: its reason is in the first page of its log.
  std::optional<retentionRefusal> refusal = findRetentionRefusal(taskLog(done.UPID, 0));
  if (!refusal) return;
  // Pruning deletes backups: a console that makes no changes offers only
  // to keep them.
  std::vector<std::string> items = pruneItems();
  if (readOnlyMode()) items.resize(2);
  std::string choice =
      menu("Backup refused",
           refusal->Reason + "\n\nNo backup was made and no older backup was deleted.", items);
  if (choice != "prune") return;
  std::vector<std::string> pruning = params;
  pruning.insert(pruning.end(), {"--remove", "1"});
  if (!confirmAction(pruneConfirmation(shortText, *storage, *refusal) +
                         runsNote(requestText("create", path, pruning)),
                     true))
    return;
  runAndFollow(title, "create", path, pruning);
}

}  // namespace tarnfold

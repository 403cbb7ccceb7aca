#include "backup/backup.h"

#include <string>
#include <vector>

#include "api/pvesh.h"
#include "backup/storages.h"
#include "inventory/pickers.h"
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
  static const std::vector<std::string> items = {
      "zstd", "zstd (fast, good ratio)", "gzip", "gzip",
      "lzo",  "lzo (fastest, larger)",   "0",    "None",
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
  if (!confirmAction(sprintfText("Back up %s?\n\nStorage: %s\nMode: %s\nCompression: %s", shortText,
                                 *storage, mode, compression) +
                         runsNote(requestText("create", path, params)),
                     false))
    return;

  startTask("Backup " + shortText, "create", path, params);
}

}  // namespace tarnfold

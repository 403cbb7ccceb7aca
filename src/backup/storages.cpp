/*
 * Turns a node's storage listing into a menu and returns the chosen identifier. A failed read and
 * a list with nothing to offer each show their own message box, while a cancelled menu returns
 * nothing silently.
 */
#include "backup/storages.h"

#include <vector>

#include "api/pvesh.h"
#include "inventory/listings.h"
#include "text/patterns.h"
#include "text/textfmt.h"
#include "ui/dialogs.h"

namespace tarnfold {

std::optional<std::string> pickBackupStorage(const std::string& node) {
  std::vector<storageEntry> entries;
  failure err =
      pveshGet(entries, "/nodes/" + node + "/storage", {"--content", "backup", "--enabled", "1"});
  // Checked only after a successful read, so a read failure keeps its own text.
  if (!err) err = refuseNUL(entries, "storage");
  if (err) {
    message("Storage error", "Could not list backup storage on " + node + ":\n" + err->Text);
    return std::nullopt;
  }

  // The identifier becomes a request parameter and a menu tag; one the
  // pattern refuses is left out rather than passed on.
  std::vector<std::string> items;
  for (const storageEntry& s : entries) {
    if (!patterns().storageName.matches(s.Storage)) continue;
    items.push_back(s.Storage);
    std::string scratch;
    // An absent Avail stays 0, so that storage is still offered, as "0.0 GiB free".
    items.push_back(sprintfText("%s, %.1f GiB free", std::string(cellText(s.Type, scratch)),
                                s.Avail / bytesPerGiB));
  }
  // Also reached when the pattern refused every listed name.
  if (items.empty()) {
    message("No backup storage",
            "No enabled storage with content type 'backup' on node " + node + ".");
    return std::nullopt;
  }

  std::string answer = menu("Backup storage (" + node + ")", "Select a storage:", items);
  if (answer.empty()) return std::nullopt;
  return answer;
}

}  // namespace tarnfold

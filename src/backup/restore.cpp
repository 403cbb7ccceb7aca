#include "backup/restore.h"

#include <string>
#include <vector>

#include "api/pvesh.h"
#include "taskviews/taskrunners.h"
#include "backup/archives.h"
#include "backup/storages.h"
#include "ui/dialogs.h"
#include "ui/require.h"
#include "text/patterns.h"
#include "ui/prompts.h"
#include "inventory/guest.h"
#include "inventory/pickers.h"

namespace tarnfold {

namespace {

const std::vector<std::string>& archiveTypeItems() {
  static const std::vector<std::string> items = {"qemu", "QEMU VM", "lxc", "Container (LXC)"};
  return items;
}

}  // namespace

void restoreMenu() {
  if (!requireCommand("pvesh")) return;

  // The suggestion is only a hint: the box starts empty, so nothing is
  // restored to an ID the operator did not type. An answer that is no guest
  // ID (an error page, a value of another kind) suggests nothing.
  std::string suggested = nextID();
  if (!patterns().numeric.matches(suggested)) suggested.clear();
  const std::string prompt =
      suggested.empty() ? "Enter the target VMID / container ID:"
                        : "Enter the target VMID / container ID (next free ID: " + suggested + "):";
  typedValue id = askID(prompt);
  if (!id.OK) return;

  // An unreadable inventory counts as a free ID. The request then goes out
  // without --force, so the platform refuses it rather than overwrite a guest
  // the program could not see.
  guestLookup existing = findGuest(id.Value);
  std::string node;
  if (existing.Found) {
    if (!confirmAction("ID " + id.Value + " already exists:\n  " + existing.Guest.shortText() +
                           "\n\nRestoring will DESTROY and overwrite it. Continue?",
                       true))
      return;
    node = existing.Guest.Node;
  } else {
    pickedNode picked = pickNode("Restore on which node?", "", true);
    if (!picked.OK) return;
    node = picked.Node;
  }

  pickedStorage storage = pickBackupStorage(node);
  if (!storage.OK) return;
  pickedArchive archive = pickBackup(node, storage.Storage);
  if (!archive.OK) return;

  std::string type = detectArchiveType(archive.Reference);
  if (type.empty()) {
    type =
        menu("Archive type", "Could not detect the archive type. What is it?", archiveTypeItems());
    if (type.empty()) return;
  }

  if (existing.Found && existing.Guest.Type != type) {
    message("Type mismatch", "The existing guest is a " + kindOf(existing.Guest.Type).label +
                                 " but the archive is a " + kindOf(type).label +
                                 ". Choose a different ID.");
    return;
  }

  dialogAnswer target =
      inputValue("Target storage", "Storage for the restored disks (leave blank for the default):");
  if (!target.OK) return;
  if (!target.Text.empty() && !patterns().storageName.matches(target.Text)) {
    message("Invalid storage",
            "Storage names may only contain letters, digits, _, . and -, and must start with a "
            "letter or digit.");
    return;
  }

  if (!confirmAction(
          "Restore '" + archive.Reference + "' as ID " + id.Value + " on node " + node + "?", true))
    return;

  std::vector<std::string> params = {"--vmid", id.Value};
  if (type == "qemu")
    params.insert(params.end(), {"--archive", archive.Reference});
  else
    params.insert(params.end(), {"--ostemplate", archive.Reference, "--restore", "1"});
  if (!target.Text.empty()) params.insert(params.end(), {"--storage", target.Text});
  if (existing.Found) params.insert(params.end(), {"--force", "1"});

  startTask("Restore ID " + id.Value, "create", "/nodes/" + node + "/" + type, params);
}

}  // namespace tarnfold

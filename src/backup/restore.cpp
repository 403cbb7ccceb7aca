#include "backup/restore.h"

#include <string>
#include <vector>

#include "api/pvesh.h"
#include "backup/archives.h"
#include "backup/restorechecks.h"
#include "backup/restorefailure.h"
#include "backup/storages.h"
#include "inventory/guest.h"
#include "inventory/pickers.h"
#include "inventory/quorumguard.h"
#include "taskviews/taskrunners.h"
#include "text/commandtext.h"
#include "text/patterns.h"
#include "ui/dialogs.h"
#include "ui/prompts.h"
#include "ui/require.h"

namespace tarnfold {

namespace {

const std::vector<std::string>& archiveTypeItems() {
  static const std::vector<std::string> items = {"qemu", "QEMU VM", "lxc", "Container (LXC)"};
  return items;
}

}  // namespace

void restoreMenu() {
  if (!requireCommand("pvesh")) return;
  if (refusedWithoutQuorum()) return;

  // The field starts with the next free ID, which an existing guest's ID
  // replaces for a restore over it; either way the ID is confirmed before
  // anything is sent. An answer that is no guest ID (an error page, a value
  // of another kind) suggests nothing.
  std::string suggested = nextID().value_or(std::string());
  if (!patterns().GuestID.matches(suggested)) suggested.clear();
  const std::string prompt =
      suggested.empty() ? "Enter the target VMID / container ID:"
                        : "Enter the target VMID / container ID (next free ID: " + suggested + "):";
  std::optional<std::string> typedID = askID(prompt, suggested);
  if (!typedID) return;
  const std::string& id = *typedID;

  // An unreadable inventory counts as a free ID. The request then goes out
  // without --force, so the platform refuses it rather than overwrite a guest
  // the program could not see.
  const std::optional<guest> existing = findGuest(id);
  std::string node;
  if (existing) {
    if (!confirmAction("ID " + id + " already exists:\n  " + existing->shortText() +
                           "\n\nRestoring will DESTROY and overwrite it. Continue?",
                       true))
      return;
    if (!readyToBeRestoredOver(*existing)) return;
    node = existing->Node;
  } else {
    std::optional<std::string> picked = pickNode("Restore on which node?", "", true);
    if (!picked) return;
    node = *picked;
  }

  std::optional<std::string> storage = pickBackupStorage(node);
  if (!storage) return;
  std::optional<std::string> picked =
      pickBackup(node, *storage, existing ? std::to_string(existing->ID) : std::string());
  if (!picked) return;
  const std::string& archive = *picked;

  std::string type = detectArchiveType(archive);
  if (type.empty()) {
    type =
        menu("Archive type", "Could not detect the archive type. What is it?", archiveTypeItems());
    if (type.empty()) return;
  }

  if (existing && existing->Type != type) {
    message("Type mismatch", "The existing guest is a " + kindOf(existing->Type).Label +
                                 " but the archive is a " + kindOf(type).Label +
                                 ". Choose a different ID.");
    return;
  }

  // A container restored without a storage would be put on `local`, which
  // a stock install refuses for container volumes: one is always chosen. A
  // VM's disks without one go back to the storages the backup names.
  std::string target;
  if (type == "lxc") {
    std::optional<std::string> chosen = pickContainerStorage(node);
    if (!chosen) return;
    target = *chosen;
  } else {
    std::optional<std::string> chosen = pickVMStorage(node);
    if (!chosen) return;
    target = *chosen;
  }

  std::vector<std::string> params = {"--vmid", id};
  if (type == "qemu")
    params.insert(params.end(), {"--archive", archive});
  else
    params.insert(params.end(), {"--ostemplate", archive, "--restore", "1"});
  if (!target.empty()) params.insert(params.end(), {"--storage", target});
  if (existing) params.insert(params.end(), {"--force", "1"});
  const std::string path = "/nodes/" + node + "/" + type;

  std::string question = "Restore '" + archive + "' as ID " + id + " on node " + node + "?";
  // Over an existing guest, another guest's backup replaces it with a
  // different system.
  const std::string of = archiveGuestID(archive);
  if (existing && !of.empty() && of != id)
    question += "\n\nThis archive is a backup of guest " + of + ", not of " + id + ".";
  if (!confirmAction(question + runsNote(requestText("create", path, params)), true)) return;
  // The guest that is there now is destroyed for good.
  if (existing && !confirmByTypingID(id)) return;

  followedTask done = runAndFollow("Restore ID " + id, "create", path, params);
  // A forced restore that fails after it began has already removed the
  // guest it was to replace; the operator must not be left to think it is
  // still there.
  if (existing && !done.ExitStatus.empty() && !restoreSucceeded(done.ExitStatus))
    reportFailedForcedRestore(*existing);
}

}  // namespace tarnfold

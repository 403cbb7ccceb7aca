#include "guests/migrate.h"

#include <string>
#include <vector>

#include "api/pvesh.h"
#include "inventory/pickers.h"
#include "taskviews/taskrunners.h"
#include "text/commandtext.h"
#include "ui/dialogs.h"

namespace tarnfold {

void migrateGuest(const guest& g) {
  const guestKind& kind = kindOf(g.Type);
  const std::string shortText = g.shortText();

  std::optional<std::string> target = pickNode("Migrate " + shortText + " to:", g.Node, true);
  if (!target) return;

  // The running rule follows the status as it was picked: the platform refuses
  // a running guest without the matching flag, so a guest started since then
  // fails visibly in the request rather than being moved some other way.
  std::vector<std::string> params = {"--target", *target};
  std::string note;
  if (g.Status == "running") {
    if (g.Type == "qemu") {
      note = "\n\nThe VM is running and will be live-migrated.";
      params.insert(params.end(), {"--online", "1"});
    } else {
      note =
          "\n\nThe container is running and will be restarted on the target (containers cannot "
          "live-migrate).";
      params.insert(params.end(), {"--restart", "1"});
    }
  }

  const std::string text = "Migrate " + shortText + " to node " + *target + "?" + note +
                           "\n\nLocal disks or devices may block migration." +
                           runsNote(requestText("create", g.path("/migrate"), params));
  // Always destructive: even a stopped guest is unavailable while it moves.
  if (!confirmAction(text, true)) return;

  startTask("Migrate " + kind.label + " " + std::to_string(g.ID), "create", g.path("/migrate"),
            params);
}

}  // namespace tarnfold

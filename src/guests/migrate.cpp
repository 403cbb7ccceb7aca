#include "guests/migrate.h"

#include <optional>
#include <string>
#include <vector>

#include "api/pvesh.h"
#include "guests/migratechecks.h"
#include "inventory/pickers.h"
#include "taskviews/taskrunners.h"
#include "text/commandtext.h"
#include "text/termsafe.h"
#include "text/textfmt.h"
#include "ui/dialogs.h"

namespace tarnfold {

namespace {

// What a VM's preconditions read decides before anything is asked: nothing
// when the flow is to stop (the reason already shown).
std::optional<migrationChecks> checkVM(const guest& g, const std::string& shortText) {
  jsonMap answer;
  if (failure error = pveshGet(answer, g.path("/migrate"))) {
    message("Error",
            "Could not read the migration preconditions of " + shortText + ":\n" + error->Text);
    return std::nullopt;
  }
  migrationChecks checks = readMigrationChecks(answer);
  // Devices of the host cannot follow the VM; the platform refuses the
  // migration inside its task, after the admin has confirmed it.
  if (!checks.LocalResources.empty()) {
    message("Cannot migrate",
            shortText + " cannot be migrated: it uses local resources of " + g.Node + " (" +
                terminalSafe(joinLines(checks.LocalResources, ", ")) +
                "), such as PCI or USB devices passed through from the host, which cannot move "
                "to another node.");
    return std::nullopt;
  }
  return checks;
}

// The other online nodes that the platform allows; the ones it does not
// are named in `notOffered`, or, when none is left, in a message.
std::optional<std::string> pickTarget(const guest& g, const std::string& shortText,
                                      const migrationChecks& checks, std::string& notOffered) {
  const std::string prompt = "Migrate " + shortText + " to:";
  if (!checks.TargetsGiven) return pickNode(prompt, g.Node, true);
  result<std::vector<std::string>> online = listNodes(true);
  if (!online) {
    message("Error", "Could not list nodes:\n" + online.error().Text);
    return std::nullopt;
  }
  std::vector<std::string> offered, refused;
  for (const std::string& node : *online) {
    if (node == g.Node) continue;
    if (checks.allows(node))
      offered.push_back(node);
    else
      refused.push_back(node + ": " + terminalSafe(checks.reasonFor(node)));
  }
  if (offered.empty() && !refused.empty()) {
    message("Cannot migrate",
            shortText + " cannot be migrated to any online node:\n" + joinLines(refused, "\n"));
    return std::nullopt;
  }
  if (!refused.empty()) notOffered = "\n\nNot offered: " + joinLines(refused, "; ") + ".";
  return pickNodeFrom(prompt, offered);
}

}  // namespace

void migrateGuest(const guest& g) {
  const guestKind& kind = kindOf(g.Type);
  const std::string shortText = g.shortText();

  // Only a VM has the platform's preconditions read; a container is always
  // moved by the platform's own checks inside the task.
  std::optional<migrationChecks> checks;
  if (g.Type == "qemu") {
    checks = checkVM(g, shortText);
    if (!checks) return;
  }

  std::string notOffered;
  std::optional<std::string> target = checks
                                          ? pickTarget(g, shortText, *checks, notOffered)
                                          : pickNode("Migrate " + shortText + " to:", g.Node, true);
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
  // A live migration moves local disks only when asked to, and fails inside
  // its task otherwise; the platform's own interface always asks.
  if (checks && !checks->LocalDisks.empty()) {
    params.insert(params.end(), {"--with-local-disks", "1"});
    note += "\n\nIts local disks are copied to the target: " +
            terminalSafe(joinLines(checks->LocalDisks, ", ")) + ".";
  }

  const std::string text = "Migrate " + shortText + " to node " + *target + "?" + note +
                           notOffered + "\n\nLocal disks or devices may block migration." +
                           runsNote(requestText("create", g.path("/migrate"), params));
  // Always destructive: even a stopped guest is unavailable while it moves.
  if (!confirmAction(text, true)) return;

  runAndFollow("Migrate " + kind.Label + " " + std::to_string(g.ID), "create", g.path("/migrate"),
               params);
}

}  // namespace tarnfold

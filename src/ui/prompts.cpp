#include "ui/prompts.h"

#include "text/patterns.h"
#include "ui/dialogs.h"

namespace tarnfold {

std::optional<std::string> askID(const std::string& prompt) {
  std::optional<std::string> a = inputValue("Enter ID", prompt);
  if (!a) return std::nullopt;
  if (patterns().numeric.matches(*a)) return a;
  message("Invalid ID", "Enter a numeric VM or container ID between 100 and 999999999.");
  return std::nullopt;
}

std::optional<std::string> askSnapshotName() {
  std::optional<std::string> a = inputValue(
      "Snapshot name",
      "Enter a snapshot name (must start with a letter; letters, digits, _ or - only; max 40 "
      "chars):");
  if (!a) return std::nullopt;
  if (patterns().snapName.matches(*a)) return a;
  message("Invalid snapshot name",
          "Names must start with a letter and contain only letters, digits, underscores and "
          "hyphens (2-40 characters).");
  return std::nullopt;
}

bool confirmByTypingID(const std::string& id) {
  std::optional<std::string> typed =
      inputValue("Confirm", "Type the ID of the guest (" + id + ") to confirm:");
  if (typed && *typed == id) return true;
  message("Not confirmed", "Not confirmed: nothing was done.");
  return false;
}

}  // namespace tarnfold

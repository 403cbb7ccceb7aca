#include "ui/prompts.h"

#include "text/patterns.h"
#include "ui/dialogs.h"

namespace tarnfold {

typedValue askID(const std::string& prompt) {
  dialogAnswer a = inputValue("Enter ID", prompt);
  if (!a.OK) return {};
  if (patterns().numeric.matches(a.Text)) return {a.Text, true};
  message("Invalid ID", "Enter a numeric VM or container ID between 100 and 999999999.");
  return {};
}

typedValue askSnapshotName() {
  dialogAnswer a = inputValue(
      "Snapshot name",
      "Enter a snapshot name (must start with a letter; letters, digits, _ or - only; max 40 "
      "chars):");
  if (!a.OK) return {};
  if (patterns().snapName.matches(a.Text)) return {a.Text, true};
  message("Invalid snapshot name",
          "Names must start with a letter and contain only letters, digits, underscores and "
          "hyphens (2-40 characters).");
  return {};
}

}  // namespace tarnfold

/*
 * Asks for typed values and holds them to a rule before a caller gets them. The ID and snapshot
 * prompts supply only their texts and a pattern check to one shared loop, while the typed
 * confirmation compares once and does not ask again.
 */
#include "ui/prompts.h"

#include "text/patterns.h"
#include "ui/dialogs.h"

namespace tarnfold {

std::optional<std::string> askUntilAccepted(const std::string& title, const std::string& prompt,
                                            const std::string& initial,
                                            const std::string& refusedTitle,
                                            const valueCheck& check) {
  std::string typed = initial;
  for (;;) {
    std::optional<std::string> answer = inputValue(title, prompt, typed);
    // Only a cancelled or failed dialog ends the loop here; OK on an empty field is an empty text
    // and still goes through the check.
    if (!answer) return std::nullopt;
    const std::string why = check(*answer);
    if (why.empty()) return answer;
    message(refusedTitle, why);
    // The box opens again with the refused value, so a typo is mended
    // rather than typed again from the start.
    typed = *answer;
  }
}

std::optional<std::string> askID(const std::string& prompt, const std::string& initial) {
  return askUntilAccepted("Enter ID", prompt, initial, "Invalid ID", [](const std::string& a) {
    return patterns().GuestID.matches(a)
               ? std::string()
               : "Enter a numeric VM or container ID between 100 and 999999999.";
  });
}

std::optional<std::string> askSnapshotName() {
  // The prompt states the same rule the check applies.
  return askUntilAccepted(
      "Snapshot name",
      "Enter a snapshot name (2-40 characters: a letter first, then letters, digits, _ or -):", "",
      "Invalid snapshot name", [](const std::string& a) {
        return patterns().SnapshotName.matches(a)
                   ? std::string()
                   : "Names must start with a letter and contain only letters, digits, "
                     "underscores and hyphens (2-40 characters).";
      });
}

bool confirmByTypingID(const std::string& id) {
  // One try only: a wrong ID ends in the refusal below, and the caller has to start over.
  std::optional<std::string> typed =
      inputValue("Confirm", "Type the ID of the guest (" + id + ") to confirm:");
  // Compared as text, not as a number: for 105, typing 0105 is refused. The whiptail dialog trims
  // its answer, so spaces around the ID do no harm.
  if (typed && *typed == id) return true;
  message("Not confirmed", "Not confirmed: nothing was done.");
  return false;
}

}  // namespace tarnfold

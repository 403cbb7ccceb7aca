/*
 * Turns the cluster's list of guests outside the backup jobs into a menu and starts a backup of
 * the one picked. The items are a flat list in which tags and labels alternate, and the menu, the
 * read-only text and the check of the answer all rely on that. The backup itself is the caller's
 * function, run at most once per visit.
 */
#include "backups/coverage.h"

#include <algorithm>

#include "api/pvesh.h"
#include "inventory/guest.h"
#include "os/readonly.h"
#include "text/patterns.h"
#include "text/termsafe.h"
#include "ui/dialogs.h"
#include "ui/viewers.h"

namespace tarnfold {

std::vector<std::string> uncoveredItems(std::vector<uncoveredGuest> guests) {
  // Must come before the sort, since std::stoll throws on text that is no number.
  guests.erase(
      std::remove_if(guests.begin(), guests.end(),
                     [](const uncoveredGuest& g) { return !patterns().GuestID.matches(g.VMID); }),
      guests.end());
  // By number, as text order would put 1000 before 999.
  std::sort(guests.begin(), guests.end(), [](const uncoveredGuest& a, const uncoveredGuest& b) {
    return std::stoll(a.VMID) < std::stoll(b.VMID);
  });
  std::vector<std::string> items;
  for (const uncoveredGuest& g : guests) {
    items.push_back(g.VMID);
    // The ID has passed the pattern, so only the name is escaped. A type other than lxc is shown
    // as a VM.
    items.push_back(std::string(g.Type == "lxc" ? "[CT] " : "[VM] ") + terminalSafe(g.Name));
  }
  return items;
}

void coverageMenu(const std::function<void(int64_t)>& backUp) {
  std::vector<uncoveredGuest> guests;
  if (failure error = pveshGet(guests, "/cluster/backup-info/not-backed-up")) {
    message("Error", "Could not read which guests no job backs up:\n" + error->Text);
    return;
  }
  const std::vector<std::string> items = uncoveredItems(guests);
  if (items.empty()) {
    message("Guests not backed up by any job", "Every guest is backed up by a backup job.");
    return;
  }
  // A backup is a change: a console that makes none lists the guests only.
  if (readOnlyMode()) {
    // Two items stand for one guest: 6 items are 3 guests.
    std::string text = std::to_string(items.size() / 2) + " guests are in no backup job:\n";
    for (size_t i = 0; i < items.size(); i += 2) text += "\n" + items[i] + " " + items[i + 1];
    displayText("Guests not backed up by any job", text + "\n");
    return;
  }
  // A cancelled menu answers with an empty text, which matches no tag in the loop below.
  const std::string id =
      menu("Guests not backed up by any job",
           std::to_string(items.size() / 2) +
               " guests are in no backup job. Pick one to back it up now, or Cancel to return:",
           items);
  // Only an offered tag is acted on.
  for (size_t i = 0; i < items.size(); i += 2)
    if (items[i] == id) return backUp(std::stoll(id));
}

}  // namespace tarnfold

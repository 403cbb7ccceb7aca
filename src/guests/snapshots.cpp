#include "guests/snapshots.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

#include "api/pvesh.h"
#include "guests/power.h"
#include "inventory/listings.h"
#include "inventory/quorumguard.h"
#include "inventory/requests.h"
#include "taskviews/taskrunners.h"
#include "text/commandtext.h"
#include "text/patterns.h"
#include "text/textfmt.h"
#include "ui/dialogs.h"
#include "ui/menutable.h"
#include "ui/prompts.h"
#include "ui/viewers.h"

namespace tarnfold {

namespace {

// Every entry, oldest first and "current" (the live state) last. The API
// lists snapshots in no particular order, which changes from one read to the
// next; an Enter pressed by habit must pick what it picked last time. Equal
// times are told apart by name.
result<std::vector<snapshotEntry>> readSnapshots(const guest& g) {
  std::vector<snapshotEntry> entries;
  if (failure error = pveshGet(entries, g.path("/snapshot"))) return std::move(*error);
  if (failure error = refuseNUL(entries, "snapshot")) return std::move(*error);
  std::sort(entries.begin(), entries.end(), [](const snapshotEntry& a, const snapshotEntry& b) {
    const bool aCurrent = a.Name == "current", bCurrent = b.Name == "current";
    if (aCurrent != bCurrent) return bCurrent;
    if (a.SnapTime != b.SnapTime) return a.SnapTime < b.SnapTime;
    return a.Name < b.Name;
  });
  return entries;
}

// "2024-05-01 10:00" in the host's zone, or "-" for no time. A value too large
// for time_t or for the calendar also gives "-": converting it would be
// undefined, and no snapshot was taken then.
std::string createdText(double snapTime) {
  if (!(snapTime > 0)) return "-";
  double whole = std::trunc(snapTime);
  if (whole >= static_cast<double>(std::numeric_limits<std::time_t>::max())) return "-";
  std::time_t t = static_cast<std::time_t>(whole);
  std::tm local{};
  if (!localtime_r(&t, &local)) return "-";
  char out[64];
  size_t n = std::strftime(out, sizeof out, "%Y-%m-%d %H:%M", &local);
  if (n == 0) return "-";
  return std::string(out, n);
}

std::string menuTitle(const guest& g) { return g.shortText() + " snapshots"; }

void createSnapshot(const guest& g) {
  if (refusedWithoutQuorum()) return;
  std::optional<std::string> name = askSnapshotName();
  if (!name) return;
  const plannedRequest request = snapshotRequest(g, *name);
  const std::string text = "Create snapshot '" + *name + "' for " + g.shortText() +
                           "?\n\nSnapshots are not a substitute for backups and may consume "
                           "storage." +
                           runsNote(requestText(request.Method, request.Path, request.Params));
  if (!confirmAction(text, false)) return;
  runAndWait("Create snapshot " + *name, request.Method, request.Path, request.Params);
}

// The platform stops a running guest before it rolls back to a snapshot
// that holds no saved memory, and leaves it stopped; a container's snapshot
// never holds any. Whether the guest runs is taken from the list's "current"
// entry, read just now, over the record of the moment of picking.
bool rollbackStopsGuest(const guest& g, const std::vector<snapshotEntry>& entries,
                        const std::string& name) {
  bool running = g.Status == "running" || g.Status == "paused";
  bool savedMemory = false;
  for (const snapshotEntry& e : entries) {
    if (e.Name == "current" && !e.Running.empty()) running = e.Running == "1";
    if (e.Name == name) savedMemory = e.VMState == 1;
  }
  return running && !savedMemory;
}

// After a rollback that ended well and was to stop the guest: when it is
// indeed stopped, ask whether to start it again. A failed read asks nothing.
void offerStartAfterRollback(const guest& g) {
  const result<std::string> now = currentStatus(g);
  if (!now || *now != "stopped") return;
  const plannedRequest request = powerRequest(g, "start");
  const std::string question = "The rollback left " + kindOf(g.Type).Label + " " +
                               std::to_string(g.ID) + " stopped. Start " + g.shortText() +
                               " again?" +
                               runsNote(requestText(request.Method, request.Path, request.Params));
  if (!confirmAction(question, false)) return;
  runConfirmedGuestAction(g, "start");
}

// The picker over a list already read.
std::optional<std::string> pickFrom(const std::vector<snapshotEntry>& entries,
                                    const std::string& action) {
  // "current" is the live state, not a snapshot; a name that fails the
  // pattern is never offered, because it would end up inside an API path.
  std::vector<std::string> items;
  for (const snapshotEntry& s : entries) {
    if (s.Name == "current" || !patterns().SnapshotName.matches(s.Name)) continue;
    items.push_back(s.Name);
    items.push_back(s.Description.empty() ? "(no description)" : oneLine(s.Description));
  }
  if (items.empty()) {
    message("No snapshots", "This guest has no snapshots.");
    return std::nullopt;
  }
  // Only an offered name is taken, so the answer of the dialog program can
  // never put anything else into a request's path.
  const std::string chosen = menu("Select snapshot", "Snapshot to " + action + ":", items);
  for (size_t i = 0; i < items.size(); i += 2)
    if (!chosen.empty() && items[i] == chosen) return chosen;
  return std::nullopt;
}

// The list for a picker, with the message box a failed read gets.
std::optional<std::vector<snapshotEntry>> readForPicker(const guest& g) {
  result<std::vector<snapshotEntry>> snapshots = readSnapshots(g);
  if (!snapshots) {
    message("Error", "Could not list snapshots:\n" + snapshots.error().Text);
    return std::nullopt;
  }
  return std::move(*snapshots);
}

void rollbackSnapshot(const guest& g) {
  if (refusedWithoutQuorum()) return;
  std::optional<std::vector<snapshotEntry>> entries = readForPicker(g);
  if (!entries) return;
  std::optional<std::string> snapshot = pickFrom(*entries, "roll back to");
  if (!snapshot) return;
  const std::string path = g.path("/snapshot/" + *snapshot + "/rollback");
  std::string text = "Roll " + g.shortText() + " back to snapshot '" + *snapshot +
                     "'?\n\nThe current state and any newer snapshots will be lost.";
  const bool stops = rollbackStopsGuest(g, *entries, *snapshot);
  if (stops) {
    const std::string& label = kindOf(g.Type).Label;
    text += "\n\n" + capitalize(label) + " " + std::to_string(g.ID) +
            " is running; this snapshot has no saved memory, so the " + label + " will be stopped.";
  }
  text += runsNote(requestText("create", path, {}));
  if (!confirmAction(text, true)) return;
  // The guest's current state is discarded for good.
  if (!confirmByTypingID(std::to_string(g.ID))) return;
  const bool done = runAndWait("Rollback to " + *snapshot, "create", path, {}).ranTaskToSuccess();
  if (stops && done) offerStartAfterRollback(g);
}

void deleteSnapshot(const guest& g) {
  if (refusedWithoutQuorum()) return;
  std::optional<std::string> snapshot = pickSnapshot(g, "delete");
  if (!snapshot) return;
  const std::string path = g.path("/snapshot/" + *snapshot);
  const std::string text = "Permanently delete snapshot '" + *snapshot + "' from " + g.shortText() +
                           "?\n\nThis cannot be undone." +
                           runsNote(requestText("delete", path, {}));
  if (!confirmAction(text, true)) return;
  runAndWait("Delete snapshot " + *snapshot, "delete", path, {});
}

}  // namespace

void snapshotMenu(const guest& g) {
  const std::vector<menuRow> rows = {
      {"list", "List snapshots", [&g] { showSnapshots(g); }},
      {"create", "Create snapshot", [&g] { createSnapshot(g); }},
      {"rollback", "Roll back to a snapshot", [&g] { rollbackSnapshot(g); }},
      {"delete", "Delete snapshot", [&g] { deleteSnapshot(g); }},
  };
  runMenu(menuTitle(g),
          "Choose an action:", withoutChanges(rows, {"create", "rollback", "delete"}));
}

void showSnapshots(const guest& g) {
  const std::string title = menuTitle(g);
  result<std::vector<snapshotEntry>> snapshots = readSnapshots(g);
  if (!snapshots) {
    displayText(title, snapshots.error().Text + "\n");
    return;
  }
  std::string text = padRight("NAME", 24) + " " + padRight("CREATED", 17) + " DESCRIPTION\n";
  std::string scratch;
  for (const snapshotEntry& s : *snapshots) {
    text += column(cellText(s.Name, scratch), 24);
    text += ' ';
    text += padRight(createdText(s.SnapTime), 17);
    text += ' ';
    text += oneLine(s.Description);
    text += '\n';
  }
  displayText(title, text);
}

std::optional<std::string> pickSnapshot(const guest& g, const std::string& action) {
  std::optional<std::vector<snapshotEntry>> entries = readForPicker(g);
  if (!entries) return std::nullopt;
  return pickFrom(*entries, action);
}

}  // namespace tarnfold

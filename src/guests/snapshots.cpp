#include "guests/snapshots.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

#include "api/pvesh.h"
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

// Every entry, in the API's order.
result<std::vector<snapshotEntry>> readSnapshots(const guest& g) {
  std::vector<snapshotEntry> entries;
  if (failure err = pveshGet(entries, g.path("/snapshot"))) return std::move(*err);
  if (failure err = refuseNUL(entries, "snapshot")) return std::move(*err);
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
  const plannedRequest r = snapshotRequest(g, *name);
  const std::string text = "Create snapshot '" + *name + "' for " + g.shortText() +
                           "?\n\nSnapshots are not a substitute for backups and may consume "
                           "storage." +
                           runsNote(requestText(r.Method, r.Path, r.Params));
  if (!confirmAction(text, false)) return;
  runAPITask("Create snapshot " + *name, r.Method, r.Path, r.Params);
}

void rollbackSnapshot(const guest& g) {
  if (refusedWithoutQuorum()) return;
  std::optional<std::string> s = pickSnapshot(g, "roll back to");
  if (!s) return;
  const std::string path = g.path("/snapshot/" + *s + "/rollback");
  const std::string text = "Roll " + g.shortText() + " back to snapshot '" + *s +
                           "'?\n\nThe current state and any newer snapshots will be lost." +
                           runsNote(requestText("create", path, {}));
  if (!confirmAction(text, true)) return;
  // The guest's current state is discarded for good.
  if (!confirmByTypingID(std::to_string(g.ID))) return;
  runAPITask("Rollback to " + *s, "create", path, {});
}

void deleteSnapshot(const guest& g) {
  if (refusedWithoutQuorum()) return;
  std::optional<std::string> s = pickSnapshot(g, "delete");
  if (!s) return;
  const std::string path = g.path("/snapshot/" + *s);
  const std::string text = "Permanently delete snapshot '" + *s + "' from " + g.shortText() +
                           "?\n\nThis cannot be undone." +
                           runsNote(requestText("delete", path, {}));
  if (!confirmAction(text, true)) return;
  runAPITask("Delete snapshot " + *s, "delete", path, {});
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
  result<std::vector<snapshotEntry>> l = readSnapshots(g);
  if (!l) {
    displayText(title, l.error().Text + "\n");
    return;
  }
  std::string text = padRight("NAME", 24) + " " + padRight("CREATED", 17) + " DESCRIPTION\n";
  std::string scratch;
  for (const snapshotEntry& s : *l) {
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
  result<std::vector<snapshotEntry>> l = readSnapshots(g);
  if (!l) {
    message("Error", "Could not list snapshots:\n" + l.error().Text);
    return std::nullopt;
  }
  // "current" is the live state, not a snapshot; a name that fails the
  // pattern is never offered, because it would end up inside an API path.
  std::vector<std::string> items;
  for (const snapshotEntry& s : *l) {
    if (s.Name == "current" || !patterns().snapName.matches(s.Name)) continue;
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

}  // namespace tarnfold

#include "guests/snapshots.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

#include "api/pvesh.h"
#include "taskviews/taskrunners.h"
#include "ui/dialogs.h"
#include "ui/menutable.h"
#include "text/textfmt.h"
#include "text/patterns.h"
#include "ui/prompts.h"
#include "ui/viewers.h"
#include "inventory/listings.h"
#include "inventory/requests.h"

namespace tarnfold {

namespace {

struct snapshotList {
  std::vector<snapshotEntry> Entries;  // in the API's order
  failure Err;
};

snapshotList readSnapshots(const guest& g) {
  snapshotList l;
  l.Err = pveshGet(l.Entries, g.path("/snapshot"));
  if (!l.Err) l.Err = refuseNUL(l.Entries, "snapshot");
  if (l.Err) l.Entries.clear();
  return l;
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
  typedValue name = askSnapshotName();
  if (!name.OK) return;
  const std::string text = "Create snapshot '" + name.Value + "' for " + g.shortText() +
                           "?\n\nSnapshots are not a substitute for backups and may consume "
                           "storage.";
  if (!confirmAction(text, false)) return;
  const plannedRequest r = snapshotRequest(g, name.Value);
  runAPITask("Create snapshot " + name.Value, r.Method, r.Path, r.Params);
}

void rollbackSnapshot(const guest& g) {
  pickedSnapshot s = pickSnapshot(g, "roll back to");
  if (!s.OK) return;
  const std::string text = "Roll " + g.shortText() + " back to snapshot '" + s.Name +
                           "'?\n\nThe current state and any newer snapshots will be lost.";
  if (!confirmAction(text, true)) return;
  runAPITask("Rollback to " + s.Name, "create", g.path("/snapshot/" + s.Name + "/rollback"), {});
}

void deleteSnapshot(const guest& g) {
  pickedSnapshot s = pickSnapshot(g, "delete");
  if (!s.OK) return;
  const std::string text = "Permanently delete snapshot '" + s.Name + "' from " + g.shortText() +
                           "?\n\nThis cannot be undone.";
  if (!confirmAction(text, true)) return;
  runAPITask("Delete snapshot " + s.Name, "delete", g.path("/snapshot/" + s.Name), {});
}

}  // namespace

void snapshotMenu(const guest& g) {
  const std::vector<menuRow> rows = {
      {"list", "List snapshots", [&g] { showSnapshots(g); }},
      {"create", "Create snapshot", [&g] { createSnapshot(g); }},
      {"rollback", "Roll back to a snapshot", [&g] { rollbackSnapshot(g); }},
      {"delete", "Delete snapshot", [&g] { deleteSnapshot(g); }},
  };
  runMenu(menuTitle(g), "Choose an action:", rows);
}

void showSnapshots(const guest& g) {
  const std::string title = menuTitle(g);
  snapshotList l = readSnapshots(g);
  if (l.Err) {
    displayText(title, l.Err->Text + "\n");
    return;
  }
  std::string text = padRight("NAME", 24) + " " + padRight("CREATED", 17) + " DESCRIPTION\n";
  std::string scratch;
  for (const snapshotEntry& s : l.Entries) {
    text += column(cellText(s.Name, scratch), 24);
    text += ' ';
    text += padRight(createdText(s.SnapTime), 17);
    text += ' ';
    text += oneLine(s.Description);
    text += '\n';
  }
  displayText(title, text);
}

pickedSnapshot pickSnapshot(const guest& g, const std::string& action) {
  snapshotList l = readSnapshots(g);
  if (l.Err) {
    message("Error", "Could not list snapshots:\n" + l.Err->Text);
    return {};
  }
  // "current" is the live state, not a snapshot; a name that fails the
  // pattern is never offered, because it would end up inside an API path.
  std::vector<std::string> items;
  for (const snapshotEntry& s : l.Entries) {
    if (s.Name == "current" || !patterns().snapName.matches(s.Name)) continue;
    items.push_back(s.Name);
    items.push_back(s.Description.empty() ? "(no description)" : oneLine(s.Description));
  }
  if (items.empty()) {
    message("No snapshots", "This guest has no snapshots.");
    return {};
  }
  // Only an offered name is taken, so the answer of the dialog program can
  // never put anything else into a request's path.
  const std::string chosen = menu("Select snapshot", "Snapshot to " + action + ":", items);
  for (size_t i = 0; i < items.size(); i += 2)
    if (!chosen.empty() && items[i] == chosen) return {chosen, true};
  return {};
}

}  // namespace tarnfold

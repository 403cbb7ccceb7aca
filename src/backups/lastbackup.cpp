/*
 * Finds the newest backup of each guest and shows the result as a table; the storage and backup
 * reads also serve the protect menu. lastBackupView lists the guests, pools what readBackups
 * returns for every store from backupStores, lets lastBackups match volumes to guests and passes
 * the rows to lastBackupTable. A failed node or storage read does not stop the view: its reason
 * joins one list of problems, printed above the table.
 */
#include "backups/lastbackup.h"

#include <algorithm>
#include <map>
#include <set>

#include "api/pvesh.h"
#include "backups/jobs.h"
#include "inventory/listings.h"
#include "inventory/pickers.h"
#include "text/patterns.h"
#include "text/termsafe.h"
#include "text/textfmt.h"
#include "ui/dialogs.h"
#include "ui/viewers.h"

namespace tarnfold {

namespace {

struct nodeStorage {
  std::string Storage;
  std::string Shared;
  std::string Active;
};

}  // namespace

// The specialization has to stand in tarnfold itself, so the unnamed namespace closes before it
// and opens again after. It must also come before the pveshGet call that reads nodeStorage.
template <>
inline constexpr auto jsonKeys<nodeStorage> = std::array{
    textKey("storage", &nodeStorage::Storage), numberTextKey("shared", &nodeStorage::Shared),
    numberTextKey("active", &nodeStorage::Active)};

namespace {

// "1.4 GiB": the size as the platform's own views round it.
std::string sizeText(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  size_t unit = 0;
  // 1500000000 bytes are divided three times, to about 1.397, and print as "1.4 GiB". The bound on
  // unit stops at PiB, so a larger size never runs past the array.
  while (bytes >= 1024 && unit + 1 < std::size(units)) {
    bytes /= 1024;
    ++unit;
  }
  return unit == 0 ? sprintfText("%d B", static_cast<int>(bytes))
                   : sprintfText("%.1f %s", bytes, units[unit]);
}

}  // namespace

std::vector<backupStore> backupStores(std::vector<std::string>& problems) {
  std::vector<backupStore> out;
  std::vector<nodeEntry> entries;
  if (failure error = pveshGet(entries, "/nodes")) {
    problems.push_back("Could not list the nodes: " + oneLine(error->Text));
    return out;
  }
  // Sorting before the reads makes the node chosen for a shared storage depend on the names, not
  // on the order of the answer.
  std::sort(entries.begin(), entries.end(),
            [](const nodeEntry& a, const nodeEntry& b) { return a.Node < b.Node; });
  std::vector<std::string> nodes;
  for (const nodeEntry& e : entries) {
    if (!patterns().NodeName.matches(e.Node)) continue;
    // The storages of a node that is down cannot be read: say so, since its
    // guests' backups there are missing from what follows.
    if (e.Status == "online")
      nodes.push_back(e.Node);
    else
      problems.push_back("Node " + e.Node + " is not online: its own storages are not read.");
  }
  // Holds shared names only. Two nodes may each have an unshared storage of the same name, and
  // both stay in the result as separate stores.
  std::set<std::string> sharedSeen;
  for (const std::string& node : nodes) {
    std::vector<nodeStorage> storages;
    if (failure error = pveshGet(storages, "/nodes/" + node + "/storage",
                                 {"--content", "backup", "--enabled", "1"})) {
      problems.push_back("Could not list the storages of " + node + ": " + oneLine(error->Text));
      continue;
    }
    for (const nodeStorage& s : storages) {
      if (!patterns().StorageName.matches(s.Storage)) continue;
      const bool shared = s.Shared == "1";
      // A shared storage holds the same backups for every node.
      if (shared && !sharedSeen.insert(s.Storage).second) continue;
      out.push_back({node, s.Storage, shared});
    }
  }
  // The API lists a node's storages in no fixed order; the menu keeps one.
  std::stable_sort(out.begin(), out.end(), [](const backupStore& a, const backupStore& b) {
    return a.Node != b.Node ? a.Node < b.Node : a.Storage < b.Storage;
  });
  return out;
}

result<std::vector<backupVolume>> readBackups(const backupStore& store) {
  std::vector<backupVolume> volumes;
  if (failure error =
          pveshGet(volumes, "/nodes/" + store.Node + "/storage/" + store.Storage + "/content",
                   {"--content", "backup"}))
    return std::move(*error);
  // jsonKeys maps no key to Storage, so without this the table's Storage column would be empty.
  for (backupVolume& v : volumes) v.Storage = store.Storage;
  return volumes;
}

std::vector<lastBackupRow> lastBackups(const std::vector<guest>& guests,
                                       const std::vector<backupVolume>& volumes) {
  std::map<std::string, const backupVolume*> newest;
  for (const backupVolume& v : volumes) {
    // A VMID met for the first time gets a null slot, which the reference lets the next line fill.
    // The comparison is strict, so of two volumes with equal times the one read first stays.
    const backupVolume*& slot = newest[v.VMID];
    if (!slot || v.CTime > slot->CTime) slot = &v;
  }
  std::vector<lastBackupRow> rows;
  for (const guest& g : guests) {
    lastBackupRow row{g, false, {}};
    // VMID is text, so the numeric ID is looked up as text. Backups of guests that are not in the
    // list drop out here.
    if (auto it = newest.find(std::to_string(g.ID)); it != newest.end()) {
      row.Found = true;
      row.Newest = *it->second;
    }
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const lastBackupRow& a, const lastBackupRow& b) {
    // With guest 100 backed up at time 50, 101 never and 102 at time 20, the order is 101, 102,
    // 100.
    if (a.Found != b.Found) return !a.Found;
    if (a.Found && a.Newest.CTime != b.Newest.CTime) return a.Newest.CTime < b.Newest.CTime;
    return a.Guest.ID < b.Guest.ID;
  });
  return rows;
}

std::string lastBackupTable(const std::vector<lastBackupRow>& rows) {
  std::string out;
  out += padRight("ID", 10) + padRight("Name", 20) + padRight("Last backup", 18) +
         padRight("Storage", 12) + padRight("Size", 11) + "Protected\n";
  std::string scratch;
  for (const lastBackupRow& r : rows) {
    appendColumn(out, std::to_string(r.Guest.ID), 10);
    appendColumn(out, cellText(r.Guest.Name, scratch), 20);
    if (!r.Found) {
      out += "none\n";
      continue;
    }
    appendColumn(out, localTimeText(r.Newest.CTime), 18);
    appendColumn(out, r.Newest.Storage, 12);
    appendColumn(out, sizeText(r.Newest.Size), 11);
    out += r.Newest.Protected == "1" ? "yes\n" : "no\n";
  }
  return out;
}

void lastBackupView() {
  result<std::vector<guest>> guests = listGuests("");
  if (!guests) {
    message("Error", "Could not list guests:\n" + guests.error().Text);
    return;
  }
  std::vector<std::string> problems;
  std::vector<backupVolume> volumes;
  // One read per storage, whatever the number of guests.
  for (const backupStore& store : backupStores(problems)) {
    result<std::vector<backupVolume>> read = readBackups(store);
    if (!read) {
      // A guest whose backups are all on this storage will show "none" in the table; this line
      // tells the reader why.
      problems.push_back("Could not read " + store.Storage + " on " + store.Node + ": " +
                         oneLine(read.error().Text));
      continue;
    }
    volumes.insert(volumes.end(), read->begin(), read->end());
  }
  std::string text;
  for (const std::string& p : problems) text += terminalSafe(p) + "\n";
  if (!problems.empty()) text += "\n";
  text += lastBackupTable(lastBackups(*guests, volumes));
  displayText("Each guest's last backup", text);
}

}  // namespace tarnfold

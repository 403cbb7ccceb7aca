// The snapshot menu of one guest: list its snapshots, create one, roll back to
// one or delete one. The list is read afresh for every listing and every pick,
// and only names that pass the snapshot-name pattern ever reach an API path.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "api/json.h"
#include "inventory/guest.h"

namespace tarnfold {

// One element of /nodes/NODE/TYPE/ID/snapshot. The list may hold an entry
// named "current", which stands for the live state rather than a snapshot.
struct snapshotEntry {
  std::string Name;
  double SnapTime = 0;  // seconds since the epoch; 0 when the API gives none
  std::string Description;
  double VMState = 0;   // 1: a VM snapshot that saved the memory too
  std::string Running;  // of "current": "1" while the guest runs; empty when not given
};

template <>
inline constexpr auto jsonKeys<snapshotEntry> = std::array{
    textKey("name", &snapshotEntry::Name), numberKey("snaptime", &snapshotEntry::SnapTime),
    textKey("description", &snapshotEntry::Description),
    numberKey("vmstate", &snapshotEntry::VMState),
    numberTextKey("running", &snapshotEntry::Running)};

// Runs the menu until the operator goes back or cancels.
void snapshotMenu(const guest& g);

// The listing of every entry, unfiltered, in the text viewer.
void showSnapshots(const guest& g);

// A menu of the snapshots that may be named in a request; `action` completes
// the prompt ("Snapshot to delete:"). The chosen name; nothing when the
// operator cancelled or a message box has already said why there was nothing
// to choose.
std::optional<std::string> pickSnapshot(const guest& g, const std::string& action);

}  // namespace tarnfold

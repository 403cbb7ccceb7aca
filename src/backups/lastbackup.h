// Each guest's newest backup on the cluster's backup storages, oldest first,
// and the storage content reads behind it; also the pieces the protect flow
// shares (a backup volume, the backup storages as nodes see them).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "api/json.h"
#include "inventory/guest.h"

namespace tarnfold {

// One backup volume of /nodes/N/storage/S/content --content backup.
struct backupVolume {
  std::string VolID;
  std::string VMID;  // the JSON number's text
  double CTime = 0;
  double Size = 0;
  std::string Protected;  // "1" when protected
  std::string Notes;
  std::string Storage;  // filled in by the reader
};

template <>
inline constexpr auto jsonKeys<backupVolume> = std::array{
    textKey("volid", &backupVolume::VolID),         numberTextKey("vmid", &backupVolume::VMID),
    numberKey("ctime", &backupVolume::CTime),       numberKey("size", &backupVolume::Size),
    numberTextKey("protected", &backupVolume::Protected), textKey("notes", &backupVolume::Notes)};

// One storage that holds backups, and a node that can read it.
struct backupStore {
  std::string Node;
  std::string Storage;
  bool Shared = false;
};

// Every enabled backup storage of the online nodes, by node and storage
// name; a shared storage once, at the first node that lists it. Nodes not
// online and failed reads go into `problems`, one line each.
std::vector<backupStore> backupStores(std::vector<std::string>& problems);

// The backups on one storage as its node sees them.
result<std::vector<backupVolume>> readBackups(const backupStore& store);

// A row of the table: a guest and its newest backup, if any.
struct lastBackupRow {
  guest Guest;
  bool Found = false;
  backupVolume Newest;
};

// Each guest with its newest backup of `volumes` (by ctime), the guests
// without one first, then oldest first; ties by guest ID.
std::vector<lastBackupRow> lastBackups(const std::vector<guest>& guests,
                                       const std::vector<backupVolume>& volumes);
std::string lastBackupTable(const std::vector<lastBackupRow>& rows);

void lastBackupView();

}  // namespace tarnfold

// The backup archive a restore starts from: picked from a storage's backup
// listing or, on the local node only, typed as a file path; and its guest
// type, recognised from the name where the name tells it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "api/json.h"

namespace tarnfold {

// One entry of /nodes/NODE/storage/STORAGE/content. Size and CTime are 0
// when absent.
struct backupEntry {
  std::string VolID;
  double Size = 0;
  double CTime = 0;
};

template <>
inline constexpr auto jsonKeys<backupEntry> =
    std::array{textKey("volid", &backupEntry::VolID), numberKey("size", &backupEntry::Size),
               numberKey("ctime", &backupEntry::CTime)};

// Both pickers give the archive's reference, a volume ID or an absolute file
// path, sent to the API unchanged; nothing when cancelled or when a message
// box has already said why nothing can be chosen.

// A menu of the backups on `storage` as `node` sees them, newest first. On
// the local node an empty or unreadable listing leads to manualArchive, and
// the menu offers it as its last entry. For a restore over the guest
// `replacedID` (empty for a new guest), the label of a backup of another
// guest ends with " - backup of N".
std::optional<std::string> pickBackup(const std::string& node, const std::string& storage,
                                      const std::string& replacedID);

// A typed absolute path that names a regular file on this machine (symbolic
// links followed).
std::optional<std::string> manualArchive();

// "qemu", "lxc", or empty when the reference carries none of the markers.
std::string detectArchiveType(std::string_view reference);

// The ID of the guest the archive is a backup of, as its name gives it
// ("vzdump-qemu-100-...", "backup/vm/100/..."); empty when it gives none.
std::string archiveGuestID(std::string_view reference);

}  // namespace tarnfold

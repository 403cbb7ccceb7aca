#include "backup/archives.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include "api/pvesh.h"
#include "inventory/listings.h"
#include "os/session.h"
#include "text/textfmt.h"
#include "ui/dialogs.h"
#include "ui/prompts.h"

namespace tarnfold {

namespace {

// Backup-server volume IDs end in a time stamp, which alone would not say
// which guest the backup is of; their whole ID does.
std::string displayName(const std::string& volid) {
  size_t slash = volid.rfind('/');
  if (slash == std::string::npos || volid.find("backup/vm/") != std::string::npos ||
      volid.find("backup/ct/") != std::string::npos)
    return volid;
  return volid.substr(slash + 1);
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> pickBackup(const std::string& node, const std::string& storage,
                                      const std::string& replacedID) {
  std::vector<backupEntry> entries;
  failure error = pveshGet(entries, "/nodes/" + node + "/storage/" + storage + "/content",
                           {"--content", "backup"});
  // A typed path is checked on this machine, so it can only name an archive
  // for the node the program runs on.
  const bool local = node == nodeName;
  if (!error) {
    if (failure refused = refuseNUL(entries, "backup archive")) {
      // Unlike a failed listing, this one must be seen: an archive is the
      // target of a restore.
      message("Error", "Could not list backups on '" + storage + "':\n" + refused->Text);
      return std::nullopt;
    }
  }

  // A failed listing is not shown: for the operator it means the same as an
  // empty one, and on the local node there is still a way on.
  if (error || entries.empty()) {
    if (local) {
      message("No backups listed", "No backups were found on '" + storage +
                                       "'. You can enter an archive path manually.");
      return manualArchive();
    }
    message("No backups", "No backups were found on '" + storage + "' (" + node + ").");
    return std::nullopt;
  }

  // Newest first; backups made in the same second (one job's guests) by
  // volume, so that the list reads the same at every opening.
  std::stable_sort(entries.begin(), entries.end(), [](const backupEntry& a, const backupEntry& b) {
    if (a.CTime != b.CTime) return a.CTime > b.CTime;
    return a.VolID < b.VolID;
  });

  std::vector<std::string> items;
  items.reserve(entries.size() * 2 + 2);
  std::string scratch;
  for (size_t i = 0; i < entries.size(); ++i) {
    items.push_back(std::to_string(i + 1));
    std::string label =
        sprintfText("%s  %.1f GiB", std::string(cellText(displayName(entries[i].VolID), scratch)),
                    entries[i].Size / bytesPerGiB);
    // Every guest's backups are on the same storage; the one that would
    // replace a guest with another's system is told apart.
    const std::string of = archiveGuestID(entries[i].VolID);
    if (!replacedID.empty() && !of.empty() && of != replacedID) label += " - backup of " + of;
    items.push_back(std::move(label));
  }
  if (local) {
    items.push_back("manual");
    items.push_back("Enter an archive path manually...");
  }

  std::string answer = menu("Select backup", "Newest first:", items);
  if (answer.empty()) return std::nullopt;
  if (local && answer == "manual") return manualArchive();

  size_t n = 0;
  const char* end = answer.data() + answer.size();
  auto [next, parseError] = std::from_chars(answer.data(), end, n);
  if (parseError != std::errc() || next != end || n < 1 || n > entries.size()) return std::nullopt;
  return entries[n - 1].VolID;
}

std::optional<std::string> manualArchive() {
  return askUntilAccepted(
      "Backup archive", "Enter the full path to the vzdump archive:", "", "Archive not found",
      [](const std::string& typed) {
        std::error_code ignored;
        if (!typed.empty() && typed.front() == '/' &&
            std::filesystem::is_regular_file(typed, ignored))
          return std::string();
        return std::string("Enter an absolute path to an existing regular file.");
      });
}

// The VM markers are tested first, so a reference that carries markers of
// both kinds counts as a VM archive.
std::string detectArchiveType(std::string_view reference) {
  if (contains(reference, "vzdump-qemu-") || contains(reference, "backup/vm/")) return "qemu";
  if (contains(reference, "vzdump-lxc-") || contains(reference, "backup/ct/")) return "lxc";
  return {};
}

std::string archiveGuestID(std::string_view reference) {
  const std::string_view file = reference.substr(reference.rfind('/') + 1);
  std::string_view digits;
  for (std::string_view marker : {"vzdump-qemu-", "vzdump-lxc-"}) {
    if (file.rfind(marker, 0) == 0) digits = file.substr(marker.size());
  }
  if (digits.empty()) {
    for (std::string_view marker : {"backup/vm/", "backup/ct/"}) {
      const size_t at = reference.find(marker);
      if (at != std::string_view::npos) digits = reference.substr(at + marker.size());
    }
  }
  const size_t end = digits.find_first_not_of("0123456789");
  const std::string_view id = digits.substr(0, end);
  // The number must be followed by the name's next part.
  if (id.empty() || end == std::string_view::npos || (digits[end] != '-' && digits[end] != '/'))
    return {};
  return std::string(id);
}

}  // namespace tarnfold

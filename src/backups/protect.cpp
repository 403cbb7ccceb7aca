/*
 * Leads from a storage to one of its backups, then changes that backup's protected flag or notes
 * through the API. The two pickers return an empty optional when there is nothing to choose or no
 * choice was made, and protectMenu then ends without a change. volumePath is used twice:
 * pickVolume drops the backups it refuses, so the path protectMenu builds for the picked one is
 * not empty. Every change is confirmed, with its request shown, before setAttribute sends it.
 */
#include "backups/protect.h"

#include <algorithm>
#include <vector>

#include "api/pvesh.h"
#include "backups/jobs.h"
#include "inventory/listings.h"
#include "text/commandtext.h"
#include "text/termsafe.h"
#include "text/textfmt.h"
#include "ui/dialogs.h"

namespace tarnfold {

namespace {

std::optional<backupStore> pickStore() {
  std::vector<std::string> problems;
  const std::vector<backupStore> stores = backupStores(problems);
  if (stores.empty()) {
    message("No backup storage", problems.empty() ? "No enabled backup storage was found."
                                                  : terminalSafe(joinLines(problems, "\n")));
    return std::nullopt;
  }
  std::vector<std::string> items;
  // Items go in pairs, a tag and its label. The tag is the position counted from 1, since a
  // storage name can occur on several nodes and would not tell them apart.
  for (size_t i = 0; i < stores.size(); ++i) {
    items.push_back(std::to_string(i + 1));
    items.push_back(stores[i].Storage + (stores[i].Shared ? " (shared)" : " on " + stores[i].Node));
  }
  const std::string tag =
      menu("Backup storage", "Choose the storage that holds the backup:", items);
  // An answer that equals no tag, such as the empty one of a menu that was left, falls through to
  // the empty result.
  for (size_t i = 0; i < stores.size(); ++i)
    if (tag == std::to_string(i + 1)) return stores[i];
  return std::nullopt;
}

std::optional<backupVolume> pickVolume(const backupStore& store) {
  result<std::vector<backupVolume>> read = readBackups(store);
  if (!read) {
    message("Error", "Could not list the backups on " + store.Storage + ":\n" + read.error().Text);
    return std::nullopt;
  }
  std::vector<backupVolume> volumes = std::move(*read);
  // A backup whose identifier cannot form a request path could not be changed later, so it is not
  // offered at all.
  volumes.erase(
      std::remove_if(volumes.begin(), volumes.end(),
                     [&](const backupVolume& v) { return volumePath(store, v.VolID).empty(); }),
      volumes.end());
  if (volumes.empty()) {
    message("No backups", "Storage " + store.Storage + " holds no backups.");
    return std::nullopt;
  }
  std::stable_sort(volumes.begin(), volumes.end(),
                   [](const backupVolume& a, const backupVolume& b) { return a.CTime > b.CTime; });
  std::vector<std::string> items;
  // Tags are positions in the filtered and sorted list, so volumes must not change between here
  // and the lookup after the menu.
  for (size_t i = 0; i < volumes.size(); ++i) {
    items.push_back(std::to_string(i + 1));
    items.push_back(backupLabel(volumes[i]));
  }
  const std::string tag =
      menu("Select backup", "Backups on " + store.Storage + ", newest first:", items);
  for (size_t i = 0; i < volumes.size(); ++i)
    if (tag == std::to_string(i + 1)) return volumes[i];
  return std::nullopt;
}

void setAttribute(const std::string& path, const std::vector<std::string>& params,
                  const std::string& done) {
  result<std::string> answer = apiCall("set", path, params);
  if (!answer) {
    message("Error", "The storage refused the change:\n" + answer.error().Text);
    return;
  }
  message("Done", done);
}

}  // namespace

// The notes are folded to one line because the label is a single menu row. Escaping comes last and
// covers the joined text, so every part passes through it.
std::string backupLabel(const backupVolume& v) {
  std::string label = v.VolID + "  " + localTimeText(v.CTime);
  if (v.Protected == "1") label += "  [protected]";
  if (!v.Notes.empty()) label += "  " + oneLine(v.Notes);
  return terminalSafe(label);
}

std::string volumePath(const backupStore& store, const std::string& volid) {
  const std::string prefix = store.Storage + ":";
  // For storage "local", "local:backup/a" passes, "local2:backup/a" fails the comparison at the
  // "2", and a bare "local:" is refused by the length test because nothing follows the colon.
  if (volid.size() <= prefix.size() || volid.compare(0, prefix.size(), prefix) != 0) return "";
  // The identifier becomes the path's last part, slashes and all: nothing
  // that could climb out of it or break the argument.
  if (volid.find("..") != std::string::npos || volid.find("//") != std::string::npos) return "";
  // The byte is read as unsigned so that those from 0x80 up, as in UTF-8 names, pass; as negative
  // values they would count as below the space and be refused.
  for (unsigned char c : volid)
    if (c <= ' ' || c == 0x7f || c == '\\') return "";
  return "/nodes/" + store.Node + "/storage/" + store.Storage + "/content/" + volid;
}

void protectMenu() {
  std::optional<backupStore> store = pickStore();
  if (!store) return;
  std::optional<backupVolume> volume = pickVolume(*store);
  if (!volume) return;
  const std::string path = volumePath(*store, volume->VolID);
  // The escaped form is for texts on the screen only; the path keeps the identifier as the storage
  // gave it.
  const std::string shown = terminalSafe(volume->VolID);
  const bool isProtected = volume->Protected == "1";
  const std::string choice =
      menu("Backup " + shown, backupLabel(*volume),
           {isProtected ? "unprotect" : "protect",
            isProtected ? "Unprotect: let pruning and removal delete it again"
                        : "Protect: never pruned, not removable until unprotected",
            "notes", "Edit its notes"});
  if (choice == "protect") {
    if (!confirmAction("Protect backup " + shown +
                           "?\n\nA protected backup is never pruned by a retention and cannot be "
                           "removed until it is unprotected." +
                           runsNote(requestText("set", path, {"--protected", "1"})),
                       false))
      return;
    setAttribute(path, {"--protected", "1"}, "Backup " + shown + " is protected.");
  } else if (choice == "unprotect") {
    // Unlike the other two changes, this confirmation opens on No, since it exposes the backup to
    // deletion.
    if (!confirmAction("Unprotect backup " + shown +
                           "?\n\nA retention's pruning may then delete it with the next backup." +
                           runsNote(requestText("set", path, {"--protected", "0"})),
                       true))
      return;
    setAttribute(path, {"--protected", "0"}, "Backup " + shown + " is no longer protected.");
  } else if (choice == "notes") {
    std::optional<std::string> notes = inputValue(
        "Backup notes",
        "New notes for " + shown + " (now: " +
            (volume->Notes.empty() ? "none" : terminalSafe(oneLine(volume->Notes))) + "):");
    // Only a missing value ends the edit. An empty text goes on to the confirmation and is sent as
    // the new notes.
    if (!notes) return;
    if (!confirmAction("Set the notes of " + shown + " to:\n\n" + terminalSafe(*notes) +
                           runsNote(requestText("set", path, {"--notes", *notes})),
                       false))
      return;
    setAttribute(path, {"--notes", *notes}, "The notes of " + shown + " are saved.");
  }
}

}  // namespace tarnfold

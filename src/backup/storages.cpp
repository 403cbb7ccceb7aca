#include "backup/storages.h"

#include <algorithm>
#include <vector>

#include "api/pvesh.h"
#include "inventory/listings.h"
#include "text/patterns.h"
#include "text/textfmt.h"
#include "ui/dialogs.h"

namespace tarnfold {

namespace {

// The tag of the entry that leaves a choice to the backup. No storage
// identifier can start with "-" (the storage name pattern), so it never stands for one.
const char* const asInBackupTag = "-";

struct storageMenuTexts {
  std::string Content;     // the content type asked for
  std::string What;        // "backup storage", in the failure message
  std::string EmptyTitle;  // the message box when none is offered
  std::string Title;
  std::string Prompt;
  // A first entry (tag, label) that chooses no storage; empty: none.
  std::vector<std::string> First = {};
};

std::optional<std::string> pickStorage(const std::string& node, const storageMenuTexts& texts) {
  std::vector<storageEntry> entries;
  failure error = pveshGet(entries, "/nodes/" + node + "/storage",
                           {"--content", texts.Content, "--enabled", "1"});
  if (!error) error = refuseNUL(entries, "storage");
  if (error) {
    message("Storage error", "Could not list " + texts.What + " on " + node + ":\n" + error->Text);
    return std::nullopt;
  }

  // By name: the API answers in hash order, which changes from one call to
  // the next, and the storage picked by habit must stay the same.
  std::sort(entries.begin(), entries.end(),
            [](const storageEntry& a, const storageEntry& b) { return a.Storage < b.Storage; });
  // The identifier becomes a request parameter and a menu tag; one the
  // pattern refuses is left out rather than passed on.
  std::vector<std::string> items = texts.First;
  for (const storageEntry& s : entries) {
    if (!patterns().StorageName.matches(s.Storage)) continue;
    items.push_back(s.Storage);
    std::string scratch;
    items.push_back(sprintfText("%s, %.1f GiB free", std::string(cellText(s.Type, scratch)),
                                s.Avail / bytesPerGiB));
  }
  if (items.empty()) {
    message(texts.EmptyTitle,
            "No enabled storage with content type '" + texts.Content + "' on node " + node + ".");
    return std::nullopt;
  }

  std::string answer = menu(texts.Title, texts.Prompt, items);
  if (answer.empty()) return std::nullopt;
  if (!texts.First.empty() && answer == texts.First[0]) return std::string();
  return answer;
}

}  // namespace

std::optional<std::string> pickBackupStorage(const std::string& node) {
  return pickStorage(node, {"backup", "backup storage", "No backup storage",
                            "Backup storage (" + node + ")", "Select a storage:"});
}

std::optional<std::string> pickContainerStorage(const std::string& node) {
  return pickStorage(node,
                     {"rootdir", "container storage", "No container storage", "Target storage",
                      "Storage for the restored container's root disk and mount points:"});
}

std::optional<std::string> pickVMStorage(const std::string& node) {
  return pickStorage(node, {"images",
                            "VM storage",
                            "No VM storage",
                            "Target storage",
                            "Storage for the restored disks:",
                            {asInBackupTag, "Leave as in the backup"}});
}

}  // namespace tarnfold

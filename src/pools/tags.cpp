/*
 * Runs one bulk action over the guests that share a tag. tagAction leads the way: it reads the
 * guest list once, lets pickTag and pickAction ask the two questions, and hands the matching
 * guests to groupAction. The tag counts and the final selection come from that same list, so the
 * number offered beside a tag is the number of guests handed over. Leaving either menu without a
 * valid choice ends the flow before anything is changed.
 */
#include "pools/tags.h"

#include <algorithm>
#include <map>
#include <optional>

#include "inventory/listings.h"
#include "inventory/quorumguard.h"
#include "pools/bulk.h"
#include "ui/dialogs.h"
#include "ui/require.h"

namespace tarnfold {

namespace {

// An empty label marks an action that is not offered for tags. pickAction tests for it both when
// it builds the menu and when it reads the answer.
std::string actionLabel(bulkAction action) {
  switch (action) {
    case bulkAction::start:
      return "Start all stopped guests with the tag";
    case bulkAction::shutdown:
      return "Gracefully shut down all running guests with the tag";
    case bulkAction::snapshot:
      return "Snapshot all guests with the tag";
    case bulkAction::suspend:
      return "Suspend all running VMs with the tag";
    case bulkAction::resume:
      return "Resume all paused VMs with the tag";
    case bulkAction::stop:
      return "Stop all guests with the tag";
    case bulkAction::backup:
      // A backup goes out per node, with its storage picked for a pool.
      break;
  }
  return {};
}

// Only an offered tag is taken: the dialog's answer names a group of guests.
std::optional<std::string> pickTag(const std::vector<guest>& gs) {
  const std::vector<std::pair<std::string, int>> tags = tagsInUse(gs);
  if (tags.empty()) {
    message("No tags", "No guest in the cluster has a tag.");
    return std::nullopt;
  }
  std::vector<std::string> items;
  std::string scratch;
  // Tag text and count alternate in the flat list, so the tag at index i stands at items[2 * i]:
  // the third tag is items[4]. The lookup below relies on this to return the tag as read, not its
  // displayed form.
  for (const auto& [tag, count] : tags) {
    items.push_back(std::string(cellText(tag, scratch)));
    items.push_back(std::to_string(count) + " guests");
  }
  const std::string chosen = menu("Select tag", "Tag:", items);
  for (size_t i = 0; i < tags.size(); ++i)
    if (!chosen.empty() && items[2 * i] == chosen) return tags[i].first;
  return std::nullopt;
}

// Gives nullopt for an empty answer and for one that is not the word of an offered action, so
// backup can't come out of here.
std::optional<bulkAction> pickAction(const std::string& tag) {
  std::vector<std::string> items;
  for (bulkAction action : bulkActions)
    if (!actionLabel(action).empty())
      items.insert(items.end(), {std::string(actionText(action).Word), actionLabel(action)});
  items.insert(items.end(), {"back", "Back"});
  std::string scratch;
  const std::string chosen = menu("Guests with tag '" + std::string(cellText(tag, scratch)) + "'",
                                  "Choose an action:", items);
  for (bulkAction action : bulkActions)
    if (!chosen.empty() && chosen == actionText(action).Word && !actionLabel(action).empty())
      return action;
  return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::string, int>> tagsInUse(const std::vector<guest>& gs) {
  std::map<std::string, int> counts;
  for (const guest& g : gs) {
    // A tag given twice on one guest counts that guest once.
    std::vector<std::string> own = g.Tags;
    // std::unique drops only neighbouring duplicates, hence the sort: web, db, web becomes db,
    // web, web and then db, web, adding one to each count.
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    for (const std::string& tag : own) ++counts[tag];
  }
  return {counts.begin(), counts.end()};
}

std::vector<guest> guestsWithTag(const std::vector<guest>& gs, const std::string& tag) {
  std::vector<guest> out;
  for (const guest& g : gs)
    if (std::find(g.Tags.begin(), g.Tags.end(), tag) != g.Tags.end()) out.push_back(g);
  return out;
}

void tagAction() {
  if (!requireCommand("pvesh")) return;
  result<std::vector<guest>> inventory = listGuests("");
  if (!inventory) {
    message("Error", "Could not list guests:\n" + inventory.error().Text);
    return;
  }
  std::optional<std::string> tag = pickTag(*inventory);
  if (!tag) return;
  std::optional<bulkAction> action = pickAction(*tag);
  if (!action) return;
  // For shutdown and stop the condition ends before refusedWithoutQuorum is called, so they go
  // ahead without a quorum check.
  if (*action != bulkAction::shutdown && *action != bulkAction::stop && refusedWithoutQuorum())
    return;
  // Tags are cluster text: the confirmation shows them as every label does.
  std::string scratch;
  const std::string shown(cellText(*tag, scratch));
  groupAction(*action, guestsWithTag(*inventory, *tag), "with tag '" + shown + "'", "tag " + shown);
}

}  // namespace tarnfold

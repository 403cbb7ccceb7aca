#include "inventory/pickers.h"

#include <algorithm>
#include <utility>

#include "api/pvesh.h"
#include "inventory/listings.h"
#include "text/patterns.h"
#include "text/textfmt.h"
#include "ui/dialogs.h"
#include "ui/require.h"

namespace tarnfold {

namespace {

// "[VM] web (running) on alpha {prod} locked:backup HA:started #db"; cluster
// text escaped as in tables.
std::string guestLabel(const guest& g) {
  std::string scratch;
  std::string out(g.kindMark());
  out += ' ';
  out += cellText(g.Name, scratch);
  out += " (";
  out += cellText(g.Status, scratch);
  out += ") on ";
  out += cellText(g.Node, scratch);
  if (!g.Pool.empty()) {
    out += " {";
    out += cellText(g.Pool, scratch);
    out += '}';
  }
  const std::string marks = guestMarks(g);
  if (!marks.empty()) {
    out += ' ';
    out += marks;
  }
  return out;
}

// A tag matches the filter as a pool does.
bool hasTagContaining(const guest& g, std::string_view lowerPart) {
  for (const std::string& tag : g.Tags)
    if (containsFolded(tag, lowerPart)) return true;
  return false;
}

// Longer than any ID, name, node or pool worth typing.
constexpr size_t shownFilterLimit = 60;

// Quoted back in a box or a prompt, a pasted filter of any length would
// push the dialog's argument past the kernel's limit, and "Nothing found"
// would become "Could not show a dialog"; a cut one says the same.
std::string quotedFilter(const std::string& filter) {
  std::string scratch;
  std::string_view typed = cellText(filter, scratch);
  return "\"" +
         (codePoints(typed) > shownFilterLimit ? cutTo(typed, shownFilterLimit) + "..."
                                               : std::string(typed)) +
         "\"";
}

struct filterChoice {
  std::vector<guest> Guests;  // what the menu offers
  std::string Prompt;         // the menu's prompt
  bool Picked = false;        // a typed ID named one guest: Guests holds it alone
};

// The filter step of a picker with more guests than one screen of the menu
// shows. Nothing when cancelled or when nothing matched (said in a box).
// `tooMany`, when not empty, says why the filter is asked again: the last
// one matched more guests than one menu can carry.
std::optional<filterChoice> askFilter(const std::vector<guest>& all, const std::string& prompt,
                                      const std::string& tooMany) {
  const std::string total = std::to_string(all.size());
  std::optional<std::string> typed = inputValue(
      "Select guest", prompt + "\n\n" + (tooMany.empty() ? "" : tooMany + "\n\n") + total +
                          " guests. Type part of an ID, a name, a node or a pool to narrow the "
                          "list" +
                          (tooMany.empty() ? ", or nothing for all of them:" : ":"));
  if (!typed) return std::nullopt;
  for (const guest& g : all) {
    if (std::to_string(g.ID) == *typed) return filterChoice{{g}, "", true};
  }
  const std::string shownFilter = quotedFilter(*typed);
  if (typed->empty()) return filterChoice{all, "All " + total + " guests.\n" + prompt, false};
  std::vector<guest> matches = filterGuests(all, *typed);
  if (matches.empty()) {
    message("Nothing found", "No guest matches " + shownFilter + ".");
    return std::nullopt;
  }
  std::string count = std::to_string(matches.size()) + " of " + total + " guests match " +
                      shownFilter + ".\n" + prompt;
  return filterChoice{std::move(matches), std::move(count), false};
}

}  // namespace

std::vector<guest> filterGuests(const std::vector<guest>& gs, std::string_view filter) {
  std::string part(filter);
  for (char& c : part) c = lowerASCII(c);
  std::vector<guest> out;
  for (const guest& g : gs) {
    if (containsFolded(std::to_string(g.ID), part) || containsFolded(g.Name, part) ||
        containsFolded(g.Node, part) || containsFolded(g.Pool, part) || hasTagContaining(g, part))
      out.push_back(g);
  }
  return out;
}

std::optional<listingChoice> filterListing(std::vector<guest>&& all, const std::string& title) {
  const std::string total = std::to_string(all.size());
  std::optional<std::string> typed =
      inputValue(title, total +
                            " guests. Type part of an ID, a name, a node or a pool to narrow the "
                            "list, or nothing for all of them:");
  if (!typed) return std::nullopt;
  if (typed->empty()) return listingChoice{std::move(all), ""};
  const std::string shownFilter = quotedFilter(*typed);
  std::vector<guest> matches = filterGuests(all, *typed);
  if (matches.empty()) {
    message("Nothing found", "No guest matches " + shownFilter + ".");
    return std::nullopt;
  }
  std::string note =
      std::to_string(matches.size()) + " of " + total + " guests match " + shownFilter + ".\n";
  return listingChoice{std::move(matches), std::move(note)};
}

// Guest i takes slots 2i (tag) and 2i + 1 (label); pickGuest depends on this layout to get from a
// tag back to a guest.
std::vector<std::string> guestMenuItems(const std::vector<guest>& gs) {
  std::vector<std::string> items;
  items.reserve(gs.size() * 2);
  for (const guest& g : gs) {
    items.push_back(std::to_string(g.ID));
    items.push_back(guestLabel(g));
  }
  return items;
}

namespace {
const guestPreselection* preselected = nullptr;
}  // namespace

guestPreselection::guestPreselection(int64_t id) : previous_(preselected), id_(id) {
  preselected = this;
}
guestPreselection::~guestPreselection() { preselected = previous_; }

std::optional<guest> pickGuest(const std::string& type, const std::string& prompt) {
  if (!requireCommand("pvesh")) return std::nullopt;
  result<std::vector<guest>> listed = listGuests(type);
  if (!listed) {
    message("Error", "Could not list guests:\n" + listed.error().Text);
    return std::nullopt;
  }
  if (preselected) {
    for (const guest& g : *listed)
      if (g.ID == preselected->id_) return g;
    message("Nothing found",
            "Guest " + std::to_string(preselected->id_) + " is no longer in the cluster.");
    return std::nullopt;
  }
  if (listed->empty()) {
    message("Nothing found", "No matching guests were found in the cluster.");
    return std::nullopt;
  }
  // Beyond one screen of the menu, the list scrolls a line at a time, and
  // whiptail's menu cannot jump by typing more than a first character: a
  // filter finds a guest among thousands where paging cannot.
  std::vector<guest> offered = std::move(*listed);
  std::string menuPrompt = prompt;
  const size_t screen =
      static_cast<size_t>(menuSize(prompt, offered.size() * 2, terminalSize()).ListHeight);
  std::vector<std::string> items;
  if (offered.size() > screen) {
    // A menu too big for one program start could not be shown at all
    // ("argument list too long"): the filter is asked again, narrower.
    std::string tooMany;
    for (;;) {
      std::optional<filterChoice> choice = askFilter(offered, prompt, tooMany);
      if (!choice) return std::nullopt;
      if (choice->Picked) return std::move(choice->Guests.front());
      items = guestMenuItems(choice->Guests);
      if (menuFitsOneCall(choice->Prompt, items)) {
        offered = std::move(choice->Guests);
        menuPrompt = std::move(choice->Prompt);
        break;
      }
      tooMany = std::to_string(choice->Guests.size()) +
                " guests matched: more than one menu can show. Type a narrower filter.";
    }
  } else {
    items = guestMenuItems(offered);
  }
  std::string answer = menu("Select guest", menuPrompt, items);
  if (answer.empty()) return std::nullopt;
  for (size_t i = 0; i < offered.size(); ++i) {
    if (items[2 * i] == answer) return std::move(offered[i]);
  }
  return std::nullopt;
}

result<std::vector<std::string>> listNodes(bool onlineOnly) {
  std::vector<nodeEntry> entries;
  if (failure error = pveshGet(entries, "/nodes")) return std::move(*error);
  const idPattern& nodeName = patterns().NodeName;
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (nodeEntry& e : entries) {
    if (!nodeName.matches(e.Node)) continue;
    if (onlineOnly && e.Status != "online") continue;
    names.push_back(std::move(e.Node));
  }
  // std::string compares as unsigned bytes: upper case before lower case,
  // node10 before node2.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> pickNode(const std::string& prompt, const std::string& exclude,
                                    bool onlineOnly) {
  result<std::vector<std::string>> nodes = listNodes(onlineOnly);
  if (!nodes) {
    message("Error", "Could not list nodes:\n" + nodes.error().Text);
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (std::string& name : *nodes)
    if (exclude.empty() || name != exclude) names.push_back(std::move(name));
  return pickNodeFrom(prompt, names);
}

std::optional<std::string> pickNodeFrom(const std::string& prompt,
                                        const std::vector<std::string>& names) {
  std::vector<std::string> items;
  items.reserve(names.size() * 2);
  for (const std::string& name : names) {
    items.push_back(name);
    items.push_back("node");
  }
  if (items.empty()) {
    message("No nodes", "No suitable nodes were found.");
    return std::nullopt;
  }
  if (items.size() == 2) return std::move(items[0]);
  std::string answer = menu("Select node", prompt, items);
  if (answer.empty()) return std::nullopt;
  return answer;
}

}  // namespace tarnfold

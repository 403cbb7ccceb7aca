#include "inventory/pickers.h"

#include <algorithm>
#include <utility>

#include "api/pvesh.h"
#include "host/dialogs.h"
#include "host/require.h"
#include "host/validate.h"

namespace tarnfold {

namespace {

// "[VM] web (running) on alpha {prod}"
std::string guestLabel(const guest& g) {
  std::string out = g.Type == "lxc" ? "[CT] " : "[VM] ";
  out += g.Name;
  out += " (";
  out += g.Status;
  out += ") on ";
  out += g.Node;
  if (!g.Pool.empty()) {
    out += " {";
    out += g.Pool;
    out += '}';
  }
  return out;
}

}  // namespace

pickedGuest pickGuest(const std::string& typ, const std::string& prompt) {
  if (!requireCommand("pvesh")) return {};
  guestList l = listGuests(typ);
  if (l.Err) {
    message("Error", "Could not list guests:\n" + l.Err->Text);
    return {};
  }
  if (l.Guests.empty()) {
    message("Nothing found", "No matching guests were found in the cluster.");
    return {};
  }
  std::vector<std::string> items;
  items.reserve(l.Guests.size() * 2);
  for (const guest& g : l.Guests) {
    items.push_back(std::to_string(g.ID));
    items.push_back(guestLabel(g));
  }
  std::string answer = menu("Select guest", prompt, items);
  if (answer.empty()) return {};
  for (size_t i = 0; i < l.Guests.size(); ++i) {
    if (items[2 * i] == answer) return {std::move(l.Guests[i]), true};
  }
  return {};
}

nodeList listNodes(bool onlineOnly) {
  std::vector<nodeEntry> entries;
  if (failure err = pveshGet(entries, "/nodes")) return {{}, std::move(err)};
  const idPattern& nodeRe = patterns().nodeRe;
  nodeList out;
  out.Names.reserve(entries.size());
  for (nodeEntry& e : entries) {
    if (!nodeRe.matches(e.Node)) continue;
    if (onlineOnly && e.Status != "online") continue;
    out.Names.push_back(std::move(e.Node));
  }
  // std::string compares as unsigned bytes: upper case before lower case,
  // node10 before node2.
  std::sort(out.Names.begin(), out.Names.end());
  return out;
}

pickedNode pickNode(const std::string& prompt, const std::string& exclude, bool onlineOnly) {
  nodeList l = listNodes(onlineOnly);
  if (l.Err) {
    message("Error", "Could not list nodes:\n" + l.Err->Text);
    return {};
  }
  std::vector<std::string> items;
  items.reserve(l.Names.size() * 2);
  for (std::string& name : l.Names) {
    if (!exclude.empty() && name == exclude) continue;
    items.push_back(std::move(name));
    items.push_back("node");
  }
  if (items.empty()) {
    message("No nodes", "No suitable nodes were found.");
    return {};
  }
  if (items.size() == 2) return {std::move(items[0]), true};
  std::string answer = menu("Select node", prompt, items);
  if (answer.empty()) return {};
  return {std::move(answer), true};
}

}  // namespace tarnfold

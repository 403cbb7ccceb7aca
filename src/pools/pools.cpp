#include "pools/pools.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "api/pvesh.h"
#include "inventory/listings.h"
#include "inventory/pickers.h"
#include "ui/dialogs.h"
#include "ui/require.h"
#include "ui/viewers.h"

namespace tarnfold {

namespace {

// The pool list with the message box a failed read gets; nothing when it
// failed.
std::optional<std::vector<pool>> readPools() {
  result<std::vector<pool>> pools = listPools();
  if (!pools) {
    message("Error", "Could not list pools:\n" + pools.error().Text);
    return std::nullopt;
  }
  return std::move(*pools);
}

// Member counts and tables are a courtesy here: a failed inventory read
// shows every pool as empty rather than hiding the pools themselves.
// The guests of `list` that `kept` holds too (a guest ID names one guest in
// the whole cluster), in the order of `list`.
std::vector<guest> keptIn(const std::vector<guest>& list, const std::vector<guest>& kept) {
  std::unordered_set<int64_t> ids;
  for (const guest& k : kept) ids.insert(k.ID);
  std::vector<guest> out;
  for (const guest& g : list)
    if (ids.count(g.ID) != 0) out.push_back(g);
  return out;
}

std::vector<guest> inventoryOrNothing() {
  result<std::vector<guest>> guests = listGuests("");
  if (!guests) return {};
  return std::move(*guests);
}

// One member entry of the pool read as a resource entry, which it has the
// form of. Nothing when a field has the wrong kind.
std::optional<resource> memberResource(const jsonValue& entry) {
  resource r;
  for (const auto& [key, value] : entry.Members) {
    using kind = jsonValue::kind;
    if (value.Kind == kind::null) continue;
    std::string* text = key == "type"      ? &r.Type
                        : key == "node"    ? &r.Node
                        : key == "status"  ? &r.Status
                        : key == "name"    ? &r.Name
                        : key == "hastate" ? &r.HAState
                                           : nullptr;
    if (text != nullptr) {
      if (value.Kind != kind::text) return std::nullopt;
      *text = value.Text;
    } else if (key == "vmid" || key == "template") {
      if (value.Kind != kind::number) return std::nullopt;
      // Only a whole number is an ID; anything else stays as text that
      // guestsFrom refuses.
      const double n = value.Number;
      const bool whole = std::isfinite(n) && std::trunc(n) == n && std::fabs(n) < 9.0e15;
      (key == "vmid" ? r.VMID : r.Template) =
          whole ? std::to_string(static_cast<long long>(n)) : std::string("-");
    }
  }
  return r;
}

}  // namespace

result<std::vector<guest>> readPoolMembers(const std::string& id) {
  jsonMap answer;
  if (failure error = pveshGet(answer, "/pools/" + id)) return std::move(*error);
  std::vector<resource> entries;
  auto members = answer.find("members");
  if (members != answer.end() && members->second.Kind != jsonValue::kind::null) {
    if (members->second.Kind != jsonValue::kind::array)
      return fail("pool members: expected a list");
    size_t n = 0;
    for (const jsonValue& item : members->second.Items) {
      ++n;
      std::optional<resource> r;
      if (item.Kind == jsonValue::kind::object) r = memberResource(item);
      if (!r) return fail("pool members: element " + std::to_string(n) + " does not fit");
      entries.push_back(std::move(*r));
    }
  }
  if (failure error = refuseNUL(entries, "pool member")) return std::move(*error);
  // Storages are members of a pool too; guestsFrom keeps the guests.
  std::vector<guest> out = guestsFrom(std::move(entries), "");
  for (guest& g : out) g.Pool = id;
  return out;
}

result<std::vector<pool>> listPools() {
  std::vector<pool> pools;
  if (failure error = pveshGet(pools, "/pools")) return std::move(*error);
  if (failure error = refuseNUL(pools, "pool")) return std::move(*error);
  // std::string compares as unsigned bytes: Prod before dev, web10 before web2.
  std::sort(pools.begin(), pools.end(), [](const pool& a, const pool& b) { return a.ID < b.ID; });
  return pools;
}

std::vector<guest> poolMembers(const std::vector<guest>& gs, const std::string& id) {
  std::vector<guest> out;
  for (const guest& g : gs) {
    // A guest outside every pool has an empty Pool, and no pool has an
    // empty ID worth matching it to.
    if (!g.Pool.empty() && g.Pool == id) out.push_back(g);
  }
  return out;
}

std::optional<std::string> pickPool(std::optional<result<std::vector<guest>>>& inventoryRead) {
  if (!requireCommand("pvesh")) return std::nullopt;
  std::optional<std::vector<pool>> read = readPools();
  if (!read) return std::nullopt;
  const std::vector<pool>& pools = *read;
  if (pools.empty()) {
    message("No pools", "No resource pools are defined in this cluster.");
    return std::nullopt;
  }
  inventoryRead.emplace(listGuests(""));
  // Counted in one pass over the guests, however many pools there are.
  // Member counts are a courtesy: a failed read shows every pool as empty.
  std::unordered_map<std::string, size_t> counts;
  if (*inventoryRead)
    for (const guest& g : **inventoryRead)
      if (!g.Pool.empty()) ++counts[g.Pool];
  std::vector<std::string> items;
  items.reserve(pools.size() * 2);
  for (const pool& p : pools) {
    const auto counted = counts.find(p.ID);
    std::string label = std::to_string(counted == counts.end() ? 0 : counted->second) + " guests";
    if (!p.Comment.empty()) label += " - " + oneLine(p.Comment);
    items.push_back(p.ID);
    items.push_back(std::move(label));
  }
  std::string answer = menu("Select pool", "Resource pool:", items);
  if (answer.empty()) return std::nullopt;
  return answer;
}

void showPools() {
  if (!requireCommand("pvesh")) return;
  std::optional<std::vector<pool>> read = readPools();
  if (!read) return;
  const std::vector<pool>& pools = *read;
  const std::vector<guest> inventory = inventoryOrNothing();
  std::vector<std::vector<guest>> members;
  std::vector<guest> shown;
  for (const pool& p : pools) {
    members.push_back(poolMembers(inventory, p.ID));
    shown.insert(shown.end(), members.back().begin(), members.back().end());
  }
  // More members than the view shows at once are narrowed first, as in the
  // guest listings (the pools' headings are not counted, so that a handful
  // of small pools is never asked about); a pool then shows the members that
  // match, and a pool without any is left out.
  std::string note;
  if (shown.size() > static_cast<size_t>(viewTextRows())) {
    std::optional<listingChoice> narrowed = filterListing(std::move(shown), "Resource pools");
    if (!narrowed) return;
    shown = std::move(narrowed->Guests);
    note = std::move(narrowed->Note);
    if (!note.empty())
      for (std::vector<guest>& list : members) list = keptIn(list, shown);
  }
  // One layout for every table, so that they line up and one note serves.
  const tableLayout layout = fitGuestTable(shown, viewTextWidth());
  std::string text = note + tableNote(layout);
  std::string scratch;
  for (size_t i = 0; i < pools.size(); ++i) {
    const pool& p = pools[i];
    if (!note.empty() && members[i].empty()) continue;
    text += "== ";
    text += cellText(p.ID, scratch);
    text += " ==";
    if (!p.Comment.empty()) text += "  (" + oneLine(p.Comment) + ")";
    text += '\n';
    text += guestTable(members[i], layout);
    text += '\n';
  }
  if (pools.empty()) text = "No resource pools are defined.\n";
  displayText("Resource pools", text);
}

}  // namespace tarnfold

#include "inventory/guest.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "api/pvesh.h"
#include "text/patterns.h"

namespace tarnfold {

namespace {

// An optional sign and decimal digits only, within int64. from_chars alone
// would accept a prefix ("12abc"), and refuses a leading "+".
std::optional<int64_t> parseID(std::string_view s) {
  size_t digits = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) digits = 1;
  if (digits == s.size()) return std::nullopt;
  for (size_t i = digits; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  if (s[0] == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [end, parseError] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (parseError != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string decimal(int64_t v) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  return std::string(digits, r.ptr);
}

// The platform's tag list, ";"-separated; empty parts carry no tag.
std::vector<std::string> splitTags(std::string_view tags) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= tags.size()) {
    size_t end = tags.find(';', start);
    if (end == std::string_view::npos) end = tags.size();
    if (end > start) out.emplace_back(tags.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The guest IDs the platform gives and accepts (its "pve-vmid" format): a
// request with any other ID in its path or as --vmid is not one we mean to
// send.
constexpr int64_t lowestGuestID = 100;
constexpr int64_t highestGuestID = 999999999;

// The ID of a resource that makes a guest record, if it does.
std::optional<int64_t> usableGuestID(const resource& r, std::string_view type) {
  if (r.Type != "qemu" && r.Type != "lxc") return std::nullopt;
  if (!type.empty() && r.Type != type) return std::nullopt;
  std::optional<int64_t> id = parseID(r.VMID);
  if (!id || *id < lowestGuestID || *id > highestGuestID) return std::nullopt;
  if (!patterns().NodeName.matches(r.Node)) return std::nullopt;
  return id;
}

// Shared by both forms of guestsFrom: Take either copies or moves a text out
// of the resource. The survivors are sorted as (ID, position) pairs and the
// guests built once in their final order, so no guest is moved by the sort.
template <class Resources, class Take>
std::vector<guest> selectGuests(Resources& resources, std::string_view type, Take take) {
  struct kept {
    int64_t ID;
    size_t At;
  };
  std::vector<kept> keep;
  keep.reserve(resources.size());
  for (size_t i = 0; i < resources.size(); ++i) {
    if (std::optional<int64_t> id = usableGuestID(resources[i], type)) keep.push_back({*id, i});
  }
  std::sort(keep.begin(), keep.end(), [](const kept& a, const kept& b) { return a.ID < b.ID; });

  std::vector<guest> out;
  out.reserve(keep.size());
  for (const kept& k : keep) {
    auto& entry = resources[k.At];
    const bool isTemplate = entry.Template == "1";
    // Braced, not emplace_back's parentheses: clang 14 has no parenthesised
    // aggregate initialisation.
    out.push_back(guest{k.ID, take(entry.Name),
                        isTemplate ? std::string("template") : take(entry.Status), take(entry.Node),
                        take(entry.Type), take(entry.Pool), isTemplate, take(entry.Lock),
                        take(entry.HAState), splitTags(entry.Tags)});
  }
  return out;
}

}  // namespace

std::string_view guest::kindMark() const { return Type == "lxc" ? "[CT]" : "[VM]"; }

std::string guest::shortText() const {
  std::string out = decimal(ID);
  out.reserve(out.size() + Name.size() + Node.size() + 10);
  out += ' ';
  out += Name;
  out += ' ';
  out += kindMark();
  out += " on ";
  out += Node;
  return out;
}

std::string guest::path(std::string_view suffix) const {
  std::string out = "/nodes/";
  out += Node;
  out += '/';
  out += Type;
  out += '/';
  out += decimal(ID);
  out += suffix;
  return out;
}

const guestKind& kindOf(std::string_view type) { return type == "lxc" ? kindCT : kindVM; }

std::string capitalize(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

result<std::vector<resource>> fetchResources() {
  std::vector<resource> out;
  if (failure error = pveshGet(out, "/cluster/resources")) return std::move(*error);
  // Every guest record is built from these entries.
  if (failure error = refuseNUL(out, "resource")) return std::move(*error);
  return out;
}

std::vector<guest> guestsFrom(const std::vector<resource>& resources, std::string_view type) {
  return selectGuests(resources, type,
                      [](const std::string& s) -> const std::string& { return s; });
}

std::vector<guest> guestsFrom(std::vector<resource>&& resources, std::string_view type) {
  return selectGuests(resources, type,
                      [](std::string& s) -> std::string&& { return std::move(s); });
}

int guestsLeftOut(const std::vector<resource>& resources, std::string_view type) {
  int left = 0;
  for (const resource& r : resources) {
    if (r.Type != "qemu" && r.Type != "lxc") continue;
    if (!type.empty() && r.Type != type) continue;
    if (!usableGuestID(r, type)) ++left;
  }
  return left;
}

result<std::vector<guest>> listGuests(std::string_view type) {
  result<std::vector<resource>> r = fetchResources();
  if (!r) return r.error();
  return guestsFrom(std::move(*r), type);
}

std::optional<guest> findGuest(std::string_view id) {
  result<std::vector<guest>> guests = listGuests("");
  if (!guests) return std::nullopt;
  for (guest& g : *guests) {
    if (decimal(g.ID) == id) return std::move(g);
  }
  return std::nullopt;
}

namespace {

struct liveStatus {
  std::string Status;
};

}  // namespace

template <>
inline constexpr auto jsonKeys<liveStatus> = std::array{textKey("status", &liveStatus::Status)};

result<std::string> currentStatus(const guest& g) {
  liveStatus now;
  if (failure error = pveshGet(now, g.path("/status/current"))) return *error;
  return now.Status;
}

}  // namespace tarnfold

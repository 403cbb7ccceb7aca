// The interactive choosers of one guest or one node. Each reads the cluster
// afresh and explains every failure in a message box itself, so a caller only
// tests whether something was picked: nothing means cancelled or already
// reported.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/json.h"
#include "base/result.h"
#include "inventory/guest.h"

namespace tarnfold {

// One entry of /nodes; Status is "online" when the node is up.
struct nodeEntry {
  std::string Node;
  std::string Status;
};

template <>
inline constexpr auto jsonKeys<nodeEntry> =
    std::array{textKey("node", &nodeEntry::Node), textKey("status", &nodeEntry::Status)};

// A menu of every guest of `type` ("qemu", "lxc", or empty for both). When
// there are more guests than the menu shows at once, an input box first asks
// for a filter (see filterGuests; empty keeps all) and the menu offers the
// matches and says how many matched; a typed ID of a listed guest picks that
// guest at once.
std::optional<guest> pickGuest(const std::string& type, const std::string& prompt);

// While one lives, pickGuest shows no picker and picks the guest with this ID
// as the cluster lists it now (a flow entered with its guest already chosen
// elsewhere); one no longer listed is said in a message box and picks
// nothing. Guards nest; the innermost holds.
class guestPreselection {
 public:
  explicit guestPreselection(int64_t id);
  ~guestPreselection();
  guestPreselection(const guestPreselection&) = delete;
  guestPreselection& operator=(const guestPreselection&) = delete;

 private:
  const guestPreselection* previous_;
  int64_t id_;
  friend std::optional<guest> pickGuest(const std::string&, const std::string&);
};

// The guests of `gs` whose ID (in decimal), name, node or pool contains
// `filter`, letters compared without regard to ASCII case, in the order of
// `gs`. The empty filter keeps every guest.
std::vector<guest> filterGuests(const std::vector<guest>& gs, std::string_view filter);

// The guests a listing longer than a screen shows: an input box titled
// `title` asks for a filter as the picker does (nothing keeps all), and Note
// says how many of how many matched ("" for all). Nothing when cancelled or
// when nothing matched, which a message box has said.
struct listingChoice {
  std::vector<guest> Guests;
  std::string Note;
};
std::optional<listingChoice> filterListing(std::vector<guest>&& all, const std::string& title);

// The guest picker's menu items: tag (the ID) and label per guest.
std::vector<std::string> guestMenuItems(const std::vector<guest>& gs);

// The names of the nodes that match NodeName (and are exactly "online" when
// onlineOnly is set), sorted by their bytes. Shows nothing.
result<std::vector<std::string>> listNodes(bool onlineOnly);

// A menu of the nodes but `exclude` (empty: none). When a single node is left
// it is returned without asking.
std::optional<std::string> pickNode(const std::string& prompt, const std::string& exclude,
                                    bool onlineOnly);

// A menu of the nodes `names`, in their order; the one node of a list of one
// is returned without asking, and an empty list is reported as no suitable
// node.
std::optional<std::string> pickNodeFrom(const std::string& prompt,
                                        const std::vector<std::string>& names);

}  // namespace tarnfold

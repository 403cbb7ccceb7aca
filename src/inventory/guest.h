// The cluster's resource list turned into the program's guests: the records
// every subsystem shares, the two guest kinds, and listing and lookup. Nothing
// is cached; every listing reads the whole resource list again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/json.h"
#include "base/result.h"

namespace tarnfold {

// One entry of /cluster/resources. VMID and Template keep the JSON number's
// literal text so that 1.5 or 1e2 can be told apart from a real ID.
struct resource {
  std::string Type;
  std::string Node;
  std::string Status;
  std::string Name;
  std::string VMID;
  std::string Pool;
  std::string Storage;
  double CPU = 0;
  double Mem = 0;
  double MaxMem = 0;
  double Disk = 0;
  double MaxDisk = 0;
  std::string Template;
  std::string Lock;     // the lock a task holds on the guest; absent without one
  std::string HAState;  // "hastate": present only for a guest the HA manager looks after
  std::string Tags;     // ";"-separated, in the order the admin gave them
};

template <>
inline constexpr auto jsonKeys<resource> =
    std::array{textKey("type", &resource::Type),
               textKey("node", &resource::Node),
               textKey("status", &resource::Status),
               textKey("name", &resource::Name),
               numberTextKey("vmid", &resource::VMID),
               textKey("pool", &resource::Pool),
               textKey("storage", &resource::Storage),
               numberKey("cpu", &resource::CPU),
               numberKey("mem", &resource::Mem),
               numberKey("maxmem", &resource::MaxMem),
               numberKey("disk", &resource::Disk),
               numberKey("maxdisk", &resource::MaxDisk),
               numberTextKey("template", &resource::Template),
               textKey("lock", &resource::Lock),
               textKey("hastate", &resource::HAState),
               textKey("tags", &resource::Tags)};

// One VM or container as it was when the list was read. Node always matches
// NodeName, so it is safe inside an API path.
struct guest {
  int64_t ID = 0;
  std::string Name;
  std::string Status;  // the platform's word, or "template"
  std::string Node;
  std::string Type;  // "qemu" or "lxc"
  std::string Pool;
  bool Template = false;
  // Why an action may be refused, and how the team groups guests: the lock
  // a task holds, the HA manager's state, the tags in their given order.
  std::string Lock = {};
  std::string HAState = {};
  std::vector<std::string> Tags = {};

  // "[CT]" for a container, "[VM]" for anything else: the mark by which
  // confirmations and menus tell the two kinds apart.
  std::string_view kindMark() const;
  // "100 web [VM] on alpha"
  std::string shortText() const;
  // "/nodes/NODE/TYPE/ID" followed by suffix.
  std::string path(std::string_view suffix) const;
};

struct guestKind {
  std::string Type;   // the API type word
  std::string Label;  // one guest of the kind, in prompts
  std::string Title;  // the whole kind, in titles
};

// Built during static initialisation: read them from functions, not from
// other static initialisers.
inline const guestKind kindVM{"qemu", "VM", "Virtual Machines (QEMU)"};
inline const guestKind kindCT{"lxc", "container", "Containers (LXC)"};

// kindCT for exactly "lxc", kindVM for anything else.
const guestKind& kindOf(std::string_view type);
// The first character upper-cased (ASCII words only).
std::string capitalize(std::string_view s);

// The whole resource list, in the API's order.
result<std::vector<resource>> fetchResources();

// The guests among `resources` of type `type` ("qemu", "lxc", or empty for both),
// sorted by ID. Entries whose VMID is not a whole number from 100 to
// 999999999 (the platform's guest IDs) or whose node name fails the node name pattern are
// skipped. The rvalue form moves the texts out.
std::vector<guest> guestsFrom(const std::vector<resource>& resources, std::string_view type);
std::vector<guest> guestsFrom(std::vector<resource>&& resources, std::string_view type);

// How many entries of `type` (as above) guestsFrom skips.
int guestsLeftOut(const std::vector<resource>& resources, std::string_view type);

// The guests of `type`, sorted by ID.
result<std::vector<guest>> listGuests(std::string_view type);

// The guest of either kind whose ID in decimal is exactly `id` ("0100" is not
// 100). A failed listing reads as not found.
std::optional<guest> findGuest(std::string_view id);

// The guest's state as its node reads it now (`status` of its
// status/current: "running", "stopped", ...), which the resource list may
// not show yet after a task.
result<std::string> currentStatus(const guest& g);

}  // namespace tarnfold

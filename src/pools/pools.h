// Resource pools as the cluster's API keeps them, and their members as the
// guest inventory names them: reading the pool list, choosing one pool and
// the listing of every pool with its guests. Everything reads afresh.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "api/json.h"
#include "base/result.h"
#include "inventory/guest.h"

namespace tarnfold {

// One entry of /pools. Comment is empty when the pool has none and may hold
// line breaks.
struct pool {
  std::string ID;
  std::string Comment;
};

template <>
inline constexpr auto jsonKeys<pool> =
    std::array{textKey("poolid", &pool::ID), textKey("comment", &pool::Comment)};

// Every pool, by ID in byte order.
result<std::vector<pool>> listPools();

// The guests of `gs` whose Pool is exactly `id`, in the order of `gs`.
std::vector<guest> poolMembers(const std::vector<guest>& gs, const std::string& id);

// The guests pool `id` holds as the pool itself lists them (/pools/ID), by
// ID, with the fields its entries give. Unlike poolMembers, it includes the
// guests of a node that has been silent for minutes, whose resource entries
// (status "unknown") may no longer name their pool.
result<std::vector<guest>> readPoolMembers(const std::string& id);

// A menu of every pool with its member count; the chosen pool's ID. Nothing
// when cancelled or when a message box has already said why no pool can be
// chosen. It hands out the guest inventory the menu was counted from (set
// once it has been read, a failed read included), for a caller that goes on
// with the pool's guests without reading the cluster's resources again.
std::optional<std::string> pickPool(std::optional<result<std::vector<guest>>>& inventory);

// Every pool with a table of its members, in the text viewer.
void showPools();

}  // namespace tarnfold

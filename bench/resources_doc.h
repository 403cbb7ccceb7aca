// The /cluster/resources answer of a large cluster that the benchmarks read:
// 10,000 guests (a third of them containers, every eleventh name with
// multi-byte characters, 2 % templates, all in pools), 10 nodes, 20 storages
// and 8 pools, with every key a real answer carries, in an order shuffled
// against the IDs so that sorting has real work.
#pragma once

#include <cstddef>
#include <string>

namespace tarnfold::bench {

inline constexpr int guests = 10000, nodes = 10, storages = 20, pools = 8;
inline constexpr std::size_t entries = guests + nodes + storages + pools;

// Built once, on first use.
const std::string& clusterResourcesDocument();

// The same kind of answer with any number of guests (the nodes, storages and
// pools stay as above), built afresh at every call.
std::string clusterResources(int guests);

}  // namespace tarnfold::bench

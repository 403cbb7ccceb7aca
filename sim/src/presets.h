// Ready-made clusters: "demo" (three nodes, one offline, a bit of
// everything the console shows), "empty" (one node, nothing on it) and
// "large" (N nodes and M guests from a seed, for benchmarks).
#pragma once

#include <cstdint>
#include <string>

#include "model.h"
#include "result.h"

namespace sim {

struct presetOptions {
  int64_t Nodes = 4;
  int64_t Guests = 1000;
  uint64_t Seed = 1;
};

result<clusterState> makePreset(const std::string& name, const presetOptions& options, double now);

}  // namespace sim

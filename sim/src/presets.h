// Ready-made clusters: "demo" (three nodes, one offline, a bit of
// everything the console shows), "empty" (one node, nothing on it) and
// "large" (N nodes and M guests from a seed, for benchmarks).
#pragma once

#include <cstdint>
#include <string>

#include "model.h"
#include "result.h"

namespace sim {

struct PresetOptions {
  int64_t nodes = 4;
  int64_t guests = 1000;
  uint64_t seed = 1;
};

Result<Cluster> makePreset(const std::string& name, const PresetOptions& options, double now);

}  // namespace sim

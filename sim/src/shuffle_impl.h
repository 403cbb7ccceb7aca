// Lists whose order the platform does not promise change order from call to
// call; the order follows from the seed and the call number, so a test run
// can be repeated exactly, and shuffling can be switched off.
#pragma once

#include <random>
#include <utility>

namespace sim {

template <class T>
void shuffleForCall(const callContext& ctx, std::vector<T>& items, uint64_t salt) {
  if (!ctx.Cluster.Controls.Shuffle || items.size() < 2) return;
  std::mt19937_64 random(ctx.Cluster.Controls.Seed * 0x9E3779B97F4A7C15ULL ^
                         ctx.Sequence * 0xBF58476D1CE4E5B9ULL ^ salt);
  for (size_t i = items.size() - 1; i > 0; --i) {
    size_t j = static_cast<size_t>(random() % (i + 1));
    std::swap(items[i], items[j]);
  }
}

}  // namespace sim

// The guest listing at 10,000 and at 100,000 guests: decode + filter + sort,
// and the guest table. Linear work shows the same time per guest at both
// sizes (the "per_guest" counter, in seconds).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "api/json.h"
#include "inventory/guest.h"
#include "inventory/listings.h"
#include "resources_doc.h"
#include "text/patterns.h"

namespace tarnfold {
namespace {

// The first call builds both documents, whichever is asked for; callers fetch theirs before the
// timed loop to keep that out of the figures. Any count other than 10,000 gets the large one.
const std::string& documentOf(int guests) {
  static const std::string small = bench::clusterResources(10000);
  static const std::string large = bench::clusterResources(100000);
  return guests == 10000 ? small : large;
}

// The rate flag multiplies the count by the iterations and divides by the measured time, and
// kInvert turns that into seconds per guest: 10 iterations over 10,000 guests in 0.5 s give 5e-06.
void perGuest(benchmark::State& state, int guests) {
  state.counters["per_guest"] = benchmark::Counter(
      static_cast<double>(guests),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ListingScaled(benchmark::State& state) {
  const int guests = static_cast<int>(state.range(0));
  const std::string& doc = documentOf(guests);
  for (auto _ : state) {
    std::vector<resource> list;
    if (failure err = decodeJSON(doc, list)) {
      state.SkipWithError(err->Text.c_str());
      break;
    }
    // The list is given up here, so each iteration must decode a fresh one.
    std::vector<guest> gs = guestsFrom(std::move(list), "");
    // Equality also shows that the node, storage and pool entries were dropped.
    if (gs.size() != static_cast<size_t>(guests)) {
      state.SkipWithError("wrong guest count");
      break;
    }
    benchmark::DoNotOptimize(gs.data());
  }
  perGuest(state, guests);
}
BENCHMARK(BM_ListingScaled)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_GuestTableScaled(benchmark::State& state) {
  const int guests = static_cast<int>(state.range(0));
  std::vector<resource> list;
  if (failure err = decodeJSON(documentOf(guests), list)) {
    state.SkipWithError(err->Text.c_str());
    return;
  }
  // Decoding and sorting happen once, before the loop, so only rendering is timed.
  std::vector<guest> gs = guestsFrom(std::move(list), "");
  for (auto _ : state) {
    std::string table = guestTable(gs);
    benchmark::DoNotOptimize(table.data());
  }
  perGuest(state, guests);
}
BENCHMARK(BM_GuestTableScaled)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnfold

int main(int argc, char** argv) {
  tarnfold::compilePatterns();
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the flags it knows, so anything left over is a mistyped argument and
  // ends the run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The guest listing of a large cluster, step by step: decoding a
// /cluster/resources answer of 10,000 guests (plus nodes, storages and pools,
// with every key a real answer carries) into resource records, turning them
// into sorted guests, both together, and rendering the guest table.
//
//   inventory_bench --dump-resources FILE   writes the answer and exits, so
//   that jq can be timed on exactly the same document.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/json.h"
#include "inventory/guest.h"
#include "inventory/listings.h"
#include "resources_doc.h"
#include "text/patterns.h"

namespace tarnfold {
namespace {

using bench::entries;
using bench::guests;

const std::string& document() { return bench::clusterResourcesDocument(); }

bool decodeAll(benchmark::State& state, std::vector<resource>& list) {
  failure err = decodeJSON(document(), list);
  if (err || list.size() != entries) {
    state.SkipWithError(err ? err->Text.c_str() : "wrong entry count");
    return false;
  }
  return true;
}

void BM_DecodeResources(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<resource> list;
    if (!decodeAll(state, list)) break;
    benchmark::DoNotOptimize(list.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
  state.counters["doc_bytes"] = static_cast<double>(document().size());
}
BENCHMARK(BM_DecodeResources)->Unit(benchmark::kMillisecond);

// The copying form, as the cluster overview uses it on a list it keeps.
void BM_GuestsFrom(benchmark::State& state) {
  std::vector<resource> list;
  if (!decodeAll(state, list)) return;
  for (auto _ : state) {
    std::vector<guest> gs = guestsFrom(list, "");
    if (gs.size() != guests) {
      state.SkipWithError("wrong guest count");
      break;
    }
    benchmark::DoNotOptimize(gs.data());
  }
}
BENCHMARK(BM_GuestsFrom)->Unit(benchmark::kMicrosecond);

// What listGuests does once pvesh has answered: decode, filter, sort.
void BM_DecodeFilterSort(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<resource> list;
    if (!decodeAll(state, list)) break;
    std::vector<guest> gs = guestsFrom(std::move(list), "");
    if (gs.size() != guests) {
      state.SkipWithError("wrong guest count");
      break;
    }
    benchmark::DoNotOptimize(gs.data());
  }
}
BENCHMARK(BM_DecodeFilterSort)->Unit(benchmark::kMillisecond);

void BM_GuestTable(benchmark::State& state) {
  std::vector<resource> list;
  if (!decodeAll(state, list)) return;
  std::vector<guest> gs = guestsFrom(std::move(list), "");
  size_t bytes = 0;
  for (auto _ : state) {
    std::string table = guestTable(gs);
    bytes = table.size();
    benchmark::DoNotOptimize(table.data());
  }
  state.counters["table_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GuestTable)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnfold

int main(int argc, char** argv) {
  tarnfold::compilePatterns();
  if (argc == 3 && std::strcmp(argv[1], "--dump-resources") == 0) {
    std::FILE* f = std::fopen(argv[2], "wbe");
    const std::string& doc = tarnfold::document();
    bool ok = f != nullptr && std::fwrite(doc.data(), 1, doc.size(), f) == doc.size();
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (!ok) {
      std::perror(argv[2]);
      return 1;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

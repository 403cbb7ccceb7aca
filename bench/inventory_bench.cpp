// The guest listing of a large cluster, step by step: decoding a
// /cluster/resources answer of 10,000 guests (plus nodes, storages and pools,
// with every key a real answer carries) into resource records, turning them
// into sorted guests, both together, and rendering the guest table.
//
//   inventory_bench --dump-resources FILE   writes the answer and exits, so
//   that bench/compare-jq can time jq on exactly the same document.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/json.h"
#include "host/validate.h"
#include "inventory/guest.h"
#include "inventory/listings.h"

namespace tarnfold {
namespace {

constexpr int guests = 10000, nodes = 10, storages = 20, pools = 8;
constexpr size_t entries = guests + nodes + storages + pools;

std::string clusterResources() {
  std::string doc = "[";
  char entry[1024];
  auto add = [&](int n) {
    if (doc.size() > 1) doc += ',';
    doc.append(entry, static_cast<size_t>(n));
  };
  // The API lists guests roughly by node, not by ID, so the sort has work.
  for (int k = 0; k < guests; ++k) {
    const int i = (k * 7919) % guests;
    const bool ct = i % 3 == 0, running = i % 4 != 0;
    const int vmid = 100 + i, node = i % nodes;
    // Every eleventh name carries multi-byte characters, some past the cut.
    const char* name =
        i % 11 == 0 ? "gäste-ünd-dïenste-%05d.example.org" : "guest-%05d.example.org";
    char nameBuf[64];
    std::snprintf(nameBuf, sizeof nameBuf, name, i);
    add(std::snprintf(
        entry, sizeof entry,
        R"({"id":"%s/%d","type":"%s","vmid":%d,"name":"%s","node":"node%d",)"
        R"("status":"%s","pool":"pool%d","cpu":%.6g,"maxcpu":%d,"mem":%d,"maxmem":%lld,)"
        R"("disk":%lld,"maxdisk":%lld,"uptime":%d,"netin":%lld,"netout":%lld,"diskread":%lld,)"
        R"("diskwrite":%lld,"template":%d,"hastate":"%s","lock":"%s","tags":"prod;web;tier%d"})",
        ct ? "lxc" : "qemu", vmid, ct ? "lxc" : "qemu", vmid, nameBuf, node,
        running ? "running" : "stopped", i % pools, running ? 0.0123 + (i % 100) * 4.35e-05 : 0.0,
        1 + i % 8, running ? 123456789 + i : 0, 4294967296LL * (1 + i % 4), 3221225472LL + i,
        34359738368LL, running ? 86400 + i : 0, 987654321LL * (i % 5), 123456789LL * (i % 9),
        555555555LL + i, 777777777LL + i, i % 50 == 0, i % 10 == 0 ? "started" : "",
        i % 97 == 0 ? "backup" : "", i % 3));
  }
  for (int n = 0; n < nodes; ++n)
    add(std::snprintf(entry, sizeof entry,
                      R"({"id":"node/node%d","type":"node","node":"node%d","status":"online",)"
                      R"("cpu":0.25,"maxcpu":64,"mem":137438953472,"maxmem":549755813888,)"
                      R"("disk":21474836480,"maxdisk":107374182400,"uptime":1234567,)"
                      R"("level":"","cgroup-mode":2})",
                      n, n));
  for (int s = 0; s < storages; ++s)
    add(std::snprintf(entry, sizeof entry,
                      R"({"id":"storage/node%d/store%d","type":"storage","node":"node%d",)"
                      R"("storage":"store%d","status":"available","plugintype":"zfspool",)"
                      R"("content":"images,rootdir","shared":0,"disk":1099511627776,)"
                      R"("maxdisk":4398046511104})",
                      s % nodes, s, s % nodes, s));
  for (int p = 0; p < pools; ++p)
    add(std::snprintf(entry, sizeof entry, R"({"id":"/pool/pool%d","type":"pool","pool":"pool%d"})",
                      p, p));
  doc += "]\n";
  return doc;
}

const std::string& document() {
  static const std::string doc = clusterResources();
  return doc;
}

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

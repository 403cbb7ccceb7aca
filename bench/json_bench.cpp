// Decoding and re-indenting a /cluster/resources answer of a large cluster:
// 10,000 guests, 10 nodes and 20 storages, with every key a real answer
// carries, so the decoder also pays for the keys it skips.
//
//   json_bench --dump FILE   writes the document and exits, so that other
//                            tools (jq -c .) can be timed on the same bytes
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/json.h"
#include "resources_doc.h"
#include "text/jsonindent.h"
#include "text/jsonreader.h"

namespace tarnfold {
namespace {

// Shaped like the console's `resource` record.
struct benchResource {
  std::string Type, Node, Status, Name, VMID, Pool, Storage;
  double CPU = 0, Mem = 0, MaxMem = 0, Disk = 0, MaxDisk = 0;
  std::string Template;
};

}  // namespace

template <>
inline constexpr auto jsonKeys<benchResource> =
    std::array{textKey("type", &benchResource::Type),
               textKey("node", &benchResource::Node),
               textKey("status", &benchResource::Status),
               textKey("name", &benchResource::Name),
               numberTextKey("vmid", &benchResource::VMID),
               textKey("pool", &benchResource::Pool),
               textKey("storage", &benchResource::Storage),
               numberKey("cpu", &benchResource::CPU),
               numberKey("mem", &benchResource::Mem),
               numberKey("maxmem", &benchResource::MaxMem),
               numberKey("disk", &benchResource::Disk),
               numberKey("maxdisk", &benchResource::MaxDisk),
               numberTextKey("template", &benchResource::Template)};

namespace {

const std::string& document() { return bench::clusterResourcesDocument(); }

void BM_DecodeClusterResources(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    std::vector<benchResource> list;
    failure err = decodeJSON(doc, list);
    if (err || list.size() != bench::entries) {
      state.SkipWithError(err ? err->Text.c_str() : "wrong entry count");
      break;
    }
    benchmark::DoNotOptimize(list.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * doc.size());
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_DecodeClusterResources)->Unit(benchmark::kMillisecond);

// Our reader alone, checking every value and building nothing: the floor
// under the decoders.
void BM_OurReaderAloneClusterResources(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    detail::jsonReader reader(doc);
    if (!reader.skipValue() || !reader.finish()) {
      state.SkipWithError("the document does not parse");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * doc.size());
}
BENCHMARK(BM_OurReaderAloneClusterResources)->Unit(benchmark::kMillisecond);

// nlohmann's reader alone, checking without building anything, for
// comparison: the decoders and the re-indenter's check were built on it once.
void BM_ReaderAloneClusterResources(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    if (!nlohmann::json::accept(doc)) {
      state.SkipWithError("the document does not parse");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * doc.size());
}
BENCHMARK(BM_ReaderAloneClusterResources)->Unit(benchmark::kMillisecond);

void BM_ReindentClusterResources(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    result<std::string> r = reindentJSON(doc);
    if (!r) {
      state.SkipWithError(r.error().Text.c_str());
      break;
    }
    benchmark::DoNotOptimize(r->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * doc.size());
}
BENCHMARK(BM_ReindentClusterResources)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnfold

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) {
    std::ofstream out(argv[2], std::ios::binary);
    out << tarnfold::document();
    out.close();
    if (!out) {
      std::fprintf(stderr, "json_bench: cannot write %s\n", argv[2]);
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

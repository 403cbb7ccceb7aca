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
#include "api/jsonreader.h"
#include "host/jsonindent.h"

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

constexpr int guests = 10000, nodes = 10, storages = 20;

std::string clusterResources() {
  std::string doc = "[";
  char entry[1024];
  auto add = [&](int n) {
    if (doc.size() > 1) doc += ',';
    doc.append(entry, n);
  };
  for (int i = 0; i < guests; ++i) {
    const bool ct = i % 3 == 0, running = i % 4 != 0;
    const int vmid = 100 + i, node = i % nodes;
    add(std::snprintf(
        entry, sizeof entry,
        R"({"id":"%s/%d","type":"%s","vmid":%d,"name":"guest-%05d.example.org","node":"node%d",)"
        R"("status":"%s","pool":"pool%d","cpu":%.6g,"maxcpu":%d,"mem":%d,"maxmem":%lld,)"
        R"("disk":%lld,"maxdisk":%lld,"uptime":%d,"netin":%lld,"netout":%lld,"diskread":%lld,)"
        R"("diskwrite":%lld,"template":%d,"hastate":"%s","lock":"%s","tags":"prod;web;tier%d"})",
        ct ? "lxc" : "qemu", vmid, ct ? "lxc" : "qemu", vmid, i, node,
        running ? "running" : "stopped", i % 7, running ? 0.0123 + (i % 100) * 4.35e-05 : 0.0,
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
  doc += "]\n";
  return doc;
}

const std::string& document() {
  static const std::string doc = clusterResources();
  return doc;
}

void BM_DecodeClusterResources(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    std::vector<benchResource> list;
    failure err = decodeJSON(doc, list);
    if (err || list.size() != guests + nodes + storages) {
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

// nlohmann's reader alone, with a handler that does nothing, for comparison:
// the decoders were built on it once, and the re-indenter still checks with it.
struct ignoreEverything {
  using json = nlohmann::json;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const std::exception&) { return false; }
};

void BM_ReaderAloneClusterResources(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    ignoreEverything handler;
    if (!nlohmann::json::sax_parse(doc.data(), doc.data() + doc.size(), &handler)) {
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
    reindentResult r = reindentJSON(doc);
    if (r.Err) {
      state.SkipWithError(r.Err->Text.c_str());
      break;
    }
    benchmark::DoNotOptimize(r.Text.data());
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

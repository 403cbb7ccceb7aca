/*
 * Writes a synthetic /cluster/resources answer as one JSON array, formatting each object into a
 * fixed buffer and appending it to a string. Guests come first, then nodes, storages and pools.
 * Every field follows from the entry's number, so equal guest counts give identical text. The
 * shared document is one such string, kept after its first use.
 */
#include "resources_doc.h"

#include <cstdio>

namespace tarnfold::bench {

std::string clusterResources(int guests) {
  std::string doc = "[";
  doc.reserve(static_cast<size_t>(guests) * 400 + 16384);
  char entry[1024];
  // The snprintf argument fills `entry` before this body runs, so n must stay below 1024 or the
  // append reads past the buffer. A size of 1 means only the bracket is there, so the first object
  // gets no comma.
  auto add = [&](int n) {
    if (doc.size() > 1) doc += ',';
    doc.append(entry, static_cast<size_t>(n));
  };
  // The API lists guests roughly by node, not by ID, so the sort has work.
  for (int k = 0; k < guests; ++k) {
    // 7919 is prime, so unless guests is a multiple of it, each i below guests comes up exactly
    // once: for 10,000 guests, k = 0, 1, 2 give 0, 7919, 5838. The long long product avoids int
    // overflow past k = 271,181.
    const int i = static_cast<int>(static_cast<long long>(k) * 7919 % guests);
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
  // Storages go round the nodes: store2 and store12 are both on node2.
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

const std::string& clusterResourcesDocument() {
  static const std::string doc = clusterResources(guests);
  return doc;
}

}  // namespace tarnfold::bench

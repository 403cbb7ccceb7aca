/*
 * Gathers what the route handlers share: the route table, and helpers that look up a guest, word
 * an error or work out load figures. The table is built from one function per area and handed out
 * by reference. Handlers pass along a callContext, whose Cluster holds the simulated state. Load
 * figures are not stored: they come from that state, the clock and a seeded hash, so the same
 * inputs give the same numbers.
 */
#include "api.h"

namespace sim {

const std::vector<apiRoute>& apiRoutes() {
  // The lambda runs on the first call and the result lives until the program ends, so callers may
  // keep the reference.
  static const std::vector<apiRoute> routes = [] {
    std::vector<apiRoute> r;
    addClusterRoutes(r);
    addTaskRoutes(r);
    addGuestRoutes(r);
    addStorageRoutes(r);
    addBackupRoutes(r);
    return r;
  }();
  return routes;
}

std::string resolveNode(const callContext& ctx, const std::string& node) {
  return node == "localhost" ? ctx.Here : node;
}

std::string configPath(const std::string& node, const std::string& type, int64_t vmid) {
  return "nodes/" + node + "/" + (type == "lxc" ? "lxc" : "qemu-server") + "/" +
         std::to_string(vmid) + ".conf";
}

std::string kindWord(const std::string& type) { return type == "lxc" ? "CT" : "VM"; }

guestRecord* guestAt(callContext& ctx, const std::string& node, const std::string& type,
                     int64_t vmid, apiReply& error) {
  guestRecord* g = findGuest(ctx.Cluster, vmid);
  // A guest on another node or of the other type gets the same answer as a missing one: the file
  // asked for exists in neither case. Callers test the pointer, since `error` is written only
  // here.
  if (!g || g->Node != node || g->Type != type) {
    error = apiReply::fail(
        2, "Configuration file '" + configPath(node, type, vmid) + "' does not exist");
    return nullptr;
  }
  return g;
}

double jitter(const callContext& ctx, uint64_t salt) {
  uint64_t x = ctx.Sequence * 0x9E3779B97F4A7C15ULL ^ salt * 0xC2B2AE3D27D4EB4FULL ^
               ctx.Cluster.Controls.Seed;
  // Shifts and multiplication spread the bits of nearby inputs, so neighbouring VMIDs do not get
  // neighbouring loads.
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 29;
  // Keeps the top 53 bits, as many as a double holds exactly, so the result is at least 0 and
  // below 1.
  return double(x >> 11) / double(1ULL << 53);
}

json guestResource(const callContext& ctx, const guestRecord& g) {
  std::string prefix = g.Type == "lxc" ? "lxc/" : "qemu/";
  const nodeRecord* node = nullptr;
  for (const nodeRecord& n : ctx.Cluster.Nodes)
    if (n.Name == g.Node) node = &n;
  json j = {{"id", prefix + std::to_string(g.VMID)},
            {"node", g.Node},
            {"type", g.Type},
            {"vmid", g.VMID}};
  // A node that has been silent for a while: the cluster knows only where
  // the guest lives, not what it is doing, and only sometimes its pool.
  if (!node || node->Status != "online") {
    j["status"] = "unknown";
    if (g.PoolWhileSilent && !g.Pool.empty()) j["pool"] = g.Pool;
    return j;
  }
  bool running = g.Status == "running" || g.Status == "paused";
  int64_t maxmem = g.MemoryMiB * 1048576;
  int64_t maxdisk = g.DiskGiB * 1073741824LL;
  double r = jitter(ctx, static_cast<uint64_t>(g.VMID));
  j["name"] = g.Name;
  j["status"] = g.Status;
  j["template"] = g.Template ? 1 : 0;
  j["maxcpu"] = g.Type == "lxc" ? g.Cores : g.Cores * g.Sockets;
  j["maxmem"] = maxmem;
  j["maxdisk"] = maxdisk;
  j["uptime"] = running ? static_cast<int64_t>(ctx.Now - g.StartedAt) : 0;
  if (running) {
    // Squaring r favours idle guests: r = 0.5 gives about 0.088, and the value stays just above
    // 0.35 at most.
    j["cpu"] = g.Status == "paused" ? 0.0 : 0.00004 + r * r * 0.35;
    j["mem"] = static_cast<int64_t>(double(maxmem) * (0.25 + 0.5 * r));
    j["disk"] = g.Type == "lxc" ? static_cast<int64_t>(double(maxdisk) * (0.2 + 0.1 * r)) : 0;
    // The counters grow steadily with uptime, so a rate taken between two calls makes sense. VMID
    // 101 after 100 seconds shows 183100 + 101 = 183201.
    j["netin"] = static_cast<int64_t>(ctx.Now - g.StartedAt) * 1831 + g.VMID;
    j["netout"] = static_cast<int64_t>(ctx.Now - g.StartedAt) * 977 + g.VMID;
    j["diskread"] = 612368384 + g.VMID * 4096;
    j["diskwrite"] = static_cast<int64_t>(ctx.Now - g.StartedAt) * 5120;
  } else {
    j["cpu"] = 0;
    j["mem"] = 0;
    j["disk"] = 0;
    j["netin"] = 0;
    j["netout"] = 0;
    j["diskread"] = 0;
    j["diskwrite"] = 0;
  }
  if (!g.Pool.empty()) j["pool"] = g.Pool;
  if (!g.Lock.empty()) j["lock"] = g.Lock;
  if (!g.HA.empty()) j["hastate"] = g.HA;
  if (!g.Tags.empty()) j["tags"] = g.Tags;
  return j;
}

int64_t storageUsed(const clusterState& c, const storageRecord& s, const std::string& node) {
  int64_t used = s.Used;
  for (const volumeRecord* v : volumesOn(c, s, node)) used += v->Size;
  // Listed volumes can add up to more than the storage holds, so the sum is capped: 90 used plus
  // 20 in volumes of 100 gives 100.
  return std::min(used, s.Total);
}

apiReply parameterError(const std::string& usage, const std::vector<std::string>& problems) {
  std::string text = "400 Parameter verification failed.\n";
  for (const std::string& p : problems) text += p + "\n";
  text += "\n" + usage;
  return apiReply::fail(255, text);
}

}  // namespace sim

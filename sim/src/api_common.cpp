#include "api.h"

namespace sim {

const std::vector<Route>& apiRoutes() {
  static const std::vector<Route> routes = [] {
    std::vector<Route> r;
    addClusterRoutes(r);
    addTaskRoutes(r);
    addGuestRoutes(r);
    addStorageRoutes(r);
    return r;
  }();
  return routes;
}

std::string resolveNode(const CallContext& ctx, const std::string& node) {
  return node == "localhost" ? ctx.here : node;
}

std::string configPath(const std::string& node, const std::string& type, int64_t vmid) {
  return "nodes/" + node + "/" + (type == "lxc" ? "lxc" : "qemu-server") + "/" +
         std::to_string(vmid) + ".conf";
}

std::string kindWord(const std::string& type) { return type == "lxc" ? "CT" : "VM"; }

Guest* guestAt(CallContext& ctx, const std::string& node, const std::string& type, int64_t vmid,
               Reply& error) {
  Guest* g = findGuest(ctx.cluster, vmid);
  if (!g || g->node != node || g->type != type) {
    error =
        Reply::fail(2, "Configuration file '" + configPath(node, type, vmid) + "' does not exist");
    return nullptr;
  }
  return g;
}

double jitter(const CallContext& ctx, uint64_t salt) {
  uint64_t x = ctx.sequence * 0x9E3779B97F4A7C15ULL ^ salt * 0xC2B2AE3D27D4EB4FULL ^
               ctx.cluster.controls.seed;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 29;
  return double(x >> 11) / double(1ULL << 53);
}

json guestResource(const CallContext& ctx, const Guest& g) {
  std::string prefix = g.type == "lxc" ? "lxc/" : "qemu/";
  const Node* node = nullptr;
  for (const Node& n : ctx.cluster.nodes)
    if (n.name == g.node) node = &n;
  json j = {{"id", prefix + std::to_string(g.vmid)},
            {"node", g.node},
            {"type", g.type},
            {"vmid", g.vmid}};
  // A node that has been silent for a while: the cluster knows only where
  // the guest lives, not what it is doing.
  if (!node || node->status != "online") {
    j["status"] = "unknown";
    return j;
  }
  bool running = g.status == "running" || g.status == "paused";
  int64_t maxmem = g.memoryMiB * 1048576;
  int64_t maxdisk = g.diskGiB * 1073741824LL;
  double r = jitter(ctx, static_cast<uint64_t>(g.vmid));
  j["name"] = g.name;
  j["status"] = g.status;
  j["template"] = g.isTemplate ? 1 : 0;
  j["maxcpu"] = g.type == "lxc" ? g.cores : g.cores * g.sockets;
  j["maxmem"] = maxmem;
  j["maxdisk"] = maxdisk;
  j["uptime"] = running ? static_cast<int64_t>(ctx.now - g.startedAt) : 0;
  if (running) {
    j["cpu"] = g.status == "paused" ? 0.0 : 0.00004 + r * r * 0.35;
    j["mem"] = static_cast<int64_t>(double(maxmem) * (0.25 + 0.5 * r));
    j["disk"] = g.type == "lxc" ? static_cast<int64_t>(double(maxdisk) * (0.2 + 0.1 * r)) : 0;
    j["netin"] = static_cast<int64_t>(ctx.now - g.startedAt) * 1831 + g.vmid;
    j["netout"] = static_cast<int64_t>(ctx.now - g.startedAt) * 977 + g.vmid;
    j["diskread"] = 612368384 + g.vmid * 4096;
    j["diskwrite"] = static_cast<int64_t>(ctx.now - g.startedAt) * 5120;
  } else {
    j["cpu"] = 0;
    j["mem"] = 0;
    j["disk"] = 0;
    j["netin"] = 0;
    j["netout"] = 0;
    j["diskread"] = 0;
    j["diskwrite"] = 0;
  }
  if (!g.pool.empty()) j["pool"] = g.pool;
  if (!g.lock.empty()) j["lock"] = g.lock;
  if (!g.ha.empty()) j["hastate"] = g.ha;
  if (!g.tags.empty()) j["tags"] = g.tags;
  return j;
}

int64_t storageUsed(const Cluster& c, const Storage& s, const std::string& node) {
  int64_t used = s.used;
  for (const Volume* v : volumesOn(c, s, node)) used += v->size;
  return std::min(used, s.total);
}

Reply parameterError(const std::string& usage, const std::vector<std::string>& problems) {
  std::string text = "400 Parameter verification failed.\n";
  for (const std::string& p : problems) text += p + "\n";
  text += "\n" + usage;
  return Reply::fail(255, text);
}

}  // namespace sim

// Cluster-wide reads: the resource list, recent tasks, the next free ID, the
// node list and node status, pools, and the version.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "api.h"
#include "tasks.h"

namespace sim {
namespace {

int64_t nodeMemUsed(const CallContext& ctx, const Node& n) {
  double used = 1.9 * 1073741824.0;
  for (const Guest& g : ctx.cluster.guests) {
    if (g.node == n.name && (g.status == "running" || g.status == "paused"))
      used += double(g.memoryMiB) * 1048576.0 * 0.55;
  }
  return std::min<int64_t>(static_cast<int64_t>(used), n.maxmem);
}

double nodeCpu(const CallContext& ctx, const Node& n) {
  int running = 0;
  for (const Guest& g : ctx.cluster.guests)
    if (g.node == n.name && g.status == "running") ++running;
  return 0.003 + 0.012 * running * (0.5 + jitter(ctx, std::hash<std::string>{}(n.name)));
}

std::string fingerprint(const Node& n) {
  std::string out;
  uint64_t h = std::hash<std::string>{}(n.name);
  for (int i = 0; i < 32; ++i) {
    char b[4];
    h = h * 6364136223846793005ULL + 1442695040888963407ULL;
    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned>(h >> 56));
    out += (i ? ":" : "") + std::string(b);
  }
  return out;
}

json nodeEntry(const CallContext& ctx, const Node& n, bool withFingerprint) {
  json j = {{"id", "node/" + n.name}, {"node", n.name}, {"status", n.status}, {"type", "node"}};
  if (withFingerprint) j["ssl_fingerprint"] = fingerprint(n);
  if (n.status != "online") return j;
  j["cpu"] = nodeCpu(ctx, n);
  j["maxcpu"] = n.maxcpu;
  j["mem"] = nodeMemUsed(ctx, n);
  j["maxmem"] = n.maxmem;
  j["disk"] = static_cast<int64_t>(double(n.maxdisk) * 0.18);
  j["maxdisk"] = n.maxdisk;
  j["uptime"] = static_cast<int64_t>(ctx.now - n.bootedAt);
  j["level"] = "";
  if (!withFingerprint) j["cgroup-mode"] = 2;
  return j;
}

std::string contentList(const Storage& s) {
  std::vector<std::string> sorted = s.content;
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  for (const std::string& c : sorted) out += (out.empty() ? "" : ",") + c;
  return out;
}

json storageResource(const CallContext& ctx, const Storage& s, const Node& n) {
  json j = {{"content", contentList(s)},
            {"id", "storage/" + n.name + "/" + s.id},
            {"node", n.name},
            {"plugintype", s.type},
            {"shared", s.shared ? 1 : 0},
            {"storage", s.id},
            {"type", "storage"}};
  if (n.status != "online" || !s.online) {
    j["status"] = "unknown";
    return j;
  }
  j["status"] = "available";
  j["disk"] = storageUsed(ctx.cluster, s, n.name);
  j["maxdisk"] = s.total;
  return j;
}

Reply clusterResources(CallContext& ctx, const PathVars&, const Params& p) {
  std::string type = p.count("type") ? p.at("type") : "";
  const Cluster& c = ctx.cluster;
  json out = json::array();
  if (type.empty()) {
    std::vector<const Pool*> pools;
    for (const Pool& pool : c.pools) pools.push_back(&pool);
    std::sort(pools.begin(), pools.end(),
              [](const Pool* a, const Pool* b) { return a->id < b->id; });
    for (const Pool* pool : pools)
      out.push_back({{"id", "/pool/" + pool->id}, {"pool", pool->id}, {"type", "pool"}});
  }
  if (type.empty() || type == "vm") {
    // The platform orders guests by their ID as text: 100, 1000, 101.
    std::vector<const Guest*> guests;
    for (const Guest& g : c.guests) guests.push_back(&g);
    std::sort(guests.begin(), guests.end(), [](const Guest* a, const Guest* b) {
      return std::to_string(a->vmid) < std::to_string(b->vmid);
    });
    for (const Guest* g : guests) out.push_back(guestResource(ctx, *g));
  }
  if (type.empty() || type == "node") {
    std::vector<json> nodes;
    for (const Node& n : c.nodes) nodes.push_back(nodeEntry(ctx, n, false));
    shuffleForCall(ctx, nodes, 11);
    for (json& n : nodes) out.push_back(std::move(n));
  }
  if (type.empty() || type == "storage") {
    std::vector<json> storages;
    for (const Storage& s : c.storages) {
      if (!s.enabled) continue;
      for (const Node& n : c.nodes)
        if (storageOnNode(s, n.name)) storages.push_back(storageResource(ctx, s, n));
    }
    shuffleForCall(ctx, storages, 12);
    for (json& s : storages) out.push_back(std::move(s));
  }
  if (type.empty() || type == "sdn") {
    for (const Node& n : c.nodes) {
      out.push_back({{"id", "sdn/" + n.name + "/localnetwork"},
                     {"node", n.name},
                     {"sdn", "localnetwork"},
                     {"status", n.status == "online" ? "ok" : "unknown"},
                     {"type", "sdn"}});
    }
  }
  return Reply::ok(out);
}

Reply clusterTasks(CallContext& ctx, const PathVars&, const Params&) {
  std::vector<const Task*> tasks;
  for (const Task& t : ctx.cluster.tasks) tasks.push_back(&t);
  std::stable_sort(tasks.begin(), tasks.end(), [](const Task* a, const Task* b) {
    if (a->finished != b->finished) return !a->finished;  // running ones first
    return a->starttime > b->starttime;
  });
  json out = json::array();
  for (const Task* t : tasks) out.push_back(clusterTaskEntry(*t));
  return Reply::ok(out);
}

Reply nextId(CallContext& ctx, const PathVars&, const Params& p) {
  if (p.count("vmid")) {
    int64_t id = std::stoll(p.at("vmid"));
    if (findGuest(ctx.cluster, id)) {
      return parameterError("pvesh get <api_path> [OPTIONS] [FORMAT_OPTIONS]",
                            {"vmid: VM " + std::to_string(id) + " already exists"});
    }
    return Reply::ok(std::to_string(id));
  }
  std::vector<int64_t> used;
  for (const Guest& g : ctx.cluster.guests) used.push_back(g.vmid);
  std::sort(used.begin(), used.end());
  int64_t id = 100;
  for (int64_t u : used) {
    if (u == id)
      ++id;
    else if (u > id)
      break;
  }
  return Reply::ok(std::to_string(id));
}

Reply clusterStatus(CallContext& ctx, const PathVars&, const Params&) {
  const Cluster& c = ctx.cluster;
  int online = 0;
  for (const Node& n : c.nodes)
    if (n.status == "online") ++online;
  json out = json::array();
  out.push_back({{"id", "cluster"},
                 {"name", c.name},
                 {"nodes", static_cast<int64_t>(c.nodes.size())},
                 {"quorate", online * 2 > static_cast<int>(c.nodes.size()) ? 1 : 0},
                 {"type", "cluster"},
                 {"version", 7}});
  std::vector<json> nodes;
  int64_t id = 1;
  for (const Node& n : c.nodes) {
    nodes.push_back({{"id", "node/" + n.name},
                     {"ip", n.ip},
                     {"level", ""},
                     {"local", n.name == ctx.here ? 1 : 0},
                     {"name", n.name},
                     {"nodeid", id++},
                     {"online", n.status == "online" ? 1 : 0},
                     {"type", "node"}});
  }
  shuffleForCall(ctx, nodes, 13);
  for (json& n : nodes) out.push_back(std::move(n));
  return Reply::ok(out);
}

Reply nodes(CallContext& ctx, const PathVars&, const Params&) {
  std::vector<json> list;
  for (const Node& n : ctx.cluster.nodes) list.push_back(nodeEntry(ctx, n, true));
  shuffleForCall(ctx, list, 14);
  return Reply::ok(json(list));
}

Reply nodeStatus(CallContext& ctx, const PathVars& v, const Params&) {
  const Node& n = *findNode(ctx.cluster, v.at("node"));
  int64_t memUsed = nodeMemUsed(ctx, n);
  double cpu = nodeCpu(ctx, n);
  char load[3][16];
  for (int i = 0; i < 3; ++i)
    std::snprintf(load[i], sizeof load[i], "%.2f", cpu * n.maxcpu * (1.2 - 0.15 * i));
  int64_t rootUsed = static_cast<int64_t>(double(n.maxdisk) * 0.18);
  json j = {
      {"boot-info", {{"mode", "efi"}, {"secureboot", 0}}},
      // The CLI measures the node's CPU over no time at all.
      {"cpu", 0},
      {"cpuinfo",
       {{"cores", n.maxcpu / 2},
        {"cpus", n.maxcpu},
        {"flags",
         "fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 "
         "clflush mmx fxsr sse sse2 ht syscall nx lm constant_tsc rep_good nopl "
         "pni ssse3 fma cx16 sse4_1 sse4_2 x2apic movbe popcnt aes xsave avx f16c "
         "rdrand hypervisor lahf_lm abm avx2 bmi1 bmi2"},
        {"hvm", "1"},
        {"mhz", "2995.376"},
        {"model", "AMD EPYC 7302P 16-Core Processor"},
        {"sockets", 1},
        {"user_hz", 100}}},
      {"current-kernel",
       {{"machine", "x86_64"},
        {"release", "6.8.12-4-pve"},
        {"sysname", "Linux"},
        {"version", "#1 SMP PREEMPT_DYNAMIC PMX 6.8.12-4 (2024-11-06T15:04Z)"}}},
      {"idle", 0},
      {"ksm", {{"shared", 0}}},
      {"kversion", "Linux 6.8.12-4-pve #1 SMP PREEMPT_DYNAMIC PMX 6.8.12-4 (2024-11-06T15:04Z)"},
      {"loadavg", {load[0], load[1], load[2]}},
      {"memory", {{"free", n.maxmem - memUsed}, {"total", n.maxmem}, {"used", memUsed}}},
      {"pveversion", "pve-manager/8.3.0/c1689ccb1065a83b"},
      {"rootfs",
       {{"avail", n.maxdisk - rootUsed},
        {"free", n.maxdisk - rootUsed},
        {"total", n.maxdisk},
        {"used", rootUsed}}},
      {"swap", {{"free", 8589930496LL}, {"total", 8589930496LL}, {"used", 0}}},
      {"uptime", static_cast<int64_t>(ctx.now - n.bootedAt)},
      {"wait", 0.000412 + jitter(ctx, 77) * 0.001},
  };
  return Reply::ok(j);
}

// The status class the platform's task filters use.
std::string statusClass(const Task& t) {
  std::string status = exitStatus(t);
  if (status == "OK") return "ok";
  if (status.rfind("WARNINGS: ", 0) == 0) return "warning";
  if (status == "unexpected status") return "unknown";
  return "error";
}

std::vector<std::string> wordList(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  for (char ch : text + ",") {
    if (ch == ',' || ch == ';' || ch == ' ') {
      if (!item.empty()) out.push_back(item);
      item.clear();
    } else {
      item += ch;
    }
  }
  return out;
}

bool containsFolded(const std::string& text, const std::string& part) {
  auto fold = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return fold(text).find(fold(part)) != std::string::npos;
}

Reply nodeTasks(CallContext& ctx, const PathVars& v, const Params& p) {
  auto text = [&](const char* key) { return p.count(key) ? p.at(key) : std::string(); };
  auto number = [&](const char* key, int64_t fallback) {
    return p.count(key) ? std::stoll(p.at(key)) : fallback;
  };
  std::string source = p.count("source") ? p.at("source") : "archive";
  std::vector<std::string> statuses = wordList(text("statusfilter"));
  for (const std::string& s : statuses) {
    if (s != "ok" && s != "warning" && s != "error" && s != "unknown") {
      return parameterError("pvesh get <api_path> [OPTIONS] [FORMAT_OPTIONS]",
                            {"statusfilter: value '" + s +
                             "' does not have a value in the enumeration 'ok, warning, error, "
                             "unknown'"});
    }
  }
  bool errors = p.count("errors") && p.at("errors") == "1";
  int64_t start = number("start", 0);
  int64_t limit = number("limit", 50);
  std::vector<const Task*> tasks;
  for (const Task& t : ctx.cluster.tasks) {
    if (t.node != v.at("node")) continue;
    if (source == "active" && t.finished) continue;
    if (source == "archive" && !t.finished) continue;
    if (p.count("vmid") && t.id != p.at("vmid")) continue;
    if (p.count("typefilter") && t.type != p.at("typefilter")) continue;
    if (p.count("userfilter") && !containsFolded(t.user, p.at("userfilter"))) continue;
    if (p.count("since") && t.starttime < number("since", 0)) continue;
    if (p.count("until") && t.starttime > number("until", 0)) continue;
    // A running task has no status yet, so the status filters let it pass.
    if (t.finished && errors && exitStatus(t) == "OK") continue;
    if (t.finished && !statuses.empty() &&
        std::find(statuses.begin(), statuses.end(), statusClass(t)) == statuses.end())
      continue;
    tasks.push_back(&t);
  }
  // Newest first; of two started in the same second, the later record.
  std::vector<const Task*> ordered(tasks.rbegin(), tasks.rend());
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Task* a, const Task* b) { return a->starttime > b->starttime; });
  json out = json::array();
  for (size_t i = static_cast<size_t>(std::max<int64_t>(0, start)); i < ordered.size(); ++i) {
    if (static_cast<int64_t>(out.size()) >= limit) break;
    out.push_back(nodeTaskEntry(*ordered[i]));
  }
  return Reply::ok(out);
}

// The platform sorts the pool list by pool ID.
Reply pools(CallContext& ctx, const PathVars&, const Params&) {
  std::vector<const Pool*> sorted;
  for (const Pool& pool : ctx.cluster.pools) sorted.push_back(&pool);
  std::sort(sorted.begin(), sorted.end(),
            [](const Pool* a, const Pool* b) { return a->id < b->id; });
  json list = json::array();
  for (const Pool* pool : sorted) {
    json j = {{"poolid", pool->id}};
    if (!pool->comment.empty()) j["comment"] = pool->comment;
    list.push_back(j);
  }
  return Reply::ok(list);
}

Reply pool(CallContext& ctx, const PathVars& v, const Params&) {
  const std::string& id = v.at("poolid");
  for (const Pool& pool : ctx.cluster.pools) {
    if (pool.id != id) continue;
    json members = json::array();
    for (const Guest& g : ctx.cluster.guests)
      if (g.pool == id) members.push_back(guestResource(ctx, g));
    json j = {{"members", members}};
    if (!pool.comment.empty()) j["comment"] = pool.comment;
    return Reply::ok(j);
  }
  return Reply::fail(2, "pool '" + id + "' does not exist");
}

Reply version(CallContext&, const PathVars&, const Params&) {
  return Reply::ok({{"release", "8.3"}, {"repoid", "c1689ccb1065a83b"}, {"version", "8.3.0"}});
}

}  // namespace

void addClusterRoutes(std::vector<Route>& r) {
  r.push_back({"get",
               "/cluster/resources",
               {{"type", ParamType::Choice, false, {"vm", "storage", "node", "sdn"}}},
               clusterResources});
  r.push_back({"get", "/cluster/tasks", {}, clusterTasks});
  r.push_back({"get",
               "/cluster/nextid",
               {{"vmid", ParamType::Integer, false, {}, 100, 999999999}},
               nextId});
  r.push_back({"get", "/cluster/status", {}, clusterStatus});
  r.push_back({"get", "/nodes", {}, nodes});
  r.push_back({"get", "/nodes/{node}/status", {}, nodeStatus});
  r.push_back({"get",
               "/nodes/{node}/tasks",
               {{"limit", ParamType::Integer, false, {}, 0},
                {"start", ParamType::Integer, false, {}, 0},
                {"vmid", ParamType::Integer, false, {}, 100, 999999999},
                {"source", ParamType::Choice, false, {"archive", "active", "all"}},
                {"typefilter", ParamType::Text},
                {"userfilter", ParamType::Text},
                {"statusfilter", ParamType::Text},
                {"errors", ParamType::Boolean},
                {"since", ParamType::Integer, false, {}, 0},
                {"until", ParamType::Integer, false, {}, 0}},
               nodeTasks});
  r.push_back({"get", "/pools", {}, pools});
  r.push_back({"get", "/pools/{poolid}", {}, pool});
  r.push_back({"get", "/version", {}, version});
}

}  // namespace sim

// Cluster-wide reads: the resource list, recent tasks, the next free ID, the
// node list and node status, pools, and the version.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "api.h"
#include "tasks.h"

namespace sim {
namespace {

// Starts from a base of 1.9 GiB and adds 55 % of the configured memory of each guest that is up on
// the node. Two running guests of 2048 MiB give 1.9 + 2 * 1.1 = 4.1 GiB. The result is capped at
// MaxMem, which keeps the free memory that nodeStatus derives from it from going below zero.
int64_t nodeMemUsed(const callContext& ctx, const nodeRecord& n) {
  double used = 1.9 * 1073741824.0;
  for (const guestRecord& g : ctx.Cluster.Guests) {
    // A paused guest still holds its memory, so it counts here, while nodeCpu counts running
    // guests only.
    if (g.Node == n.Name && (g.Status == "running" || g.Status == "paused"))
      used += double(g.MemoryMiB) * 1048576.0 * 0.55;
  }
  return std::min<int64_t>(static_cast<int64_t>(used), n.MaxMem);
}

double nodeCpu(const callContext& ctx, const nodeRecord& n) {
  int running = 0;
  for (const guestRecord& g : ctx.Cluster.Guests)
    if (g.Node == n.Name && g.Status == "running") ++running;
  // The jitter lies in [0, 1), so the last factor runs from 0.5 up to 1.5 and each running guest
  // adds 0.006 to 0.018. Three of them give a load between 0.021 and 0.057. The salt comes from
  // the node's name, so nodes with the same number of guests can still differ within one call.
  return 0.003 + 0.012 * running * (0.5 + jitter(ctx, std::hash<std::string>{}(n.Name)));
}

// Builds 32 bytes in the usual form of a SHA-256 fingerprint from the node's name alone, so a node
// shows the same value on each call within a run.
std::string fingerprint(const nodeRecord& n) {
  std::string out;
  uint64_t h = std::hash<std::string>{}(n.Name);
  for (int i = 0; i < 32; ++i) {
    char b[4];
    // One step of a linear congruential generator; the unsigned multiplication wraps modulo 2^64
    // by definition. The byte is taken from the top because the low bits of such a generator
    // repeat after short periods.
    h = h * 6364136223846793005ULL + 1442695040888963407ULL;
    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned>(h >> 56));
    // The separator goes before each byte but the first, so the result has 64 digits and 31
    // colons.
    out += (i ? ":" : "") + std::string(b);
  }
  return out;
}

// Serves both the resource list and the node list. The flag picks the variant: /nodes carries the
// fingerprint, /cluster/resources the cgroup mode.
json nodeEntry(const callContext& ctx, const nodeRecord& n, bool withFingerprint) {
  json j = {{"id", "node/" + n.Name}, {"node", n.Name}, {"status", n.Status}, {"type", "node"}};
  if (withFingerprint) j["ssl_fingerprint"] = fingerprint(n);
  // A node that is not online has no readings. The keys below are then absent rather than zero, so
  // a reader has to check for them.
  if (n.Status != "online") return j;
  j["cpu"] = nodeCpu(ctx, n);
  j["maxcpu"] = n.MaxCPU;
  j["mem"] = nodeMemUsed(ctx, n);
  j["maxmem"] = n.MaxMem;
  // nodeStatus uses the same share of 0.18 for the root file system; change both together or the
  // two answers disagree.
  j["disk"] = static_cast<int64_t>(double(n.MaxDisk) * 0.18);
  j["maxdisk"] = n.MaxDisk;
  j["uptime"] = static_cast<int64_t>(ctx.Now - n.BootedAt);
  j["level"] = "";
  if (!withFingerprint) j["cgroup-mode"] = 2;
  return j;
}

std::string contentList(const storageRecord& s) {
  // Sorts a copy, so the text does not depend on the order in the storage's configuration: iso,
  // backup becomes "backup,iso".
  std::vector<std::string> sorted = s.Content;
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  for (const std::string& c : sorted) out += (out.empty() ? "" : ",") + c;
  return out;
}

// Describes one storage as seen from one node. A storage present on three nodes therefore yields
// three entries, told apart by the node name in the ID.
json storageResource(const callContext& ctx, const storageRecord& s, const nodeRecord& n) {
  json j = {{"content", contentList(s)},
            {"id", "storage/" + n.Name + "/" + s.ID},
            {"node", n.Name},
            {"plugintype", s.Type},
            {"shared", s.Shared ? 1 : 0},
            {"storage", s.ID},
            {"type", "storage"}};
  // Either side being down is enough: the entry stays in the list, but with status unknown and
  // without usage figures.
  if (n.Status != "online" || !s.Online) {
    j["status"] = "unknown";
    return j;
  }
  j["status"] = "available";
  j["disk"] = storageUsed(ctx.Cluster, s, n.Name);
  j["maxdisk"] = s.Total;
  return j;
}

// Appends the groups in a fixed order: pools, guests, nodes, storages, SDN. Only nodes and
// storages are shuffled, each within its own group, so the groups never mix.
apiReply clusterResources(callContext& ctx, const pathVars&, const paramValues& p) {
  std::string type = p.count("type") ? p.at("type") : "";
  const clusterState& c = ctx.Cluster;
  json out = json::array();
  // The route's type choices have no value for pools, so they appear only in the unfiltered list.
  if (type.empty()) {
    std::vector<const poolRecord*> pools;
    for (const poolRecord& pool : c.Pools) pools.push_back(&pool);
    // Sorting pointers leaves the order of the records in the cluster state untouched, which other
    // handlers walk as it stands.
    std::sort(pools.begin(), pools.end(),
              [](const poolRecord* a, const poolRecord* b) { return a->ID < b->ID; });
    for (const poolRecord* pool : pools)
      out.push_back({{"id", "/pool/" + pool->ID}, {"pool", pool->ID}, {"type", "pool"}});
  }
  if (type.empty() || type == "vm") {
    // The platform orders guests by their ID as text: 100, 1000, 101.
    std::vector<const guestRecord*> guests;
    for (const guestRecord& g : c.Guests) guests.push_back(&g);
    std::sort(guests.begin(), guests.end(), [](const guestRecord* a, const guestRecord* b) {
      return std::to_string(a->VMID) < std::to_string(b->VMID);
    });
    for (const guestRecord* g : guests) out.push_back(guestResource(ctx, *g));
  }
  if (type.empty() || type == "node") {
    std::vector<json> nodes;
    for (const nodeRecord& n : c.Nodes) nodes.push_back(nodeEntry(ctx, n, false));
    // The order depends on the call's sequence number and the salt. Each list passes a salt of its
    // own, so that its order is not tied to that of another list in the same call.
    shuffleForCall(ctx, nodes, 11);
    for (json& n : nodes) out.push_back(std::move(n));
  }
  if (type.empty() || type == "storage") {
    std::vector<json> storages;
    for (const storageRecord& s : c.Storages) {
      // A disabled storage is left out altogether, unlike one that is merely offline, which
      // storageResource reports as unknown.
      if (!s.Enabled) continue;
      for (const nodeRecord& n : c.Nodes)
        if (storageOnNode(s, n.Name)) storages.push_back(storageResource(ctx, s, n));
    }
    shuffleForCall(ctx, storages, 12);
    for (json& s : storages) out.push_back(std::move(s));
  }
  if (type.empty() || type == "sdn") {
    for (const nodeRecord& n : c.Nodes) {
      out.push_back({{"id", "sdn/" + n.Name + "/localnetwork"},
                     {"node", n.Name},
                     {"sdn", "localnetwork"},
                     {"status", n.Status == "online" ? "ok" : "unknown"},
                     {"type", "sdn"}});
    }
  }
  return apiReply::ok(out);
}

apiReply clusterTasks(callContext& ctx, const pathVars&, const paramValues&) {
  std::vector<const taskRecord*> tasks;
  for (const taskRecord& t : ctx.Cluster.Tasks) tasks.push_back(&t);
  // Within the running and the finished group the newest start comes first. The sort is stable, so
  // tasks with equal start times keep the order of their records; nodeTasks puts the later record
  // first instead.
  std::stable_sort(tasks.begin(), tasks.end(), [](const taskRecord* a, const taskRecord* b) {
    if (a->Finished != b->Finished) return !a->Finished;  // running ones first
    return a->StartTime > b->StartTime;
  });
  json out = json::array();
  for (const taskRecord* t : tasks) out.push_back(clusterTaskEntry(*t));
  return apiReply::ok(out);
}

// Has two uses: with vmid it tells whether that ID is free, without it it looks for the lowest
// free one. Both answer with the ID as a string, not a number.
apiReply nextId(callContext& ctx, const pathVars&, const paramValues& p) {
  if (p.count("vmid")) {
    int64_t id = std::stoll(p.at("vmid"));
    if (findGuest(ctx.Cluster, id)) {
      return parameterError("pvesh get <api_path> [OPTIONS] [FORMAT_OPTIONS]",
                            {"vmid: VM " + std::to_string(id) + " already exists"});
    }
    return apiReply::ok(std::to_string(id));
  }
  std::vector<int64_t> used;
  for (const guestRecord& g : ctx.Cluster.Guests) used.push_back(g.VMID);
  std::sort(used.begin(), used.end());
  int64_t id = 100;
  // Walks the sorted IDs and stops at the first gap: with 100, 101 and 103 in use, id moves to 102
  // and 103 ends the loop. Without the sort a gap could be reported that a later entry fills. IDs
  // below 100 match neither branch and are passed over.
  for (int64_t u : used) {
    if (u == id)
      ++id;
    else if (u > id)
      break;
  }
  return apiReply::ok(std::to_string(id));
}

apiReply clusterStatus(callContext& ctx, const pathVars&, const paramValues&) {
  const clusterState& c = ctx.Cluster;
  int online = 0;
  for (const nodeRecord& n : c.Nodes)
    if (n.Status == "online") ++online;
  json out = json::array();
  // The cluster's own entry goes straight into the answer and so stays first; the nodes are
  // collected apart and shuffled before they follow.
  out.push_back({{"id", "cluster"},
                 {"name", c.Name},
                 {"nodes", static_cast<int64_t>(c.Nodes.size())},
                 {"quorate", quorate(c) ? 1 : 0},
                 {"type", "cluster"},
                 {"version", 7}});
  std::vector<json> nodes;
  // Numbers are given in the order of the cluster state, before the shuffle, so a node keeps its
  // nodeid wherever its entry lands.
  int64_t id = 1;
  for (const nodeRecord& n : c.Nodes) {
    nodes.push_back({{"id", "node/" + n.Name},
                     {"ip", n.IP},
                     {"level", ""},
                     {"local", n.Name == ctx.Here ? 1 : 0},
                     {"name", n.Name},
                     {"nodeid", id++},
                     {"online", n.Status == "online" ? 1 : 0},
                     {"type", "node"}});
  }
  shuffleForCall(ctx, nodes, 13);
  for (json& n : nodes) out.push_back(std::move(n));
  return apiReply::ok(out);
}

apiReply nodes(callContext& ctx, const pathVars&, const paramValues&) {
  std::vector<json> list;
  for (const nodeRecord& n : ctx.Cluster.Nodes) list.push_back(nodeEntry(ctx, n, true));
  shuffleForCall(ctx, list, 14);
  return apiReply::ok(json(list));
}

apiReply nodeStatus(callContext& ctx, const pathVars& v, const paramValues&) {
  const nodeRecord& n = *findNode(ctx.Cluster, v.at("node"));
  int64_t memUsed = nodeMemUsed(ctx, n);
  // Feeds only the load averages below; the cpu field of the answer is a constant 0.
  double cpu = nodeCpu(ctx, n);
  char load[3][16];
  // The factors are 1.2, 1.05 and 0.9 for the three averages, so load appears to be rising. A cpu
  // of 0.05 on 16 CPUs gives 0.96, 0.84 and 0.72. They are formatted here because the answer
  // carries them as strings.
  for (int i = 0; i < 3; ++i)
    std::snprintf(load[i], sizeof load[i], "%.2f", cpu * n.MaxCPU * (1.2 - 0.15 * i));
  int64_t rootUsed = static_cast<int64_t>(double(n.MaxDisk) * 0.18);
  json j = {
      {"boot-info", {{"mode", "efi"}, {"secureboot", 0}}},
      // The CLI measures the node's CPU over no time at all.
      {"cpu", 0},
      {"cpuinfo",
       {{"cores", n.MaxCPU / 2},
        {"cpus", n.MaxCPU},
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
      {"memory", {{"free", n.MaxMem - memUsed}, {"total", n.MaxMem}, {"used", memUsed}}},
      {"pveversion", "pve-manager/8.3.0/c1689ccb1065a83b"},
      {"rootfs",
       {{"avail", n.MaxDisk - rootUsed},
        {"free", n.MaxDisk - rootUsed},
        {"total", n.MaxDisk},
        {"used", rootUsed}}},
      {"swap", {{"free", 8589930496LL}, {"total", 8589930496LL}, {"used", 0}}},
      {"uptime", static_cast<int64_t>(ctx.Now - n.BootedAt)},
      {"wait", 0.000412 + jitter(ctx, 77) * 0.001},
  };
  return apiReply::ok(j);
}

// The status class the platform's task filters use.
std::string statusClass(const taskRecord& t) {
  std::string status = exitStatus(t);
  if (status == "OK") return "ok";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // whatever follows the prefix does not matter.
  if (status.rfind("WARNINGS: ", 0) == 0) return "warning";
  if (status == "unexpected status") return "unknown";
  // Any other exit status is taken as the message of a failure.
  return "error";
}

// The added comma closes the last word, and empty items are dropped, so "ok, error" yields two
// words although a comma and a space stand between them.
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
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return fold(text).find(fold(part)) != std::string::npos;
}

// Checks the status words first, then filters the node's tasks, orders what is left, and cuts the
// page out last.
apiReply nodeTasks(callContext& ctx, const pathVars& v, const paramValues& p) {
  auto text = [&](const char* key) { return p.count(key) ? p.at(key) : std::string(); };
  auto number = [&](const char* key, int64_t fallback) {
    return p.count(key) ? std::stoll(p.at(key)) : fallback;
  };
  // Without a source only finished tasks are listed. The value all passes both source tests below,
  // as neither names it.
  std::string source = p.count("source") ? p.at("source") : "archive";
  std::vector<std::string> statuses = wordList(text("statusfilter"));
  // These words must match what statusClass returns. One unknown word refuses the whole request
  // before a task is looked at.
  for (const std::string& s : statuses) {
    if (s != "ok" && s != "warning" && s != "error" && s != "unknown") {
      return parameterError("pvesh get <api_path> [OPTIONS] [FORMAT_OPTIONS]",
                            {"statusfilter: value '" + s +
                             "' does not have a value in the enumeration 'ok, warning, error, "
                             "unknown'"});
    }
  }
  // Drops only finished tasks that ended with OK, so those with warnings stay in. It combines with
  // statusfilter: a finished task has to pass both.
  bool errors = p.count("errors") && p.at("errors") == "1";
  int64_t start = number("start", 0);
  int64_t limit = number("limit", 50);
  std::vector<const taskRecord*> tasks;
  for (const taskRecord& t : ctx.Cluster.Tasks) {
    if (t.Node != v.at("node")) continue;
    if (source == "active" && t.Finished) continue;
    if (source == "archive" && !t.Finished) continue;
    if (p.count("vmid") && t.ID != p.at("vmid")) continue;
    if (p.count("typefilter") && t.Type != p.at("typefilter")) continue;
    if (p.count("userfilter") && !containsFolded(t.User, p.at("userfilter"))) continue;
    // Both time bounds are inclusive: a task started exactly at since or until is kept.
    if (p.count("since") && t.StartTime < number("since", 0)) continue;
    if (p.count("until") && t.StartTime > number("until", 0)) continue;
    // A running task has no status yet, so the status filters let it pass.
    if (t.Finished && errors && exitStatus(t) == "OK") continue;
    if (t.Finished && !statuses.empty() &&
        std::find(statuses.begin(), statuses.end(), statusClass(t)) == statuses.end())
      continue;
    tasks.push_back(&t);
  }
  // Newest first; of two started in the same second, the later record.
  std::vector<const taskRecord*> ordered(tasks.rbegin(), tasks.rend());
  // The sort has to be stable, or it could undo the reversed order of tasks with equal start
  // times.
  std::stable_sort(ordered.begin(), ordered.end(), [](const taskRecord* a, const taskRecord* b) {
    return a->StartTime > b->StartTime;
  });
  json out = json::array();
  // Start and limit count tasks that passed the filters: start 2 and limit 3 on ten matches give
  // the third to the fifth. A start past the end, or a limit of 0, gives an empty list.
  for (size_t i = static_cast<size_t>(std::max<int64_t>(0, start)); i < ordered.size(); ++i) {
    if (static_cast<int64_t>(out.size()) >= limit) break;
    out.push_back(nodeTaskEntry(*ordered[i]));
  }
  return apiReply::ok(out);
}

// The platform sorts the pool list by pool ID.
apiReply pools(callContext& ctx, const pathVars&, const paramValues&) {
  std::vector<const poolRecord*> sorted;
  for (const poolRecord& pool : ctx.Cluster.Pools) sorted.push_back(&pool);
  std::sort(sorted.begin(), sorted.end(),
            [](const poolRecord* a, const poolRecord* b) { return a->ID < b->ID; });
  json list = json::array();
  for (const poolRecord* pool : sorted) {
    json j = {{"poolid", pool->ID}};
    // The comment key is present only when there is a comment; the single pool's answer does the
    // same.
    if (!pool->Comment.empty()) j["comment"] = pool->Comment;
    list.push_back(j);
  }
  return apiReply::ok(list);
}

apiReply pool(callContext& ctx, const pathVars& v, const paramValues&) {
  const std::string& id = v.at("poolid");
  for (const poolRecord& pool : ctx.Cluster.Pools) {
    if (pool.ID != id) continue;
    // Membership is read from the guests' own Pool field, in the order of the cluster state. A
    // pool without guests answers with an empty list, not an error.
    json members = json::array();
    for (const guestRecord& g : ctx.Cluster.Guests)
      if (g.Pool == id) members.push_back(guestResource(ctx, g));
    json j = {{"members", members}};
    if (!pool.Comment.empty()) j["comment"] = pool.Comment;
    return apiReply::ok(j);
  }
  return apiReply::fail(2, "pool '" + id + "' does not exist");
}

apiReply version(callContext&, const pathVars&, const paramValues&) {
  // The version and repoid also stand in the pveversion string of nodeStatus and have to change
  // with it.
  return apiReply::ok({{"release", "8.3"}, {"repoid", "c1689ccb1065a83b"}, {"version", "8.3.0"}});
}

}  // namespace

// The values of a parameter follow the field order of paramSpec: name, type, required, choices,
// minimum, maximum. Hence the empty braces before a range, which fill the place of the choices.
void addClusterRoutes(std::vector<apiRoute>& r) {
  r.push_back({"get",
               "/cluster/resources",
               {{"type", paramType::choice, false, {"vm", "storage", "node", "sdn"}}},
               clusterResources});
  r.push_back({"get", "/cluster/tasks", {}, clusterTasks});
  r.push_back({"get",
               "/cluster/nextid",
               {{"vmid", paramType::integer, false, {}, 100, 999999999}},
               nextId});
  r.push_back({"get", "/cluster/status", {}, clusterStatus});
  r.push_back({"get", "/nodes", {}, nodes});
  r.push_back({"get", "/nodes/{node}/status", {}, nodeStatus});
  // The parameters with a lone 0 have only a lower bound; their maximum stays at the default of
  // paramSpec.
  r.push_back({"get",
               "/nodes/{node}/tasks",
               {{"limit", paramType::integer, false, {}, 0},
                {"start", paramType::integer, false, {}, 0},
                {"vmid", paramType::integer, false, {}, 100, 999999999},
                {"source", paramType::choice, false, {"archive", "active", "all"}},
                {"typefilter", paramType::text},
                {"userfilter", paramType::text},
                {"statusfilter", paramType::text},
                {"errors", paramType::boolean},
                {"since", paramType::integer, false, {}, 0},
                {"until", paramType::integer, false, {}, 0}},
               nodeTasks});
  r.push_back({"get", "/pools", {}, pools});
  r.push_back({"get", "/pools/{poolid}", {}, pool});
  r.push_back({"get", "/version", {}, version});
}

}  // namespace sim

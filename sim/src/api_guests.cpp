// Everything under /nodes/NODE/qemu and /nodes/NODE/lxc: listings, status,
// configuration, power actions, migration, snapshots, creation, restore and
// removal. Conflicts the platform finds before it forks a worker are errors
// of the call; those it finds inside the worker are failures of the task.
#include <sys/stat.h>

#include <algorithm>

#include "api.h"
#include "effects.h"
#include "guestconfig.h"
#include "tasks.h"

namespace sim {
namespace {

using Handler = std::function<Reply(CallContext&, const PathVars&, const Params&)>;

std::string param(const Params& p, const std::string& key, const std::string& fallback = "") {
  auto it = p.find(key);
  return it == p.end() ? fallback : it->second;
}
bool flag(const Params& p, const std::string& key) { return param(p, key) == "1"; }
int64_t vmidOf(const PathVars& v) { return std::stoll(v.at("vmid")); }
std::string prefix(const std::string& type) { return type == "lxc" ? "vz" : "qm"; }

Reply lockedError(const Guest& g) {
  return Reply::fail(255, kindWord(g.type) + " is locked (" + g.lock + ")");
}

// Registers `pattern` (which holds TYPE) once per guest type.
void forTypes(std::vector<Route>& r, const std::string& method, const std::string& pattern,
              const std::vector<ParamSpec>& qemu, const std::vector<ParamSpec>& lxc,
              Handler handler) {
  for (const std::string type : {"qemu", "lxc"}) {
    std::string p = pattern;
    p.replace(p.find("TYPE"), 4, type);
    r.push_back({method, p, type == "qemu" ? qemu : lxc,
                 [type, handler](CallContext& ctx, const PathVars& v, const Params& params) {
                   PathVars with = v;
                   with["type"] = type;
                   return handler(ctx, with, params);
                 }});
  }
}

Reply guestList(CallContext& ctx, const PathVars& v, const Params&) {
  std::vector<json> out;
  for (const Guest& g : ctx.cluster.guests) {
    if (g.node != v.at("node") || g.type != v.at("type")) continue;
    json j = guestResource(ctx, g);
    j.erase("id");
    j.erase("node");
    j.erase("pool");
    j["cpus"] = j.value("maxcpu", 1);
    j.erase("maxcpu");
    if (g.type == "qemu") j.erase("type");
    if (g.status == "running") j["pid"] = 1000 + g.vmid * 7;
    out.push_back(j);
  }
  shuffleForCall(ctx, out, 21);
  return Reply::ok(json(out));
}

Reply statusCurrent(CallContext& ctx, const PathVars& v, const Params&) {
  Reply error;
  Guest* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  json j = guestResource(ctx, *g);
  j.erase("id");
  j.erase("node");
  j.erase("pool");
  j["cpus"] = j.value("maxcpu", 1);
  j.erase("maxcpu");
  j["ha"] = g->ha.empty() ? json{{"managed", 0}} : json{{"managed", 1}, {"state", g->ha}};
  bool running = g->status == "running" || g->status == "paused";
  if (g->type == "qemu") {
    j.erase("type");
    j["status"] = running ? "running" : "stopped";
    j["qmpstatus"] = g->status == "paused" ? "paused" : running ? "running" : "stopped";
    j["agent"] = 0;
    j["template"] = g->isTemplate ? 1 : 0;
    if (running) {
      j["pid"] = 1000 + g->vmid * 7;
      j["running-machine"] = "pc-i440fx-9.0+pve0";
      j["running-qemu"] = "9.0.2";
      j["proxmox-support"] = {{"backup-max-workers", true},
                              {"pbs-dirty-bitmap", true},
                              {"pbs-library-version", "1.4.1 (UNKNOWN)"},
                              {"query-bitmap-info", true}};
      j["blockstat"] = {{"scsi0",
                         {{"rd_bytes", j.value("diskread", 0)},
                          {"wr_bytes", j.value("diskwrite", 0)},
                          {"failed_rd_operations", 0},
                          {"idle_time_ns", 1052083117},
                          {"timed_stats", json::array()}}}};
      j["balloon"] = g->memoryMiB * 1048576;
      j["freemem"] = nullptr;
    }
  } else {
    j["maxswap"] = g->swapMiB * 1048576;
    j["swap"] = 0;
    if (running) j["pid"] = 1000 + g->vmid * 7;
  }
  return Reply::ok(j);
}

Reply getConfig(CallContext& ctx, const PathVars& v, const Params&) {
  Reply error;
  Guest* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  return Reply::ok(guestConfig(*g));
}

Reply setConfig(CallContext& ctx, const PathVars& v, const Params& p) {
  Reply error;
  Guest* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  if (p.count("digest") && p.at("digest") != getString(guestConfig(*g), "digest")) {
    return Reply::fail(255,
                       "detected modified configuration - file changed by other user? Try again.");
  }
  std::vector<std::string> deletions;
  {
    std::string list = param(p, "delete");
    std::string item;
    for (char ch : list + ",") {
      if (ch == ',' || ch == ';' || ch == ' ') {
        if (!item.empty()) deletions.push_back(item);
        item.clear();
      } else {
        item += ch;
      }
    }
  }
  bool onlyUnlock =
      !deletions.empty() && std::all_of(deletions.begin(), deletions.end(),
                                        [](const std::string& k) { return k == "lock"; });
  for (const auto& [key, value] : p) {
    if (key != "delete" && key != "digest" && key != "skiplock") onlyUnlock = false;
  }
  bool real = ctx.cluster.controls.foreground;
  if (real && !g->lock.empty()) {
    // The API refuses any change to a locked guest; only root may skip the
    // lock of a VM, and a container's lock can only go through `pct unlock`.
    if (g->type == "lxc" || !flag(p, "skiplock")) return lockedError(*g);
  } else if (!g->lock.empty() && !onlyUnlock && !flag(p, "skiplock") && !p.count("lock")) {
    // The answer-at-once platform lets `--delete lock` lift any lock, as
    // the console's first tests expect.
    return lockedError(*g);
  }
  for (const std::string& key : deletions) {
    if (p.count(key)) {
      return parameterError("pvesh set <api_path> [OPTIONS] [FORMAT_OPTIONS]",
                            {"delete: cannot set and delete '" + key + "' at the same time"});
    }
  }
  Reply done = Reply::ok(nullptr);
  if (real && g->type == "qemu") {
    // The platform reports every VM update on standard output, with the
    // parameters as given, and warns about keys it had nothing to delete.
    std::string update = "update VM " + std::to_string(g->vmid) + ":";
    for (const auto& [key, value] : p) update += " -" + key + " " + value;
    done.text = update + "\n";
    json config = guestConfig(*g);
    for (const std::string& key : deletions) {
      if (!config.contains(key) || config[key].is_null())
        done.error += std::string(done.error.empty() ? "" : "\n") + "cannot delete '" + key +
                      "' - not set in current configuration!";
    }
  }
  for (const std::string& key : deletions) {
    if (key == "lock")
      g->lock.clear();
    else if (key == "description")
      g->description.clear();
    else if (key == "tags")
      g->tags.clear();
    else
      g->extra[key] = nullptr;  // hides a generated key too
  }
  for (const auto& [key, value] : p) {
    if (key == "delete" || key == "digest" || key == "skiplock") continue;
    if (key == "name" || key == "hostname")
      g->name = value;
    else if (key == "memory")
      g->memoryMiB = std::stoll(value);
    else if (key == "cores")
      g->cores = std::stoll(value);
    else if (key == "sockets")
      g->sockets = std::stoll(value);
    else if (key == "swap")
      g->swapMiB = std::stoll(value);
    else if (key == "description")
      g->description = value;
    else if (key == "tags")
      g->tags = value;
    else if (key == "lock")
      g->lock = value;
    else if (key == "cpulimit")
      g->extra[key] = value;
    else
      g->extra[key] = std::stoll(value);  // the remaining keys are all integers
  }
  ctx.changed = true;
  return done;
}

// A guest the HA manager looks after is not started, stopped or migrated by
// the request itself: the request hands the wish to the HA manager in a short
// task of its own (hastart, hastop, hamigrate) that ends OK at once, and the
// guest changes a little later, when the manager has acted.
Reply haRequest(CallContext& ctx, Guest& g, const std::string& action, const std::string& target) {
  const std::string id = std::to_string(g.vmid);
  TaskRequest t;
  t.node = g.node;
  t.id = id;
  t.duration = 0;
  t.logLength = 2;
  // The manager then takes as long as the action itself would.
  std::string underlying =
      !target.empty() ? (g.type == "lxc" ? "vzmigrate" : "qmigrate") : prefix(g.type) + action;
  t.haDelay = configuredDuration(ctx.cluster, underlying);
  t.effect = {{"kind", target.empty() ? "power" : "migrate"},
              {"vmid", g.vmid},
              {"action", action},
              {"request", "Requesting HA start for " + kindWord(g.type) + " " + id}};
  if (target.empty()) {
    t.type = action == "start" ? "hastart" : "hastop";
    g.ha = action == "start" ? "started" : "stopped";
  } else {
    t.type = "hamigrate";
    t.effect["target"] = target;
    t.effect["haState"] = g.ha;
    g.ha = "migrate";
  }
  ctx.changed = true;
  return Reply::task(startTask(ctx.cluster, ctx.now, t));
}

Reply power(CallContext& ctx, const PathVars& v, const Params& p, const std::string& action) {
  Reply error;
  Guest* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  const std::string kind = kindWord(g->type);
  const std::string id = std::to_string(g->vmid);
  bool running = g->status == "running" || g->status == "paused";
  if (!g->lock.empty() && !flag(p, "skiplock")) return lockedError(*g);
  if (!g->ha.empty() && (action == "start" || action == "stop" || action == "shutdown"))
    return haRequest(ctx, *g, action, "");
  if (action == "start") {
    if (g->isTemplate)
      return Reply::fail(255, "you can't start a " + std::string(g->type == "lxc" ? "CT" : "vm") +
                                  " if it's a template");
    // A container's start refuses a running one before it forks; a VM's
    // start finds it running inside the task. The answer-at-once platform
    // refuses both up front, as the console's first tests expect.
    if (running && (g->type == "lxc" || !ctx.cluster.controls.foreground))
      return Reply::fail(255, kind + " " + id + " already running");
  } else if (action == "shutdown" || action == "reboot" || action == "suspend") {
    if (!running) return Reply::fail(255, kind + " " + id + " not running");
    if (action == "shutdown" && g->status == "paused" && !flag(p, "forceStop"))
      return Reply::fail(255, "VM is paused - cannot shutdown");
  } else if (action == "resume") {
    if (g->status != "paused") return Reply::fail(255, kind + " " + id + " not paused");
  } else if (action == "stop" && g->type == "lxc" && !running) {
    return Reply::fail(255, "CT " + id + " not running");
  }
  TaskRequest t;
  t.node = g->node;
  t.type = prefix(g->type) + action;
  t.id = id;
  t.effect = {{"kind", "power"}, {"vmid", g->vmid}, {"action", action}};
  if (action == "start" && running) {
    t.failure = kind + " " + id + " already running";
    t.logLength = 2;
  }
  if (action == "shutdown") {
    // A guest that takes longer than the time-out to power down: the
    // platform gives up at the time-out, and the guest keeps running.
    int64_t timeout =
        p.count("timeout") ? std::stoll(p.at("timeout")) : (g->type == "lxc" ? 60 : 180);
    double needed = configuredDuration(ctx.cluster, t.type);
    if (ctx.cluster.controls.reads.get(t.type, 0) == 0 && needed > double(timeout)) {
      t.duration = double(timeout);
      if (flag(p, "forceStop")) {
        t.logLength = 2;
      } else {
        t.failure = g->type == "lxc" ? "command 'lxc-stop -n " + id + " --nokill --timeout " +
                                           std::to_string(timeout) + "' failed: exit code 1"
                                     : "VM quit/powerdown failed - got timeout";
      }
    }
  }
  ctx.changed = true;
  return Reply::task(startTask(ctx.cluster, ctx.now, t));
}

Reply migrate(CallContext& ctx, const PathVars& v, const Params& p) {
  Reply error;
  Guest* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  std::string target = p.at("target");
  const Node* node = findNode(ctx.cluster, target);
  if (!node) return Reply::fail(255, "no such cluster node '" + target + "'");
  if (target == g->node) return Reply::fail(255, "target is local node.");
  if (node->status != "online")
    return Reply::fail(255, "target node '" + target + "' is not online");
  if (!g->lock.empty()) return lockedError(*g);
  if (!g->ha.empty()) return haRequest(ctx, *g, "migrate", target);
  bool running = g->status == "running" || g->status == "paused";
  std::string warning;
  bool online = flag(p, "online");
  if (g->type == "qemu") {
    if (running && !online) return Reply::fail(255, "can't migrate running VM without --online");
    if (!running && online) {
      warning = "VM isn't running. Doing offline migration instead.";
      online = false;
    }
  } else if (running) {
    if (online) return Reply::fail(255, "lxc live migration is currently not implemented");
    if (!flag(p, "restart"))
      return Reply::fail(255, "running container can only be migrated in restart mode");
  }
  TaskRequest t;
  t.node = g->node;
  t.type = g->type == "lxc" ? "vzmigrate" : "qmigrate";
  t.id = std::to_string(g->vmid);
  t.lock = "migrate";
  t.effect = {{"kind", "migrate"},         {"vmid", g->vmid},
              {"target", target},          {"targetIp", node->ip},
              {"online", online},          {"restart", running && flag(p, "restart")},
              {"memoryMiB", g->memoryMiB}, {"diskGiB", g->diskGiB}};
  // Devices of the host cannot follow the guest; the platform finds them
  // while it scans the configuration, inside the task.
  for (const char* key : {"hostpci0", "usb0", "serial0"}) {
    if (g->extra.is_object() && g->extra.contains(key) && g->extra[key].is_string()) {
      t.failure = "can't migrate VM which uses local devices: " + std::string(key);
      t.effect["conflict"] = t.failure;
      t.logLength = 5;
    }
  }
  ctx.changed = true;
  Reply r = Reply::task(startTask(ctx.cluster, ctx.now, t));
  r.error = warning;  // a warning on standard error of a successful call
  return r;
}

const Snapshot* findSnapshot(const Guest& g, const std::string& name) {
  for (const Snapshot& s : g.snapshots)
    if (s.name == name) return &s;
  return nullptr;
}

Reply snapshotList(CallContext& ctx, const PathVars& v, const Params&) {
  Reply error;
  Guest* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  std::vector<json> out;
  for (const Snapshot& s : g->snapshots) {
    json j = {{"name", s.name}, {"snaptime", s.snaptime}, {"description", s.description}};
    if (!s.parent.empty()) j["parent"] = s.parent;
    if (g->type == "qemu") j["vmstate"] = s.vmstate ? 1 : 0;
    out.push_back(j);
  }
  json current = {{"name", "current"},
                  {"description", "You are here!"},
                  {"digest", getString(guestConfig(*g), "digest")},
                  {"running", g->status == "running" ? 1 : 0}};
  if (!g->parent.empty()) current["parent"] = g->parent;
  // The snapshots come in no particular order; "current" is always last.
  shuffleForCall(ctx, out, 31);
  out.push_back(current);
  return Reply::ok(json(out));
}

Reply snapshotCreate(CallContext& ctx, const PathVars& v, const Params& p) {
  Reply error;
  Guest* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  if (!g->lock.empty()) return lockedError(*g);
  std::string name = p.at("snapname");
  bool vmstate = flag(p, "vmstate") && g->status == "running";
  TaskRequest t;
  t.node = g->node;
  t.type = prefix(g->type) + "snapshot";
  t.id = std::to_string(g->vmid);
  t.lock = "snapshot";
  t.effect = {{"kind", "snapshot"}, {"vmid", g->vmid},
              {"snapname", name},   {"description", param(p, "description")},
              {"vmstate", vmstate}, {"memoryMiB", g->memoryMiB}};
  if (name == "current")
    t.failure = "invalid snapshot name 'current'";
  else if (findSnapshot(*g, name))
    t.failure = "snapshot name '" + name + "' already used";
  if (!t.failure.empty()) {
    t.effect["conflict"] = t.failure;
    t.logLength = 2;
  }
  ctx.changed = true;
  return Reply::task(startTask(ctx.cluster, ctx.now, t));
}

Reply snapshotRollback(CallContext& ctx, const PathVars& v, const Params& p) {
  Reply error;
  Guest* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  std::string name = v.at("snapname");
  if (!findSnapshot(*g, name)) return Reply::fail(2, "snapshot '" + name + "' does not exist");
  if (!g->lock.empty()) return lockedError(*g);
  TaskRequest t;
  t.node = g->node;
  t.type = prefix(g->type) + "rollback";
  t.id = std::to_string(g->vmid);
  t.lock = "rollback";
  t.effect = {
      {"kind", "rollback"}, {"vmid", g->vmid}, {"snapname", name}, {"start", flag(p, "start")}};
  ctx.changed = true;
  return Reply::task(startTask(ctx.cluster, ctx.now, t));
}

Reply snapshotDelete(CallContext& ctx, const PathVars& v, const Params& p) {
  Reply error;
  Guest* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  std::string name = v.at("snapname");
  if (!findSnapshot(*g, name)) return Reply::fail(2, "snapshot '" + name + "' does not exist");
  if (!g->lock.empty() && !flag(p, "force")) return lockedError(*g);
  TaskRequest t;
  t.node = g->node;
  t.type = prefix(g->type) + "delsnapshot";
  t.id = std::to_string(g->vmid);
  t.lock = "snapshot-delete";
  t.effect = {{"kind", "delsnapshot"}, {"vmid", g->vmid}, {"snapname", name}};
  ctx.changed = true;
  return Reply::task(startTask(ctx.cluster, ctx.now, t));
}

std::string archiveType(const std::string& archive) {
  if (archive.find("vzdump-qemu-") != std::string::npos ||
      archive.find("backup/vm/") != std::string::npos || archive.find(".vma") != std::string::npos)
    return "qemu";
  if (archive.find("vzdump-lxc-") != std::string::npos ||
      archive.find("backup/ct/") != std::string::npos || archive.find(".tar") != std::string::npos)
    return "lxc";
  return "";
}

// Finds the backup that `archive` names, as seen from `node`: a volume ID
// of a storage the node can reach, or the path of a file on this machine.
Reply resolveArchive(CallContext& ctx, const std::string& node, const std::string& archive,
                     const Volume*& volume, std::string& path) {
  volume = nullptr;
  if (!archive.empty() && archive[0] == '/') {
    struct stat st;
    if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return Reply::fail(255, "can't find archive file '" + archive + "'");
    path = archive;
    return Reply::ok(nullptr);
  }
  size_t colon = archive.find(':');
  if (colon == std::string::npos || colon == 0)
    return Reply::fail(255, "unable to parse volume ID '" + archive + "'");
  std::string storageId = archive.substr(0, colon);
  Storage* s = findStorage(ctx.cluster, storageId);
  if (!s) return Reply::fail(2, "storage '" + storageId + "' does not exist");
  if (!storageOnNode(*s, node))
    return Reply::fail(255, "storage '" + storageId + "' is not available on node '" + node + "'");
  for (const Volume* vol : volumesOn(ctx.cluster, *s, node)) {
    if (vol->volid == archive) volume = vol;
  }
  if (!volume) return Reply::fail(2, "volume '" + archive + "' does not exist");
  path = s->type == "pbs" ? archive : "/var/lib/vz/dump/" + archive.substr(archive.rfind('/') + 1);
  return Reply::ok(nullptr);
}

Reply checkTargetStorage(CallContext& ctx, const std::string& node, const std::string& type,
                         const std::string& id) {
  Storage* s = findStorage(ctx.cluster, id);
  if (!s) return Reply::fail(2, "storage '" + id + "' does not exist");
  if (!storageOnNode(*s, node))
    return Reply::fail(255, "storage '" + id + "' is not available on node '" + node + "'");
  const char* content = type == "lxc" ? "rootdir" : "images";
  if (!hasContent(*s, content)) {
    return Reply::fail(255, "storage '" + id + "' does not support " +
                                (type == "lxc" ? "container directories" : "vm images"));
  }
  if (!s->online) return Reply::fail(255, "storage '" + id + "' is not online");
  return Reply::ok(nullptr);
}

Reply createGuest(CallContext& ctx, const PathVars& v, const Params& p) {
  const std::string& node = v.at("node");
  const std::string& type = v.at("type");
  const std::string kind = kindWord(type);
  int64_t vmid = std::stoll(p.at("vmid"));
  std::string id = std::to_string(vmid);
  bool restore = type == "qemu" ? p.count("archive") > 0 : flag(p, "restore");
  std::string archive = type == "qemu" ? param(p, "archive") : param(p, "ostemplate");
  bool force = flag(p, "force");
  std::string verb = restore ? "restore" : "create";

  Guest* existing = findGuest(ctx.cluster, vmid);
  if (existing) {
    if (existing->node != node || !restore || !force)
      return Reply::fail(255, "unable to " + verb + " " + kind + " " + id + " - " +
                                  kindWord(existing->type) + " " + id +
                                  " already exists on node '" + existing->node + "'");
    if (existing->type != type)
      return Reply::fail(255, "unable to restore " + kind + " " + id + " - " +
                                  kindWord(existing->type) + " " + id +
                                  " already exists on node '" + node + "'");
    if (!existing->lock.empty()) return lockedError(*existing);
    if (existing->status == "running" || existing->status == "paused")
      return Reply::fail(255,
                         "unable to restore " + kind + " " + id + " - " + kind + " is running");
  }
  if (p.count("pool")) {
    bool known = std::any_of(ctx.cluster.pools.begin(), ctx.cluster.pools.end(),
                             [&](const Pool& x) { return x.id == p.at("pool"); });
    if (!known) return Reply::fail(2, "pool '" + p.at("pool") + "' does not exist");
  }
  std::string targetStorage = param(p, "storage", "local-lvm");
  if (p.count("storage")) {
    Reply r = checkTargetStorage(ctx, node, type, targetStorage);
    if (r.status) return r;
  }
  const Volume* volume = nullptr;
  std::string path;
  if (!archive.empty()) {
    Reply r = resolveArchive(ctx, node, archive, volume, path);
    if (r.status) return r;
  }

  TaskRequest t;
  t.node = node;
  t.id = id;
  t.lock = "create";
  t.type = prefix(type) + (restore ? "restore" : "create");
  json backup = volume ? volume->guest : json::object();
  if (!restore) {
    backup = {{"name",
               param(p, type == "lxc" ? "hostname" : "name", (type == "lxc" ? "CT" : "VM") + id)}};
    if (p.count("memory")) backup["memoryMiB"] = std::stoll(p.at("memory"));
    if (p.count("cores")) backup["cores"] = std::stoll(p.at("cores"));
  }
  t.effect = {{"kind", restore ? "restore" : "create"},
              {"vmid", vmid},
              {"type", type},
              {"archive", archive},
              {"archivePath", path},
              {"targetStorage", targetStorage},
              {"backup", backup},
              {"diskGiB", getInt(backup, "diskGiB", type == "lxc" ? 8 : 32)},
              {"replace", existing != nullptr},
              {"created", existing == nullptr}};
  if (restore) {
    std::string found = volume ? volume->subtype : archiveType(path);
    if (!found.empty() && found != type) {
      t.failure = "unable to restore " + kind + " " + id + " - archive '" + archive +
                  "' is not a " + (type == "lxc" ? "container" : "VM") + " backup";
      t.effect["conflict"] = t.failure;
      t.logLength = 3;
    }
  } else if (type == "lxc" && volume && volume->content != "vztmpl") {
    return Reply::fail(255, "ostemplate: '" + archive + "' is not a container template");
  }
  if (!existing) {
    // The platform writes a locked placeholder configuration at once, so the
    // ID is taken while the task runs.
    Guest placeholder = guestFromBackup(backup, vmid, type, node);
    if (p.count("pool")) placeholder.pool = p.at("pool");
    ctx.cluster.guests.push_back(placeholder);
  }
  ctx.changed = true;
  return Reply::task(startTask(ctx.cluster, ctx.now, t));
}

Reply destroyGuest(CallContext& ctx, const PathVars& v, const Params& p) {
  Reply error;
  Guest* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  if (!g->lock.empty() && !flag(p, "skiplock")) return lockedError(*g);
  if (g->status == "running" || g->status == "paused")
    return Reply::fail(
        255, kindWord(g->type) + " " + std::to_string(g->vmid) + " is running - destroy failed");
  TaskRequest t;
  t.node = g->node;
  t.type = prefix(g->type) + "destroy";
  t.id = std::to_string(g->vmid);
  t.lock = "destroyed";
  t.effect = {{"kind", "destroy"}, {"vmid", g->vmid}};
  ctx.changed = true;
  return Reply::task(startTask(ctx.cluster, ctx.now, t));
}

Handler powerHandler(const std::string& action) {
  return [action](CallContext& ctx, const PathVars& v, const Params& p) {
    return power(ctx, v, p, action);
  };
}

ParamSpec boolean(const char* name) { return {name, ParamType::Boolean}; }
ParamSpec text(const char* name) { return {name, ParamType::Text}; }
ParamSpec integer(const char* name, int64_t min = 0, int64_t max = INT64_MAX) {
  return {name, ParamType::Integer, false, {}, min, max};
}

}  // namespace

void addGuestRoutes(std::vector<Route>& r) {
  forTypes(r, "get", "/nodes/{node}/TYPE", {boolean("full")}, {}, guestList);
  forTypes(r, "get", "/nodes/{node}/TYPE/{vmid}/status/current", {}, {}, statusCurrent);
  forTypes(r, "get", "/nodes/{node}/TYPE/{vmid}/config", {boolean("current"), text("snapshot")},
           {boolean("current"), text("snapshot")}, getConfig);
  const std::vector<ParamSpec> lockChoice = {
      {"lock",
       ParamType::Choice,
       false,
       {"backup", "clone", "create", "migrate", "rollback", "snapshot", "snapshot-delete",
        "suspending", "suspended", "disk", "fstrim", "mounted", "destroyed"}}};
  std::vector<ParamSpec> qemuSet = {text("delete"),
                                    text("digest"),
                                    boolean("skiplock"),
                                    text("name"),
                                    integer("memory", 16),
                                    integer("cores", 1, 8192),
                                    integer("sockets", 1, 4),
                                    text("description"),
                                    boolean("onboot"),
                                    text("tags"),
                                    integer("balloon", 0),
                                    text("cpulimit"),
                                    integer("cpuunits", 1, 262144),
                                    lockChoice[0]};
  std::vector<ParamSpec> lxcSet = {text("delete"),
                                   text("digest"),
                                   text("hostname"),
                                   integer("memory", 16),
                                   integer("swap", 0),
                                   integer("cores", 1, 8192),
                                   text("description"),
                                   boolean("onboot"),
                                   text("tags"),
                                   text("cpulimit"),
                                   integer("cpuunits", 0, 500000),
                                   lockChoice[0]};
  forTypes(r, "set", "/nodes/{node}/TYPE/{vmid}/config", qemuSet, lxcSet, setConfig);

  const std::vector<ParamSpec> none;
  forTypes(r, "create", "/nodes/{node}/TYPE/{vmid}/status/start",
           {boolean("skiplock"), integer("timeout", 0, 86400)},
           {boolean("skiplock"), boolean("debug")}, powerHandler("start"));
  forTypes(r, "create", "/nodes/{node}/TYPE/{vmid}/status/stop",
           {boolean("skiplock"), boolean("keepActive"), integer("timeout", 0)},
           {boolean("skiplock"), boolean("overrule-shutdown")}, powerHandler("stop"));
  forTypes(
      r, "create", "/nodes/{node}/TYPE/{vmid}/status/shutdown",
      {boolean("skiplock"), boolean("keepActive"), boolean("forceStop"), integer("timeout", 0)},
      {boolean("forceStop"), integer("timeout", 0)}, powerHandler("shutdown"));
  forTypes(r, "create", "/nodes/{node}/TYPE/{vmid}/status/reboot", {integer("timeout", 0)},
           {integer("timeout", 0)}, powerHandler("reboot"));
  forTypes(r, "create", "/nodes/{node}/TYPE/{vmid}/status/suspend",
           {boolean("skiplock"), boolean("todisk")}, none, powerHandler("suspend"));
  forTypes(r, "create", "/nodes/{node}/TYPE/{vmid}/status/resume",
           {boolean("skiplock"), boolean("nocheck")}, none, powerHandler("resume"));

  forTypes(r, "create", "/nodes/{node}/TYPE/{vmid}/migrate",
           {{"target", ParamType::Text, true},
            boolean("online"),
            boolean("with-local-disks"),
            boolean("force"),
            text("targetstorage")},
           {{"target", ParamType::Text, true},
            boolean("restart"),
            boolean("online"),
            integer("timeout", 0),
            text("target-storage")},
           migrate);

  forTypes(r, "get", "/nodes/{node}/TYPE/{vmid}/snapshot", {}, {}, snapshotList);
  forTypes(r, "create", "/nodes/{node}/TYPE/{vmid}/snapshot",
           {{"snapname", ParamType::Text, true}, text("description"), boolean("vmstate")},
           {{"snapname", ParamType::Text, true}, text("description")}, snapshotCreate);
  forTypes(r, "create", "/nodes/{node}/TYPE/{vmid}/snapshot/{snapname}/rollback",
           {boolean("start")}, {boolean("start")}, snapshotRollback);
  forTypes(r, "delete", "/nodes/{node}/TYPE/{vmid}/snapshot/{snapname}", {boolean("force")},
           {boolean("force")}, snapshotDelete);

  forTypes(r, "create", "/nodes/{node}/TYPE",
           {{"vmid", ParamType::Integer, true, {}, 100, 999999999},
            text("archive"),
            text("storage"),
            boolean("force"),
            boolean("unique"),
            text("pool"),
            text("name"),
            integer("memory", 16),
            integer("cores", 1, 8192),
            integer("sockets", 1, 4),
            boolean("start")},
           {{"vmid", ParamType::Integer, true, {}, 100, 999999999},
            {"ostemplate", ParamType::Text, true},
            boolean("restore"),
            text("storage"),
            boolean("force"),
            boolean("unique"),
            text("pool"),
            text("hostname"),
            integer("memory", 16),
            integer("cores", 1, 8192),
            integer("swap", 0),
            text("password"),
            boolean("start")},
           createGuest);
  forTypes(r, "delete", "/nodes/{node}/TYPE/{vmid}",
           {boolean("purge"), boolean("skiplock"), boolean("destroy-unreferenced-disks")},
           {boolean("purge"), boolean("force"), boolean("destroy-unreferenced-disks")},
           destroyGuest);
}

}  // namespace sim

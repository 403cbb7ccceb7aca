// Everything under /nodes/NODE/qemu and /nodes/NODE/lxc: listings, status,
// configuration, power actions, migration, snapshots, creation, restore and
// removal. Conflicts the platform finds before it forks a worker are errors
// of the call; those it finds inside the worker are failures of the task.
#include <sys/stat.h>

#include <algorithm>

#include "api.h"
#include "effects.h"
#include "guestconfig.h"
#include "migration.h"
#include "tasks.h"

namespace sim {
namespace {

using routeHandler = std::function<apiReply(callContext&, const pathVars&, const paramValues&)>;

// The fallback stands in for a missing key only; a key given with an empty value returns the empty
// string.
std::string param(const paramValues& p, const std::string& key, const std::string& fallback = "") {
  auto it = p.find(key);
  return it == p.end() ? fallback : it->second;
}
// Only the exact text "1" counts as set, so a missing flag and "0" both read as false.
bool flag(const paramValues& p, const std::string& key) { return param(p, key) == "1"; }
// Needs a route whose pattern holds {vmid}: at() throws without it, and stoll throws on text that
// is not a number.
int64_t vmidOf(const pathVars& v) { return std::stoll(v.at("vmid")); }
// First part of a task type: "qm" and "start" give "qmstart", "vz" and "snapshot" give
// "vzsnapshot".
std::string prefix(const std::string& type) { return type == "lxc" ? "vz" : "qm"; }

apiReply lockedError(const guestRecord& g) {
  return apiReply::fail(255, kindWord(g.Type) + " is locked (" + g.Lock + ")");
}

// Without quorum the cluster file system is read-only, and the platform
// refuses whatever must write a guest's configuration before it starts:
// start, migration, snapshots, a new or restored guest, a changed setting
// (PVE::Cluster::check_cfs_quorum in pve-cluster, called by the guest APIs
// of qemu-server and pve-container). A stop or shutdown goes on.
routeHandler needsQuorum(routeHandler handler) {
  // The wrapper keeps its own copy of the handler and asks for quorum on each call, not at
  // registration. The test comes before the handler, so without quorum even a guest that does not
  // exist gets the quorum error.
  return [handler](callContext& ctx, const pathVars& v, const paramValues& p) {
    if (!quorate(ctx.Cluster)) return apiReply::fail(255, "cluster not ready - no quorum?");
    return handler(ctx, v, p);
  };
}

// Registers `pattern` (which holds TYPE) once per guest type.
void forTypes(std::vector<apiRoute>& r, const std::string& method, const std::string& pattern,
              const std::vector<paramSpec>& qemu, const std::vector<paramSpec>& lxc,
              routeHandler handler) {
  // The first TYPE in the pattern is replaced, so "/nodes/{node}/TYPE" becomes
  // "/nodes/{node}/qemu" and "/nodes/{node}/lxc". A pattern without TYPE would make replace()
  // throw while the table is built.
  for (const std::string type : {"qemu", "lxc"}) {
    std::string p = pattern;
    p.replace(p.find("TYPE"), 4, type);
    r.push_back({method, p, type == "qemu" ? qemu : lxc,
                 [type, handler](callContext& ctx, const pathVars& v, const paramValues& params) {
                   // The path variables arrive const, so the type is added to a copy. This is how
                   // one handler serves both guest types and can read v.at("type") although the
                   // path has no such variable.
                   pathVars with = v;
                   with["type"] = type;
                   return handler(ctx, with, params);
                 }});
  }
}

// Starts from the entry guestResource builds for the whole cluster and reshapes it for a listing
// of one node and one type: what the path already says is dropped, and maxcpu is renamed to cpus.
apiReply guestList(callContext& ctx, const pathVars& v, const paramValues&) {
  std::vector<json> out;
  for (const guestRecord& g : ctx.Cluster.Guests) {
    if (g.Node != v.at("node") || g.Type != v.at("type")) continue;
    json j = guestResource(ctx, g);
    j.erase("id");
    j.erase("node");
    j.erase("pool");
    // A guest on a silent node has no maxcpu in its resource entry, so 1 stands in for it.
    j["cpus"] = j.value("maxcpu", 1);
    j.erase("maxcpu");
    if (g.Type == "qemu") j.erase("type");
    // A made-up process ID that stays the same between calls: VMID 100 gives 1700. Here a paused
    // guest gets none.
    if (g.Status == "running") j["pid"] = 1000 + g.VMID * 7;
    out.push_back(j);
  }
  // As with snapshots, the order of the entries carries no meaning, and callers must not lean on
  // it.
  shuffleForCall(ctx, out, 21);
  return apiReply::ok(json(out));
}

// Applies the same reshaping as guestList to a single guest, then adds the details that only this
// call reports, which differ between VMs and containers.
apiReply statusCurrent(callContext& ctx, const pathVars& v, const paramValues&) {
  apiReply error;
  guestRecord* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  json j = guestResource(ctx, *g);
  j.erase("id");
  j.erase("node");
  j.erase("pool");
  j["cpus"] = j.value("maxcpu", 1);
  j.erase("maxcpu");
  // The ha object is present for unmanaged guests too, with managed set to 0; a state is added
  // only when there is one.
  j["ha"] = g->HA.empty() ? json{{"managed", 0}} : json{{"managed", 1}, {"state", g->HA}};
  bool running = g->Status == "running" || g->Status == "paused";
  if (g->Type == "qemu") {
    j.erase("type");
    // For a VM, status tells only whether its process runs, so a paused VM reads "running" here.
    // The pause shows in qmpstatus on the next line.
    j["status"] = running ? "running" : "stopped";
    j["qmpstatus"] = g->Status == "paused" ? "paused" : running ? "running" : "stopped";
    j["agent"] = 0;
    j["template"] = g->Template ? 1 : 0;
    if (running) {
      j["pid"] = 1000 + g->VMID * 7;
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
      // Reported in bytes: 2048 MiB gives 2147483648.
      j["balloon"] = g->MemoryMiB * 1048576;
      j["freemem"] = nullptr;
    }
  } else {
    j["maxswap"] = g->SwapMiB * 1048576;
    j["swap"] = 0;
    if (running) j["pid"] = 1000 + g->VMID * 7;
  }
  return apiReply::ok(j);
}

apiReply getConfig(callContext& ctx, const pathVars& v, const paramValues&) {
  apiReply error;
  guestRecord* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  // The digest in this reply is the one setConfig compares, so a client can read, edit and write
  // back without overwriting a change made in between.
  return apiReply::ok(guestConfig(*g));
}

// Works in two halves. The first parses the deletions and runs the refusals for digest, lock and
// contradictory keys, returning before the guest is touched; the second applies deletions, then
// new values. A new check belongs in the first half, or a refused call could leave the guest half
// changed.
apiReply setConfig(callContext& ctx, const pathVars& v, const paramValues& p) {
  apiReply error;
  guestRecord* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  // A client that sends no digest skips this test and overwrites whatever is there.
  if (p.count("digest") && p.at("digest") != getString(guestConfig(*g), "digest")) {
    return apiReply::fail(
        255, "detected modified configuration - file changed by other user? Try again.");
  }
  std::vector<std::string> deletions;
  {
    std::string list = param(p, "delete");
    std::string item;
    // The added comma flushes the last item, and empty items are dropped, so "tags, lock" gives
    // the two keys "tags" and "lock" in spite of the double separator.
    for (char ch : list + ",") {
      if (ch == ',' || ch == ';' || ch == ' ') {
        if (!item.empty()) deletions.push_back(item);
        item.clear();
      } else {
        item += ch;
      }
    }
  }
  // True for a request whose sole purpose is to remove the lock. An empty list has to be ruled out
  // first, because all_of is true for no elements.
  bool onlyUnlock =
      !deletions.empty() && std::all_of(deletions.begin(), deletions.end(),
                                        [](const std::string& k) { return k == "lock"; });
  // Any real setting next to the deletion ends the exception: `delete=lock` with `memory=4096` is
  // no longer a plain unlock. The three keys let through steer the call and change no setting.
  for (const auto& [key, value] : p) {
    if (key != "delete" && key != "digest" && key != "skiplock") onlyUnlock = false;
  }
  bool real = ctx.Cluster.Controls.Foreground;
  // In this mode neither `delete=lock` nor a new `lock` value gets past an existing lock. A VM
  // locked for backup needs skiplock as well, and a container is refused whatever it sends.
  if (real && !g->Lock.empty()) {
    // The API refuses any change to a locked guest; only root may skip the
    // lock of a VM, and a container's lock can only go through `pct unlock`.
    if (g->Type == "lxc" || !flag(p, "skiplock")) return lockedError(*g);
  } else if (!g->Lock.empty() && !onlyUnlock && !flag(p, "skiplock") && !p.count("lock")) {
    // The answer-at-once platform lets `--delete lock` lift any lock, as
    // the console's first tests expect.
    return lockedError(*g);
  }
  // Runs through the whole list before anything is applied, so one contradictory key refuses the
  // entire request.
  for (const std::string& key : deletions) {
    if (p.count(key)) {
      return parameterError("pvesh set <api_path> [OPTIONS] [FORMAT_OPTIONS]",
                            {"delete: cannot set and delete '" + key + "' at the same time"});
    }
  }
  apiReply done = apiReply::ok(nullptr);
  if (real && g->Type == "qemu") {
    // The platform reports every VM update on standard output, with the
    // parameters as given, and warns about keys it had nothing to delete.
    std::string update = "update VM " + std::to_string(g->VMID) + ":";
    // The line repeats all parameters, including delete and digest: setting cores to 4 on VM 101
    // gives "update VM 101: -cores 4".
    for (const auto& [key, value] : p) update += " -" + key + " " + value;
    done.Text = update + "\n";
    // Taken before the deletions below, since afterwards each deleted key would look as if it had
    // not been set. The warnings are joined by line breaks and go out with a successful reply; the
    // update still happens.
    json config = guestConfig(*g);
    for (const std::string& key : deletions) {
      if (!config.contains(key) || config[key].is_null())
        done.Error += std::string(done.Error.empty() ? "" : "\n") + "cannot delete '" + key +
                      "' - not set in current configuration!";
    }
  }
  // Lock, description and tags have fields of their own that can be emptied. For the rest a null
  // in Extra marks the key as removed, which is why readers of Extra must expect null as well as a
  // value.
  for (const std::string& key : deletions) {
    if (key == "lock")
      g->Lock.clear();
    else if (key == "description")
      g->Description.clear();
    else if (key == "tags")
      g->Tags.clear();
    else
      g->Extra[key] = nullptr;  // hides a generated key too
  }
  // Deletions and settings cannot touch the same key, thanks to the check above, so doing the
  // deletions first has no effect on the result.
  for (const auto& [key, value] : p) {
    if (key == "delete" || key == "digest" || key == "skiplock") continue;
    // Keys without a field of their own end up in Extra. Of these cpulimit is registered as text
    // and kept as given, while onboot, balloon and cpuunits become numbers. A new text setting
    // needs its own branch here, or the last one would hand it to stoll, which throws on text
    // without a number.
    if (key == "name" || key == "hostname")
      g->Name = value;
    else if (key == "memory")
      g->MemoryMiB = std::stoll(value);
    else if (key == "cores")
      g->Cores = std::stoll(value);
    else if (key == "sockets")
      g->Sockets = std::stoll(value);
    else if (key == "swap")
      g->SwapMiB = std::stoll(value);
    else if (key == "description")
      g->Description = value;
    else if (key == "tags")
      g->Tags = value;
    else if (key == "lock")
      g->Lock = value;
    else if (key == "cpulimit")
      g->Extra[key] = value;
    else
      g->Extra[key] = std::stoll(value);  // the remaining keys are all integers
  }
  // Reached only once the guest has been altered; each refusal above returns with the flag as it
  // was.
  ctx.Changed = true;
  return done;
}

// The one line an HA request's task logs, in the platform's words: a stop
// and a shutdown are both an HA stop (the shutdown's with its time-out).
std::string haRequestLine(const guestRecord& g, const std::string& action,
                          const std::string& target) {
  const std::string who = kindWord(g.Type) + " " + std::to_string(g.VMID);
  // A target decides the wording by itself, whatever the action. Without one, anything but a start
  // is worded as a stop: "Requesting HA stop for VM 101".
  if (!target.empty()) return "Requesting HA migration for " + who + " to node " + target;
  return "Requesting HA " + std::string(action == "start" ? "start" : "stop") + " for " + who;
}

// A guest the HA manager looks after is not started, stopped or migrated by
// the request itself: the request hands the wish to the HA manager in a short
// task of its own (hastart, hastop, hamigrate) that ends OK at once, and the
// guest changes a little later, when the manager has acted.
apiReply haRequest(callContext& ctx, guestRecord& g, const std::string& action,
                   const std::string& target, const paramValues& p = {}) {
  const std::string id = std::to_string(g.VMID);
  taskRequest t;
  t.Node = g.Node;
  t.ID = id;
  // The request's own task takes no time. The wait until the guest changes is carried separately
  // in HADelay.
  t.Duration = 0;
  t.LogLength = 2;
  // The manager then takes as long as the action itself would.
  std::string underlying =
      !target.empty() ? (g.Type == "lxc" ? "vzmigrate" : "qmigrate") : prefix(g.Type) + action;
  // The delay is looked up under the task type the action would have had without HA: "qmshutdown"
  // for the shutdown of a VM, "vzmigrate" for the migration of a container.
  t.HADelay = configuredDuration(ctx.Cluster, underlying);
  if (action == "shutdown") {
    // The manager's stop with a time-out asks the guest to shut down and
    // powers it off when the time-out passes: unlike a plain shutdown, one
    // that the guest ignores still ends with the guest off.
    const double timeout = p.count("timeout") ? double(std::stoll(p.at("timeout"))) : 60.0;
    // Whichever comes first: a shutdown configured to take 90 seconds with the default time-out
    // takes effect after 60, one that needs 20 after 20.
    t.HADelay = std::min(t.HADelay, timeout);
  }
  // Describes the change for later: this function alters the HA state and leaves the guest's
  // status and node alone.
  t.Effect = {{"kind", target.empty() ? "power" : "migrate"},
              {"vmid", g.VMID},
              {"action", action},
              {"request", haRequestLine(g, action, target)}};
  if (target.empty()) {
    t.Type = action == "start" ? "hastart" : "hastop";
    // The state shows the wish at once, before the guest has followed it.
    g.HA = action == "start" ? "started" : "stopped";
  } else {
    t.Type = "hamigrate";
    t.Effect["target"] = target;
    // The previous state has to be saved before the next line overwrites it; swapped, the effect
    // would carry "migrate" and the old state would be lost.
    t.Effect["haState"] = g.HA;
    g.HA = "migrate";
  }
  ctx.Changed = true;
  return apiReply::task(startTask(ctx.Cluster, ctx.Now, t));
}

// Shared by all six power actions. The checks run from general to specific: the guest exists, it
// is not locked, HA does not take over, its status allows the action. What passes becomes a task,
// in some cases one already set to fail.
apiReply power(callContext& ctx, const pathVars& v, const paramValues& p,
               const std::string& action) {
  apiReply error;
  guestRecord* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  const std::string kind = kindWord(g->Type);
  const std::string id = std::to_string(g->VMID);
  // A paused guest counts as running throughout, so branches that care about the difference look
  // at the status itself.
  bool running = g->Status == "running" || g->Status == "paused";
  // Stands before the HA branch, so a locked guest is refused even when the HA manager looks after
  // it, unless skiplock is given.
  if (!g->Lock.empty() && !flag(p, "skiplock")) return lockedError(*g);
  // Reboot, suspend and resume are not handed to the HA manager and go on below as ordinary tasks.
  if (!g->HA.empty() && (action == "start" || action == "stop" || action == "shutdown"))
    return haRequest(ctx, *g, action, "", p);
  if (action == "start") {
    if (g->Template)
      return apiReply::fail(255, "you can't start a " +
                                     std::string(g->Type == "lxc" ? "CT" : "vm") +
                                     " if it's a template");
    // A container's start refuses a running one before it forks; a VM's
    // start finds it running inside the task. The answer-at-once platform
    // refuses both up front, as the console's first tests expect.
    if (running && (g->Type == "lxc" || !ctx.Cluster.Controls.Foreground))
      return apiReply::fail(255, kind + " " + id + " already running");
  } else if (action == "shutdown" || action == "reboot" || action == "suspend") {
    // A paused guest passes this test, which is why the shutdown of one needs the separate test
    // that follows. With forceStop even that is let through.
    if (!running) return apiReply::fail(255, kind + " " + id + " not running");
    if (action == "shutdown" && g->Status == "paused" && !flag(p, "forceStop"))
      return apiReply::fail(255, "VM is paused - cannot shutdown");
  } else if (action == "resume") {
    if (g->Status != "paused") return apiReply::fail(255, kind + " " + id + " not paused");
  } else if (action == "stop" && g->Type == "lxc" && !running) {
    // Only a container is refused here. Stopping a VM that is already off passes and starts a
    // task.
    return apiReply::fail(255, "CT " + id + " not running");
  }
  taskRequest t;
  t.Node = g->Node;
  t.Type = prefix(g->Type) + action;
  t.ID = id;
  t.Effect = {{"kind", "power"}, {"vmid", g->VMID}, {"action", action}};
  // Only a VM on the foreground platform gets here while running, as the start branch has refused
  // the others. The call then succeeds with a task ID, and the error is found in the task.
  if (action == "start" && running) {
    t.Failure = kind + " " + id + " already running";
    t.LogLength = 2;
  }
  if (action == "shutdown") {
    // A guest that takes longer than the time-out to power down: the
    // platform gives up at the time-out, and the guest keeps running.
    int64_t timeout =
        p.count("timeout") ? std::stoll(p.at("timeout")) : (g->Type == "lxc" ? 60 : 180);
    // How long the guest would take by itself, to be weighed against the time-out. With no
    // time-out given, a VM that needs 300 seconds is cut off at 180 and a container at 60.
    double needed = configuredDuration(ctx.Cluster, t.Type);
    // The comparison is left out when Controls.Reads holds a nonzero entry for this task type; the
    // task then keeps its normal course.
    if (ctx.Cluster.Controls.Reads.get(t.Type, 0) == 0 && needed > double(timeout)) {
      // The task lasts as long as the time-out, not as long as the guest would have needed.
      t.Duration = double(timeout);
      // With forceStop no failure is set, so the task ends well after the time-out, with the guest
      // powered off. Without it the same wait ends in an error, worded differently for each type.
      if (flag(p, "forceStop")) {
        t.LogLength = 2;
      } else {
        t.Failure = g->Type == "lxc" ? "command 'lxc-stop -n " + id + " --nokill --timeout " +
                                           std::to_string(timeout) + "' failed: exit code 1"
                                     : "VM quit/powerdown failed - got timeout";
      }
    }
  }
  ctx.Changed = true;
  return apiReply::task(startTask(ctx.Cluster, ctx.Now, t));
}

// Refuses what the platform checks up front, then prepares a task. Problems that the real worker
// would find are stored as a Failure in the request, so the caller still gets a task ID and learns
// of them from the task.
apiReply migrate(callContext& ctx, const pathVars& v, const paramValues& p) {
  apiReply error;
  guestRecord* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  // at() is fine without a test because both route tables list target as required.
  std::string target = p.at("target");
  const nodeRecord* node = findNode(ctx.Cluster, target);
  if (!node) return apiReply::fail(255, "no such cluster node '" + target + "'");
  if (target == g->Node) return apiReply::fail(255, "target is local node.");
  if (!g->Lock.empty()) return lockedError(*g);
  // A guest under HA leaves here, so none of the checks on storages, online mode or devices below
  // apply to it.
  if (!g->HA.empty()) return haRequest(ctx, *g, "migrate", target);
  bool running = g->Status == "running" || g->Status == "paused";
  std::string warning;
  bool online = flag(p, "online");
  if (g->Type == "qemu") {
    if (running && !online) return apiReply::fail(255, "can't migrate running VM without --online");
    // Asking for a live migration of a stopped VM is no error. The flag is cleared so that the
    // local disk check and the effect treat it as offline, and the warning is kept for the reply.
    if (!running && online) {
      warning = "VM isn't running. Doing offline migration instead.";
      online = false;
    }
    // The target must have the storages of the VM's local disks.
    std::vector<std::string> missing = unavailableStorages(ctx.Cluster, *g, target);
    // Names only the first storage that is missing, even when the target lacks several.
    if (!missing.empty())
      return apiReply::fail(
          255, "storage '" + missing[0] + "' is not available on node '" + target + "'");
  } else if (running) {
    // Tested before restart, so a running container sent with both flags is refused. A stopped
    // container passes without either.
    if (online) return apiReply::fail(255, "lxc live migration is currently not implemented");
    if (!flag(p, "restart"))
      return apiReply::fail(255, "running container can only be migrated in restart mode");
  }
  taskRequest t;
  t.Node = g->Node;
  t.Type = g->Type == "lxc" ? "vzmigrate" : "qmigrate";
  t.ID = std::to_string(g->VMID);
  t.Lock = "migrate";
  // Copies address, sizes and flags as they are now, so the effect does not depend on later edits
  // of the guest. Restart is recorded only for a guest that really runs, since a stopped one has
  // nothing to restart.
  t.Effect = {{"kind", "migrate"},         {"vmid", g->VMID},
              {"target", target},          {"targetIp", node->IP},
              {"online", online},          {"restart", running && flag(p, "restart")},
              {"memoryMiB", g->MemoryMiB}, {"diskGiB", g->DiskGiB}};
  // A live migration copies attached local disks only when told to; the
  // platform finds them while it scans the volumes, inside the task.
  if (g->Type == "qemu" && online && !flag(p, "with-local-disks")) {
    // CD-ROM drives and unused volumes do not stop a live migration. The first attached local disk
    // does, and it alone is reported.
    for (const localDisk& d : localDisks(ctx.Cluster, *g)) {
      if (d.CDROM || d.Unused) continue;
      t.Failure = "migration aborted";
      t.Effect["volumeConflict"] = d.VolID;
      t.LogLength = 7;
      break;
    }
  }
  t.Effect["withLocalDisks"] = g->Type == "qemu" && flag(p, "with-local-disks");
  // The API checks only that the target is a node of the cluster; whether
  // it can be reached is found by the worker's first ssh to it, inside the
  // task.
  if (node->Status != "online") {
    // Set after the disk check and therefore wins over it: with both problems the log length is 4,
    // not 7, although the volume conflict remains in the effect.
    t.Failure = "migration aborted";
    t.Effect["unreachable"] = true;
    t.LogLength = 4;
  }
  // Devices of the host cannot follow the guest; the platform finds them
  // while it scans the configuration, inside the task.
  for (const char* key : {"hostpci0", "usb0", "serial0"}) {
    // A key deleted through setConfig stays in Extra as null, so a test for its presence is not
    // enough; only a string counts as a device. The loop does not stop at the first hit: with
    // hostpci0 and serial0 both set, the message names serial0. It also replaces a failure found
    // earlier.
    if (g->Extra.is_object() && g->Extra.contains(key) && g->Extra[key].is_string()) {
      t.Failure = "can't migrate VM which uses local devices: " + std::string(key);
      t.Effect["conflict"] = t.Failure;
      t.LogLength = 5;
    }
  }
  ctx.Changed = true;
  apiReply r = apiReply::task(startTask(ctx.Cluster, ctx.Now, t));
  r.Error = warning;  // a warning on standard error of a successful call
  return r;
}

// The pointer leads into the guest's own list and is good only until that list changes. Null means
// there is no such snapshot.
const snapshotRecord* findSnapshot(const guestRecord& g, const std::string& name) {
  for (const snapshotRecord& s : g.Snapshots)
    if (s.Name == name) return &s;
  return nullptr;
}

apiReply snapshotList(callContext& ctx, const pathVars& v, const paramValues&) {
  apiReply error;
  guestRecord* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  std::vector<json> out;
  // The parent is left out for a snapshot that has none, and vmstate is reported for VMs only, as
  // 0 or 1.
  for (const snapshotRecord& s : g->Snapshots) {
    json j = {{"name", s.Name}, {"snaptime", s.SnapTime}, {"description", s.Description}};
    if (!s.Parent.empty()) j["parent"] = s.Parent;
    if (g->Type == "qemu") j["vmstate"] = s.VMState ? 1 : 0;
    out.push_back(j);
  }
  // Not a snapshot but the guest as it is now, listed alongside so that a client can draw the
  // whole tree. Its digest is the one getConfig returns.
  json current = {{"name", "current"},
                  {"description", "You are here!"},
                  {"digest", getString(guestConfig(*g), "digest")},
                  // A paused VM's QEMU process still runs.
                  {"running", g->Status == "running" || g->Status == "paused" ? 1 : 0}};
  if (!g->Parent.empty()) current["parent"] = g->Parent;
  // The snapshots come in no particular order; "current" is always last.
  shuffleForCall(ctx, out, 31);
  out.push_back(current);
  return apiReply::ok(json(out));
}

// A locked guest is refused by the call, while a bad name makes the task fail: the caller gets a
// task ID in either name case and has to read the task's result.
apiReply snapshotCreate(callContext& ctx, const pathVars& v, const paramValues& p) {
  apiReply error;
  guestRecord* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  if (!g->Lock.empty()) return lockedError(*g);
  std::string name = p.at("snapname");
  // Memory can be saved only from a running guest, so the wish is dropped without an error when
  // the guest is stopped or paused.
  bool vmstate = flag(p, "vmstate") && g->Status == "running";
  taskRequest t;
  t.Node = g->Node;
  t.Type = prefix(g->Type) + "snapshot";
  t.ID = std::to_string(g->VMID);
  t.Lock = "snapshot";
  t.Effect = {{"kind", "snapshot"}, {"vmid", g->VMID},
              {"snapname", name},   {"description", param(p, "description")},
              {"vmstate", vmstate}, {"memoryMiB", g->MemoryMiB}};
  // "current" is reserved because snapshotList uses it for the guest's present state; a snapshot
  // of that name could not be told apart from it.
  if (name == "current")
    t.Failure = "invalid snapshot name 'current'";
  else if (findSnapshot(*g, name))
    t.Failure = "snapshot name '" + name + "' already used";
  if (!t.Failure.empty()) {
    // Repeats the failure inside the effect, as the other handlers do for a problem found before
    // the work begins.
    t.Effect["conflict"] = t.Failure;
    t.LogLength = 2;
  }
  ctx.Changed = true;
  return apiReply::task(startTask(ctx.Cluster, ctx.Now, t));
}

apiReply snapshotRollback(callContext& ctx, const pathVars& v, const paramValues& p) {
  apiReply error;
  guestRecord* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  std::string name = v.at("snapname");
  // Unlike a taken name in snapshotCreate, an unknown snapshot is an error of the call with status
  // 2. It is tested before the lock, so a locked guest still reports the missing snapshot.
  if (!findSnapshot(*g, name)) return apiReply::fail(2, "snapshot '" + name + "' does not exist");
  if (!g->Lock.empty()) return lockedError(*g);
  taskRequest t;
  t.Node = g->Node;
  t.Type = prefix(g->Type) + "rollback";
  t.ID = std::to_string(g->VMID);
  t.Lock = "rollback";
  t.Effect = {
      {"kind", "rollback"}, {"vmid", g->VMID}, {"snapname", name}, {"start", flag(p, "start")}};
  ctx.Changed = true;
  return apiReply::task(startTask(ctx.Cluster, ctx.Now, t));
}

apiReply snapshotDelete(callContext& ctx, const pathVars& v, const paramValues& p) {
  apiReply error;
  guestRecord* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  std::string name = v.at("snapname");
  if (!findSnapshot(*g, name)) return apiReply::fail(2, "snapshot '" + name + "' does not exist");
  // Force gets past a lock here, for example one left on the guest by another operation. Rollback
  // and creation offer no such way round.
  if (!g->Lock.empty() && !flag(p, "force")) return lockedError(*g);
  taskRequest t;
  t.Node = g->Node;
  t.Type = prefix(g->Type) + "delsnapshot";
  t.ID = std::to_string(g->VMID);
  t.Lock = "snapshot-delete";
  t.Effect = {{"kind", "delsnapshot"}, {"vmid", g->VMID}, {"snapname", name}};
  ctx.Changed = true;
  return apiReply::task(startTask(ctx.Cluster, ctx.Now, t));
}

// Guesses the guest type from the name alone, trying the VM patterns first.
// "vzdump-lxc-105.tar.zst" gives "lxc" and "disk.vma.zst" gives "qemu". An empty result means the
// name tells nothing, and createGuest then lets the archive through.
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
apiReply resolveArchive(callContext& ctx, const std::string& node, const std::string& archive,
                        const volumeRecord*& volume, std::string& path) {
  // Cleared first because it tells the caller which kind of archive was found: it stays null for a
  // plain file, and then only `path` is filled.
  volume = nullptr;
  if (!archive.empty() && archive[0] == '/') {
    struct stat st;
    // Looks at the real file system of the machine the simulator runs on, not at simulated state.
    // A directory or device is refused like a missing file.
    if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return apiReply::fail(255, "can't find archive file '" + archive + "'");
    path = archive;
    return apiReply::ok(nullptr);
  }
  size_t colon = archive.find(':');
  // A volume ID needs a storage name before the colon, so both "backup.vma" and ":backup.vma" are
  // refused here.
  if (colon == std::string::npos || colon == 0)
    return apiReply::fail(255, "unable to parse volume ID '" + archive + "'");
  std::string storageId = archive.substr(0, colon);
  storageRecord* s = findStorage(ctx.Cluster, storageId);
  if (!s) return apiReply::fail(2, "storage '" + storageId + "' does not exist");
  if (!storageOnNode(*s, node))
    return apiReply::fail(255,
                          "storage '" + storageId + "' is not available on node '" + node + "'");
  // The match is on the whole volume ID, storage name included, among the volumes this node can
  // see.
  for (const volumeRecord* vol : volumesOn(ctx.Cluster, *s, node)) {
    if (vol->VolID == archive) volume = vol;
  }
  if (!volume) return apiReply::fail(2, "volume '" + archive + "' does not exist");
  // Other storages get a dump path made of the last part of the ID: "local:backup/a.vma" becomes
  // "/var/lib/vz/dump/a.vma". Without a slash, rfind gives npos, which wraps to 0 when 1 is added,
  // so the whole ID is used.
  path = s->Type == "pbs" ? archive : "/var/lib/vz/dump/" + archive.substr(archive.rfind('/') + 1);
  return apiReply::ok(nullptr);
}

// Goes from the storage's existence through its reach from this node and its content type to
// whether it is online, so the reply names the most basic problem. Callers look at Status, which
// is nonzero on refusal.
apiReply checkTargetStorage(callContext& ctx, const std::string& node, const std::string& type,
                            const std::string& id) {
  storageRecord* s = findStorage(ctx.Cluster, id);
  if (!s) return apiReply::fail(2, "storage '" + id + "' does not exist");
  if (!storageOnNode(*s, node))
    return apiReply::fail(255, "storage '" + id + "' is not available on node '" + node + "'");
  // The two guest types need different content: a storage that takes VM images may still refuse a
  // container.
  const char* content = type == "lxc" ? "rootdir" : "images";
  if (!hasContent(*s, content)) {
    return apiReply::fail(255, "storage '" + id + "' does not support " +
                                   (type == "lxc" ? "container directories" : "vm images"));
  }
  if (!s->Online) return apiReply::fail(255, "storage '" + id + "' is not online");
  return apiReply::ok(nullptr);
}

// One entry point for creating and restoring, and for both types. It settles what is asked, checks
// the ID, pool, storage and archive in that order, then builds the task. Nothing in the cluster
// changes until all refusals that belong to the call are past.
apiReply createGuest(callContext& ctx, const pathVars& v, const paramValues& p) {
  const std::string& node = v.at("node");
  const std::string& type = v.at("type");
  const std::string kind = kindWord(type);
  int64_t vmid = std::stoll(p.at("vmid"));
  std::string id = std::to_string(vmid);
  // For a VM the presence of an archive means restore. A container names its source in ostemplate
  // either way, so a flag must tell a backup from a template.
  bool restore = type == "qemu" ? p.count("archive") > 0 : flag(p, "restore");
  std::string archive = type == "qemu" ? param(p, "archive") : param(p, "ostemplate");
  bool force = flag(p, "force");
  std::string verb = restore ? "restore" : "create";

  guestRecord* existing = findGuest(ctx.Cluster, vmid);
  if (existing) {
    // A taken ID is acceptable in one case: a forced restore over a guest on the same node. The
    // tests that follow narrow it to a guest of the same type that is not locked.
    if (existing->Node != node || !restore || !force)
      return apiReply::fail(255, "unable to " + verb + " " + kind + " " + id + " - " +
                                     kindWord(existing->Type) + " " + id +
                                     " already exists on node '" + existing->Node + "'");
    if (existing->Type != type)
      return apiReply::fail(255, "unable to restore " + kind + " " + id + " - " +
                                     kindWord(existing->Type) + " " + id +
                                     " already exists on node '" + node + "'");
    if (!existing->Lock.empty()) return lockedError(*existing);
    // A running VM is found inside the restore task, before it touches the
    // VM (qemu-server, PVE/API2/Qemu.pm, create_vm's restore function); a
    // container is refused before any task.
    if (existing->Type == "lxc" && (existing->Status == "running" || existing->Status == "paused"))
      return apiReply::fail(255,
                            "unable to restore " + kind + " " + id + " - " + kind + " is running");
  }
  const bool runningVM = existing && existing->Type == "qemu" &&
                         (existing->Status == "running" || existing->Status == "paused");
  if (p.count("pool")) {
    // Checked here so that an unknown pool is refused before a guest that names it exists.
    bool known = std::any_of(ctx.Cluster.Pools.begin(), ctx.Cluster.Pools.end(),
                             [&](const poolRecord& x) { return x.ID == p.at("pool"); });
    if (!known) return apiReply::fail(2, "pool '" + p.at("pool") + "' does not exist");
  }
  // A container's volumes go to the storage given, else to `local`, which a
  // stock install does not allow for them; a VM's disks go back where the
  // backup had them.
  std::string targetStorage = param(p, "storage", type == "lxc" ? "local" : "local-lvm");
  // A VM without a storage parameter skips this check; its default is only passed on in the
  // effect.
  if (p.count("storage") || type == "lxc") {
    apiReply r = checkTargetStorage(ctx, node, type, targetStorage);
    if (r.Status) return r;
  }
  const volumeRecord* volume = nullptr;
  std::string path;
  // Only a VM created from scratch has no archive. A restored VM and any container, new or
  // restored, have their source looked up.
  if (!archive.empty()) {
    apiReply r = resolveArchive(ctx, node, archive, volume, path);
    if (r.Status) return r;
  }

  taskRequest t;
  t.Node = node;
  t.ID = id;
  t.Lock = "create";
  t.Type = prefix(type) + (restore ? "restore" : "create");
  // Guest data comes from the volume record. A plain file has none, so restoring one starts from
  // an empty object and the defaults below.
  json backup = volume ? volume->Guest : json::object();
  // A new guest is described in the same form as a backup, so the rest of the code need not tell
  // them apart. Without a name, VM 105 is called "VM105" and container 105 "CT105". Memory and
  // cores are entered only when given.
  if (!restore) {
    backup = {{"name",
               param(p, type == "lxc" ? "hostname" : "name", (type == "lxc" ? "CT" : "VM") + id)}};
    if (p.count("memory")) backup["memoryMiB"] = std::stoll(p.at("memory"));
    if (p.count("cores")) backup["cores"] = std::stoll(p.at("cores"));
  }
  // `replace` and `created` are opposites and tell whether the ID belonged to a guest before this
  // call. A source without a disk size counts as 8 GiB for a container and 32 for a VM.
  t.Effect = {{"kind", restore ? "restore" : "create"},
              {"vmid", vmid},
              {"type", type},
              {"archive", archive},
              {"archivePath", path},
              {"targetStorage", targetStorage},
              {"backup", backup},
              {"diskGiB", getInt(backup, "diskGiB", type == "lxc" ? 8 : 32)},
              {"replace", existing != nullptr},
              {"created", existing == nullptr}};
  if (runningVM) {
    t.Failure = "unable to restore VM " + id + " - vm is running";
    t.Effect["conflict"] = t.Failure;
    // Refused before the restore began, and at once: the VM is as it was,
    // and no lock was taken.
    t.Effect["keepsOriginal"] = true;
    t.LogLength = 2;
    t.Duration = 0;
    t.Lock.clear();
  } else if (restore) {
    // A volume record states its type; for a file it is read from the name. Only a known and
    // different type fails the task, so an unrecognized file name is let through.
    std::string found = volume ? volume->Subtype : archiveType(path);
    if (!found.empty() && found != type) {
      t.Failure = "unable to restore " + kind + " " + id + " - archive '" + archive +
                  "' is not a " + (type == "lxc" ? "container" : "VM") + " backup";
      t.Effect["conflict"] = t.Failure;
      t.LogLength = 3;
    }
  } else if (type == "lxc" && volume && volume->Content != "vztmpl") {
    // Concerns containers created from a stored volume: a backup given without the restore flag
    // ends here. A template given as a file path has no volume record and is not tested. As an
    // error of the call, it has to come before the placeholder is added.
    return apiReply::fail(255, "ostemplate: '" + archive + "' is not a container template");
  }
  // A forced restore keeps the existing record instead; a second one would give the same VMID
  // twice.
  if (!existing) {
    // The platform writes a locked placeholder configuration at once, so the
    // ID is taken while the task runs.
    guestRecord placeholder = guestFromBackup(backup, vmid, type, node);
    if (p.count("pool")) placeholder.Pool = p.at("pool");
    // Added before the task starts, so the guest is already in the cluster when startTask gets its
    // VMID and lock. The append may move the whole list and invalidate guest pointers taken
    // earlier; here the only one, `existing`, is null.
    ctx.Cluster.Guests.push_back(placeholder);
  }
  ctx.Changed = true;
  return apiReply::task(startTask(ctx.Cluster, ctx.Now, t));
}

apiReply destroyGuest(callContext& ctx, const pathVars& v, const paramValues& p) {
  apiReply error;
  guestRecord* g = guestAt(ctx, v.at("node"), v.at("type"), vmidOf(v), error);
  if (!g) return error;
  if (!g->Lock.empty() && !flag(p, "skiplock")) return lockedError(*g);
  // Refused by the call itself, without a task. A paused guest counts as running, so it has to be
  // stopped first.
  if (g->Status == "running" || g->Status == "paused")
    return apiReply::fail(
        255, kindWord(g->Type) + " " + std::to_string(g->VMID) + " is running - destroy failed");
  taskRequest t;
  t.Node = g->Node;
  t.Type = prefix(g->Type) + "destroy";
  t.ID = std::to_string(g->VMID);
  t.Lock = "destroyed";
  t.Effect = {{"kind", "destroy"}, {"vmid", g->VMID}};
  ctx.Changed = true;
  return apiReply::task(startTask(ctx.Cluster, ctx.Now, t));
}

routeHandler powerHandler(const std::string& action) {
  // The action is captured by value because the handler lives on in the route table long after
  // this function has returned.
  return [action](callContext& ctx, const pathVars& v, const paramValues& p) {
    return power(ctx, v, p, action);
  };
}

paramSpec boolean(const char* name) { return {name, paramType::boolean}; }
paramSpec text(const char* name) { return {name, paramType::text}; }
// Describes an optional parameter with limits. Parameters that a handler reads with p.at() without
// a test are written out in braces in the tables below, with true where this helper has false.
paramSpec integer(const char* name, int64_t min = 0, int64_t max = INT64_MAX) {
  return {name, paramType::integer, false, {}, min, max};
}

}  // namespace

// Registers each path with its parameters, the VM list first and the container list second.
// Handlers that need the cluster file system to be writable are wrapped in needsQuorum. A handler
// can rely only on what is declared here: setConfig, for one, turns values into numbers without
// checking them.
void addGuestRoutes(std::vector<apiRoute>& r) {
  forTypes(r, "get", "/nodes/{node}/TYPE", {boolean("full")}, {}, guestList);
  forTypes(r, "get", "/nodes/{node}/TYPE/{vmid}/status/current", {}, {}, statusCurrent);
  forTypes(r, "get", "/nodes/{node}/TYPE/{vmid}/config", {boolean("current"), text("snapshot")},
           {boolean("current"), text("snapshot")}, getConfig);
  // Held as a list of one so that both setting tables below share the same choices.
  const std::vector<paramSpec> lockChoice = {
      {"lock",
       paramType::choice,
       false,
       {"backup", "clone", "create", "migrate", "rollback", "snapshot", "snapshot-delete",
        "suspending", "suspended", "disk", "fstrim", "mounted", "destroyed"}}};
  std::vector<paramSpec> qemuSet = {text("delete"),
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
  // Differs from the VM table where the types do: hostname in place of name, swap in place of
  // balloon, no sockets and no skiplock, and another range for cpuunits.
  std::vector<paramSpec> lxcSet = {text("delete"),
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
  forTypes(r, "set", "/nodes/{node}/TYPE/{vmid}/config", qemuSet, lxcSet, needsQuorum(setConfig));

  const std::vector<paramSpec> none;
  forTypes(r, "create", "/nodes/{node}/TYPE/{vmid}/status/start",
           {boolean("skiplock"), integer("timeout", 0, 86400)},
           {boolean("skiplock"), boolean("debug")}, needsQuorum(powerHandler("start")));
  // Stop and shutdown are not wrapped, so guests can still be brought down when the cluster has
  // lost quorum.
  forTypes(r, "create", "/nodes/{node}/TYPE/{vmid}/status/stop",
           {boolean("skiplock"), boolean("keepActive"), integer("timeout", 0)},
           {boolean("skiplock"), boolean("overrule-shutdown")}, powerHandler("stop"));
  // The container form has no skiplock, so a locked container cannot be shut down this way.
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
           {{"target", paramType::text, true},
            boolean("online"),
            boolean("with-local-disks"),
            boolean("force"),
            text("targetstorage")},
           {{"target", paramType::text, true},
            boolean("restart"),
            boolean("online"),
            integer("timeout", 0),
            text("target-storage")},
           needsQuorum(migrate));

  // Only a VM has the preconditions read; pve-container has no such path.
  r.push_back({"get", "/nodes/{node}/qemu/{vmid}/migrate", {text("target")},
               [](callContext& ctx, const pathVars& v, const paramValues&) {
                 apiReply error;
                 // Registered without forTypes, so the path variables hold no type and it is
                 // passed here as a constant.
                 guestRecord* g = guestAt(ctx, v.at("node"), "qemu", vmidOf(v), error);
                 if (!g) return error;
                 return apiReply::ok(migratePreconditions(ctx.Cluster, *g));
               }});
  forTypes(r, "get", "/nodes/{node}/TYPE/{vmid}/snapshot", {}, {}, snapshotList);
  forTypes(r, "create", "/nodes/{node}/TYPE/{vmid}/snapshot",
           {{"snapname", paramType::text, true}, text("description"), boolean("vmstate")},
           {{"snapname", paramType::text, true}, text("description")}, needsQuorum(snapshotCreate));
  // The snapshot's name is part of the path for rollback and deletion, so those handlers read it
  // from the path variables; creation takes it as a parameter.
  forTypes(r, "create", "/nodes/{node}/TYPE/{vmid}/snapshot/{snapname}/rollback",
           {boolean("start")}, {boolean("start")}, needsQuorum(snapshotRollback));
  forTypes(r, "delete", "/nodes/{node}/TYPE/{vmid}/snapshot/{snapname}", {boolean("force")},
           {boolean("force")}, needsQuorum(snapshotDelete));

  // The VMID is a parameter here because the path ends at the guest type. It and the container's
  // ostemplate are required, while a VM's archive is optional and turns the call into a restore
  // when present.
  forTypes(r, "create", "/nodes/{node}/TYPE",
           {{"vmid", paramType::integer, true, {}, 100, 999999999},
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
           {{"vmid", paramType::integer, true, {}, 100, 999999999},
            {"ostemplate", paramType::text, true},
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
           needsQuorum(createGuest));
  forTypes(r, "delete", "/nodes/{node}/TYPE/{vmid}",
           {boolean("purge"), boolean("skiplock"), boolean("destroy-unreferenced-disks")},
           {boolean("purge"), boolean("force"), boolean("destroy-unreferenced-disks")},
           destroyGuest);
}

}  // namespace sim

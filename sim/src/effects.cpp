#include "effects.h"

#include <algorithm>

namespace sim {
namespace {

void powerEffect(Guest& g, const std::string& action, double now) {
  if (action == "start" || action == "resume") {
    if (g.status != "running") g.startedAt = now;
    g.status = "running";
  } else if (action == "reboot") {
    g.status = "running";
    g.startedAt = now;
  } else if (action == "suspend") {
    g.status = "paused";
  } else {  // stop, shutdown
    g.status = "stopped";
    g.startedAt = 0;
  }
}

void deleteSnapshot(Guest& g, const std::string& name) {
  auto it = std::find_if(g.snapshots.begin(), g.snapshots.end(),
                         [&](const Snapshot& s) { return s.name == name; });
  if (it == g.snapshots.end()) return;
  std::string parent = it->parent;
  g.snapshots.erase(it);
  for (Snapshot& s : g.snapshots)
    if (s.parent == name) s.parent = parent;
  if (g.parent == name) g.parent = parent;
}

void removeGuest(Cluster& c, int64_t vmid) {
  c.guests.erase(std::remove_if(c.guests.begin(), c.guests.end(),
                                [&](const Guest& g) { return g.vmid == vmid; }),
                 c.guests.end());
}

}  // namespace

json backupRecord(const Guest& g) {
  return {{"name", g.name},
          {"memoryMiB", g.memoryMiB},
          {"cores", g.cores},
          {"sockets", g.sockets},
          {"diskGiB", g.diskGiB},
          {"swapMiB", g.swapMiB},
          {"description", g.description},
          {"tags", g.tags},
          {"template", g.isTemplate},
          {"extra", g.extra},
          {"type", g.type}};
}

Guest guestFromBackup(const json& stored, int64_t vmid, const std::string& type,
                      const std::string& node) {
  Guest g;
  g.vmid = vmid;
  g.type = type;
  g.node = node;
  g.name = getString(stored, "name",
                     type == "lxc" ? "CT" + std::to_string(vmid) : "VM" + std::to_string(vmid));
  g.memoryMiB = getInt(stored, "memoryMiB", type == "lxc" ? 512 : 2048);
  g.cores = getInt(stored, "cores", type == "lxc" ? 1 : 2);
  g.sockets = getInt(stored, "sockets", 1);
  g.diskGiB = getInt(stored, "diskGiB", type == "lxc" ? 8 : 32);
  g.swapMiB = getInt(stored, "swapMiB", 512);
  g.description = getString(stored, "description");
  g.tags = getString(stored, "tags");
  g.isTemplate = getBool(stored, "template");
  if (stored.is_object() && stored.contains("extra") && stored["extra"].is_object())
    g.extra = stored["extra"];
  g.status = "stopped";
  return g;
}

void applyEffect(Cluster& c, const Task& t, double now) {
  const json& e = t.effect;
  std::string kind = getString(e, "kind");
  int64_t vmid = getInt(e, "vmid", -1);
  Guest* g = findGuest(c, vmid);
  bool ok = t.failure.empty();

  // The lock taken at the start goes, unless someone has set another since.
  std::string lock = getString(e, "lock");
  if (g && !lock.empty() && g->lock == lock) g->lock.clear();

  if (kind == "restore" || kind == "create") {
    if (!ok) {
      // The placeholder of a failed create (or the guest a forced restore
      // had already destroyed) is removed, as the platform does.
      if (g && (getBool(e, "created") || getBool(e, "replace"))) removeGuest(c, vmid);
      return;
    }
    if (!g) return;
    if (kind == "restore") {
      Guest restored = guestFromBackup(e.contains("backup") ? e["backup"] : json::object(), vmid,
                                       getString(e, "type"), g->node);
      restored.pool = g->pool;
      restored.lock = g->lock;
      *g = restored;
    }
    return;
  }
  if (!ok || !g) return;

  if (kind == "power") {
    powerEffect(*g, getString(e, "action"), now);
  } else if (kind == "migrate") {
    g->node = getString(e, "target", g->node);
    if (e.contains("haState")) g->ha = getString(e, "haState");
    if (getBool(e, "restart") && g->status == "running") g->startedAt = now;
  } else if (kind == "snapshot") {
    Snapshot s;
    s.name = getString(e, "snapname");
    s.description = getString(e, "description");
    s.snaptime = t.starttime;
    s.vmstate = getBool(e, "vmstate");
    s.parent = g->parent;
    g->snapshots.push_back(s);
    g->parent = s.name;
  } else if (kind == "rollback") {
    std::string name = getString(e, "snapname");
    for (const Snapshot& s : g->snapshots) {
      if (s.name != name) continue;
      g->parent = name;
      bool running = (s.vmstate && g->type == "qemu") || getBool(e, "start");
      if (running && g->status != "running") g->startedAt = now;
      g->status = running ? "running" : "stopped";
      if (!running) g->startedAt = 0;
    }
  } else if (kind == "delsnapshot") {
    deleteSnapshot(*g, getString(e, "snapname"));
  } else if (kind == "vzdump") {
    if (getBool(e, "skip") || e.contains("conflict")) return;
    Volume v;
    v.volid = getString(e, "volid");
    v.storage = getString(e, "storage");
    v.node = getBool(e, "sharedStorage") ? "" : t.node;
    v.format = getString(e, "format");
    v.subtype = g->type;
    v.vmid = vmid;
    v.size = getInt(e, "size");
    v.ctime = t.starttime;
    v.notes = g->name;
    v.guest = e.contains("backup") ? e["backup"] : json::object();
    c.volumes.push_back(v);
  } else if (kind == "destroy") {
    removeGuest(c, vmid);
  }
}

}  // namespace sim

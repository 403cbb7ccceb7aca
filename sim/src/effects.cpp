/*
 * Carries out on the cluster's records the change that a task's Effect object describes.
 * applyEffect finds the guest by "vmid", releases the task's lock and then branches on "kind",
 * while the small helpers edit one guest or the guest list. Guest data travels through effects and
 * backup volumes as JSON that backupRecord writes and guestFromBackup reads, so the keys of those
 * two must stay in step. An effect has to be applied once, since repeating a snapshot or vzdump
 * adds another record.
 */
#include "effects.h"

#include <algorithm>

#include "guestconfig.h"

namespace sim {
namespace {

// StartedAt moves only when a run begins: starting a running guest keeps its time, a reboot resets
// it, suspending leaves it and stopping clears it to 0.
void powerEffect(guestRecord& g, const std::string& action, double now) {
  if (action == "start" || action == "resume") {
    if (g.Status != "running") g.StartedAt = now;
    g.Status = "running";
  } else if (action == "reboot") {
    g.Status = "running";
    g.StartedAt = now;
  } else if (action == "suspend") {
    g.Status = "paused";
  } else {  // stop, shutdown
    g.Status = "stopped";
    g.StartedAt = 0;
  }
}

// Children of the removed snapshot move up to its parent: with a, b, c in a chain, deleting b
// makes a the parent of c. An unknown name changes nothing.
void deleteSnapshot(guestRecord& g, const std::string& name) {
  auto it = std::find_if(g.Snapshots.begin(), g.Snapshots.end(),
                         [&](const snapshotRecord& s) { return s.Name == name; });
  if (it == g.Snapshots.end()) return;
  // Copied first, because the erase invalidates the iterator.
  std::string parent = it->Parent;
  g.Snapshots.erase(it);
  for (snapshotRecord& s : g.Snapshots)
    if (s.Parent == name) s.Parent = parent;
  if (g.Parent == name) g.Parent = parent;
}

// Erasing shifts the later guests, so a guest pointer or reference obtained before this call must
// not be used after it.
void removeGuest(clusterState& c, int64_t vmid) {
  c.Guests.erase(std::remove_if(c.Guests.begin(), c.Guests.end(),
                                [&](const guestRecord& g) { return g.VMID == vmid; }),
                 c.Guests.end());
}

// qemu-server frees the old disks and keeps an empty configuration that
// holds only the lock `restore` (PVE/QemuServer.pm, restore_vma_archive and
// restore_file_archive: destroy_vm with keep_empty_config); a failed
// restore leaves it so.
void leaveRestoreStub(guestRecord& g) {
  // Starting from a fresh record drops whatever is not copied below, snapshots included.
  guestRecord stub;
  stub.VMID = g.VMID;
  stub.Type = g.Type;
  stub.Node = g.Node;
  stub.Pool = g.Pool;
  stub.HA = g.HA;
  stub.Name = "VM " + std::to_string(g.VMID);  // the name the platform shows for a VM without one
  stub.MemoryMiB = 512;
  stub.Cores = 1;
  stub.Sockets = 1;
  stub.DiskGiB = 0;
  stub.Lock = "restore";
  stub.Extra = json::object();
  // Each key generated for the stub gets a null entry in Extra, which is overlaid on the generated
  // configuration; lock and digest get none.
  const json config = guestConfig(stub);
  for (auto it = config.begin(); it != config.end(); ++it)
    if (it.key() != "lock" && it.key() != "digest") stub.Extra[it.key()] = nullptr;
  g = stub;
}

}  // namespace

// Holds what describes the guest itself. Its id, node, pool, lock and snapshots are left out, so a
// restore has to supply the first four.
json backupRecord(const guestRecord& g) {
  return {{"name", g.Name},
          {"memoryMiB", g.MemoryMiB},
          {"cores", g.Cores},
          {"sockets", g.Sockets},
          {"diskGiB", g.DiskGiB},
          {"swapMiB", g.SwapMiB},
          {"description", g.Description},
          {"tags", g.Tags},
          {"template", g.Template},
          {"extra", g.Extra},
          {"type", g.Type}};
}

// The id, type and node come from the caller, and a "type" in the stored object is ignored.
// Missing keys get defaults by type: an empty object with id 105 gives VM105 with 2048 MiB, 2
// cores and 32 GiB, or for lxc CT105 with 512 MiB, 1 core and 8 GiB.
guestRecord guestFromBackup(const json& stored, int64_t vmid, const std::string& type,
                            const std::string& node) {
  guestRecord g;
  g.VMID = vmid;
  g.Type = type;
  g.Node = node;
  g.Name = getString(stored, "name",
                     type == "lxc" ? "CT" + std::to_string(vmid) : "VM" + std::to_string(vmid));
  g.MemoryMiB = getInt(stored, "memoryMiB", type == "lxc" ? 512 : 2048);
  g.Cores = getInt(stored, "cores", type == "lxc" ? 1 : 2);
  g.Sockets = getInt(stored, "sockets", 1);
  g.DiskGiB = getInt(stored, "diskGiB", type == "lxc" ? 8 : 32);
  g.SwapMiB = getInt(stored, "swapMiB", 512);
  g.Description = getString(stored, "description");
  g.Tags = getString(stored, "tags");
  g.Template = getBool(stored, "template");
  // contains must be tested before the lookup, as operator[] on a const json needs the key to
  // exist.
  if (stored.is_object() && stored.contains("extra") && stored["extra"].is_object())
    g.Extra = stored["extra"];
  g.Status = "stopped";
  return g;
}

void applyEffect(clusterState& c, const taskRecord& t, double now) {
  const json& e = t.Effect;
  std::string kind = getString(e, "kind");
  if (kind == "vzdump" && e.contains("guests") && e["guests"].is_array()) {
    // A job over several guests: each guest's backup as if it ran alone;
    // one that failed leaves the others made.
    for (const json& one : e["guests"]) {
      // The copy keeps the job's node and start time. The job's failure is cleared because it does
      // not tell which guest failed; a part marked "skip" or "conflict" adds no volume.
      taskRecord part = t;
      part.Effect = one;
      part.Failure.clear();
      applyEffect(c, part, now);
    }
    return;
  }
  int64_t vmid = getInt(e, "vmid", -1);
  guestRecord* g = findGuest(c, vmid);
  // Tested only after the lock is released, so a failed task gives up its lock too.
  bool ok = t.Failure.empty();

  // The lock taken at the start goes, unless someone has set another since.
  std::string lock = getString(e, "lock");
  if (g && !lock.empty() && g->Lock == lock) g->Lock.clear();

  if (kind == "restore" || kind == "create") {
    if (!ok) {
      // With "keepsOriginal" the guest stays as it was, apart from the released lock.
      if (!g || getBool(e, "keepsOriginal")) return;
      // A forced restore removes the guest it replaces before it reads the
      // archive, so its failure leaves a VM as an empty stub and nothing of
      // a container; the placeholder of a failed new guest goes too.
      if (getBool(e, "replace") && g->Type == "qemu")
        leaveRestoreStub(*g);
      else if (getBool(e, "created") || getBool(e, "replace"))
        removeGuest(c, vmid);
      return;
    }
    // A successful create needs no more than the lock release, as the guest's record already
    // exists by now.
    if (!g) return;
    if (kind == "restore") {
      guestRecord restored = guestFromBackup(e.contains("backup") ? e["backup"] : json::object(),
                                             vmid, getString(e, "type"), g->Node);
      // The backup holds neither pool nor lock. A lock still present here was not this task's, so
      // it must survive the overwrite.
      restored.Pool = g->Pool;
      restored.Lock = g->Lock;
      *g = restored;
    }
    return;
  }
  // The remaining kinds change nothing when the task failed or the guest has gone meanwhile.
  if (!ok || !g) return;

  if (kind == "power") {
    powerEffect(*g, getString(e, "action"), now);
  } else if (kind == "migrate") {
    g->Node = getString(e, "target", g->Node);
    if (e.contains("haState")) g->HA = getString(e, "haState");
    // A migration with restart begins a new run; otherwise the start time carries over to the
    // target.
    if (getBool(e, "restart") && g->Status == "running") g->StartedAt = now;
  } else if (kind == "snapshot") {
    snapshotRecord s;
    s.Name = getString(e, "snapname");
    s.Description = getString(e, "description");
    s.SnapTime = t.StartTime;
    s.VMState = getBool(e, "vmstate");
    // Must be read before the guest's Parent moves on: taking a and then b gives b the parent a
    // and leaves the guest on b.
    s.Parent = g->Parent;
    g->Snapshots.push_back(s);
    g->Parent = s.Name;
  } else if (kind == "rollback") {
    std::string name = getString(e, "snapname");
    for (const snapshotRecord& s : g->Snapshots) {
      if (s.Name != name) continue;
      g->Parent = name;
      // The guest runs afterwards if a VM's snapshot includes its state or the task asks for a
      // start. For a container, VMState alone is not enough.
      bool running = (s.VMState && g->Type == "qemu") || getBool(e, "start");
      if (running && g->Status != "running") g->StartedAt = now;
      g->Status = running ? "running" : "stopped";
      if (!running) g->StartedAt = 0;
    }
  } else if (kind == "delsnapshot") {
    deleteSnapshot(*g, getString(e, "snapname"));
  } else if (kind == "vzdump") {
    if (getBool(e, "skip") || e.contains("conflict")) return;
    volumeRecord v;
    v.VolID = getString(e, "volid");
    v.Storage = getString(e, "storage");
    // An empty node marks a volume on shared storage, which belongs to no single node.
    v.Node = getBool(e, "sharedStorage") ? "" : t.Node;
    v.Format = getString(e, "format");
    v.Subtype = g->Type;
    v.VMID = vmid;
    v.Size = getInt(e, "size");
    v.CTime = t.StartTime;
    v.Notes = g->Name;
    // The guest as stored in the effect, not as it is now, so later edits do not leak into the
    // backup.
    v.Guest = e.contains("backup") ? e["backup"] : json::object();
    c.Volumes.push_back(v);
    // The backups the retention leaves out, as chosen when the job started;
    // one protected since is kept.
    if (e.contains("prune") && e["prune"].is_array()) {
      for (const json& volid : e["prune"]) {
        if (!volid.is_string()) continue;
        // The node is compared as well, because local storages on different nodes can hold the
        // same volume id.
        c.Volumes.erase(std::remove_if(c.Volumes.begin(), c.Volumes.end(),
                                       [&](const volumeRecord& x) {
                                         return x.VolID == volid.get<std::string>() &&
                                                x.Node == v.Node && !x.Protected;
                                       }),
                        c.Volumes.end());
      }
    }
  } else if (kind == "destroy") {
    removeGuest(c, vmid);
  }
}

}  // namespace sim

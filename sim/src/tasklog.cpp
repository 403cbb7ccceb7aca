#include "tasklog.h"

#include <cstdio>

#include "timefmt.h"

namespace sim {
namespace {

constexpr double GiB = 1024.0 * 1024 * 1024;

struct Parts {
  std::vector<std::string> head;
  std::vector<std::string> tail;
  // Progress line i of n (0-based).
  std::string (*progress)(const Task&, size_t i, size_t n) = nullptr;
};

std::string format(const char* f, double a, double b = 0, double c = 0) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, f, a, b, c);
  return buffer;
}

std::string stamp(const Task& t, double offset) {
  return formatTime(t.start + offset, "%Y-%m-%d %H:%M:%S");
}

std::string vmid(const Task& t) { return std::to_string(getInt(t.effect, "vmid")); }
std::string str(const Task& t, const char* key) { return getString(t.effect, key); }
double diskBytes(const Task& t) { return double(getInt(t.effect, "diskGiB", 8)) * GiB; }

std::string genericProgress(const Task& t, size_t i, size_t n) {
  return t.type + ": step " + std::to_string(i + 1) + " of " + std::to_string(n);
}

std::string backupProgress(const Task& t, size_t i, size_t n) {
  double total = diskBytes(t);
  double pct = double(i + 1) * 100.0 / double(n);
  double done = total * pct / 100.0;
  double secs = (i + 1) * (t.duration > 0 ? t.duration / double(n) : 0.05) + 1;
  double rate = done / secs;
  return "INFO: " + format("%3.0f%% ", pct) + "(" + humanBytes(done) + " of " + humanBytes(total) +
         ") in " + format("%.0fs", secs) + ", read: " + humanBytes(rate) +
         "/s, write: " + humanBytes(rate * 0.41) + "/s";
}

std::string migrateProgress(const Task& t, size_t i, size_t n) {
  double total = double(getInt(t.effect, "memoryMiB", 2048)) * 1024 * 1024;
  double done = total * double(i + 1) / double(n);
  // The progress lines come after the set-up lines, stamped a second in.
  double offset = 1 + double(i + 1) * (t.duration > 1 ? (t.duration - 1) / double(n + 1) : 0.01);
  if (getBool(t.effect, "online")) {
    return stamp(t, offset) + " migration active, transferred " + humanBytes(done) + " of " +
           humanBytes(total) + " VM-state, " + humanBytes(done / (offset + 1)) + "/s";
  }
  double disk = diskBytes(t) * double(i + 1) / double(n);
  return stamp(t, offset) + " transferred " + humanBytes(disk) + " of " + humanBytes(diskBytes(t)) +
         " (" + format("%.2f%%", 100.0 * double(i + 1) / double(n)) + ")";
}

std::string restoreProgress(const Task& t, size_t i, size_t n) {
  double total = diskBytes(t);
  double pct = double(i + 1) * 100.0 / double(n);
  if (t.type == "vzrestore") return "extracting archive: " + format("%.0f%%", pct);
  return "progress " + format("%.0f%% (read %.0f bytes, ", pct, total * pct / 100) +
         format("duration %.0f sec)", (i + 1) * (t.duration / double(n)));
}

Parts backupParts(const Task& t) {
  Parts p;
  std::string id = vmid(t);
  p.head.push_back("INFO: starting new backup job: vzdump " + id + " --storage " +
                   str(t, "storage") + " --mode " + str(t, "mode") + " --compress " +
                   str(t, "compress") + " --node " + t.node);
  if (getBool(t.effect, "skip")) {
    p.tail.push_back("INFO: Backup job finished successfully");
    return p;
  }
  bool ct = str(t, "guestType") == "lxc";
  p.head.push_back("INFO: Starting Backup of VM " + id + (ct ? " (lxc)" : " (qemu)"));
  p.head.push_back("INFO: Backup started at " + stamp(t, 0));
  if (!str(t, "conflict").empty()) {
    p.head.push_back("ERROR: Backup of VM " + id + " failed - " + str(t, "conflict"));
    p.tail.push_back("INFO: Failed at " + stamp(t, 0));
    p.tail.push_back("INFO: Backup job finished with errors");
    return p;
  }
  p.head.push_back("INFO: status = " + str(t, "guestStatus"));
  if (ct) {
    p.head.push_back("INFO: CT Name: " + str(t, "name"));
    p.head.push_back("INFO: including mount point rootfs ('/') in backup");
  } else {
    p.head.push_back("INFO: VM Name: " + str(t, "name"));
    p.head.push_back("INFO: include disk 'scsi0' 'local-lvm:vm-" + id + "-disk-0' " +
                     std::to_string(getInt(t.effect, "diskGiB", 8)) + "G");
  }
  p.head.push_back("INFO: backup mode: " + str(t, "mode"));
  p.head.push_back("INFO: ionice priority: 7");
  if (str(t, "storageType") == "pbs") {
    p.head.push_back("INFO: creating Proxmox Backup Server archive '" + str(t, "archive") + "'");
  } else {
    p.head.push_back("INFO: creating vzdump archive '" + str(t, "archive") + "'");
  }
  if (!ct) p.head.push_back("INFO: started backup task '" + str(t, "uuid") + "'");
  p.progress = backupProgress;
  double total = diskBytes(t);
  p.tail.push_back("INFO: backup is sparse: " + humanBytes(total * 0.6) + " (60%) total zero data");
  p.tail.push_back("INFO: transferred " + humanBytes(total) + " in " +
                   format("%.0f", t.duration + 1) + " seconds");
  p.tail.push_back("INFO: archive file size: " + humanBytes(double(getInt(t.effect, "size"))));
  p.tail.push_back("INFO: Finished Backup of VM " + id +
                   " (00:00:" + format("%02.0f", t.duration + 1) + ")");
  p.tail.push_back("INFO: Backup finished at " + stamp(t, t.duration));
  p.tail.push_back("INFO: Backup job finished successfully");
  return p;
}

Parts migrateParts(const Task& t) {
  Parts p;
  std::string id = vmid(t);
  std::string target = str(t, "target");
  bool ct = t.type == "vzmigrate";
  std::string what = ct ? "CT " : "VM ";
  if (ct && getBool(t.effect, "restart")) p.head.push_back(stamp(t, 0) + " shutdown CT " + id);
  p.head.push_back(stamp(t, 0) + " starting migration of " + what + id + " to node '" + target +
                   "' (" + str(t, "targetIp") + ")");
  if (!str(t, "conflict").empty()) {
    p.head.push_back(stamp(t, 0) + " ERROR: Problem found while scanning volumes - " +
                     str(t, "conflict"));
    p.tail.push_back(stamp(t, 0) +
                     " ERROR: migration aborted (duration 00:00:00): " + str(t, "conflict"));
    return p;
  }
  if (!ct && getBool(t.effect, "online")) {
    p.head.push_back(stamp(t, 0) + " starting VM " + id + " on remote node '" + target + "'");
    p.head.push_back(stamp(t, 1) + " start remote tunnel");
    p.head.push_back(stamp(t, 1) + " ssh tunnel ver 1");
    p.head.push_back(stamp(t, 1) + " starting online/live migration on unix:/run/qemu-server/" +
                     id + ".migrate");
    p.head.push_back(stamp(t, 1) + " set migration capabilities");
    p.head.push_back(stamp(t, 1) + " migration downtime limit: 100 ms");
    p.head.push_back(stamp(t, 1) + " migration cachesize: 256.0 MiB");
    p.head.push_back(stamp(t, 1) + " set migration parameters");
    p.head.push_back(stamp(t, 1) + " start migrate command to unix:/run/qemu-server/" + id +
                     ".migrate");
    p.tail.push_back(stamp(t, t.duration) +
                     " average migration speed: 210.4 MiB/s - downtime 48 ms");
    p.tail.push_back(stamp(t, t.duration) + " migration status: completed");
  } else {
    p.head.push_back(stamp(t, 0) + " found local disk 'local-lvm:vm-" + id + "-disk-0' (" +
                     (ct ? "in current config" : "attached") + ")");
    p.head.push_back(stamp(t, 0) + " copying local disk images");
    p.tail.push_back(stamp(t, t.duration) + " start final cleanup");
    if (ct && getBool(t.effect, "restart")) {
      p.tail.push_back(stamp(t, t.duration) + " start container on target node");
    }
  }
  p.progress = migrateProgress;
  p.tail.push_back(stamp(t, t.duration) + " migration finished successfully (duration 00:00:" +
                   format("%02.0f", t.duration) + ")");
  return p;
}

Parts snapshotParts(const Task& t) {
  Parts p;
  std::string id = vmid(t);
  std::string name = str(t, "snapname");
  if (!str(t, "conflict").empty()) return p;
  if (t.type == "qmsnapshot") {
    if (getBool(t.effect, "vmstate")) {
      p.head.push_back("saving VM state and RAM using storage 'local-lvm'");
      p.head.push_back("completed saving the VM state in 2s, saved " +
                       humanBytes(double(getInt(t.effect, "memoryMiB", 2048)) * 1048576 * 0.4));
    }
    p.head.push_back("snapshotting 'drive-scsi0' (local-lvm:vm-" + id + "-disk-0)");
  }
  p.head.push_back("  Logical volume \"snap_vm-" + id + "-disk-0_" + name + "\" created.");
  p.head.push_back(
      "  WARNING: Sum of all thin volume sizes exceeds the size of thin pool pve/data.");
  return p;
}

Parts rollbackParts(const Task& t) {
  Parts p;
  std::string id = vmid(t);
  p.head.push_back("  Logical volume \"vm-" + id + "-disk-0\" successfully removed.");
  p.head.push_back("  Logical volume \"vm-" + id + "-disk-0\" created.");
  p.head.push_back(
      "  WARNING: Sum of all thin volume sizes exceeds the size of thin pool pve/data.");
  return p;
}

Parts delsnapshotParts(const Task& t) {
  Parts p;
  p.head.push_back("  Logical volume \"snap_vm-" + vmid(t) + "-disk-0_" + str(t, "snapname") +
                   "\" successfully removed.");
  return p;
}

Parts restoreParts(const Task& t) {
  Parts p;
  std::string id = vmid(t);
  std::string storage = str(t, "targetStorage");
  std::string archive = str(t, "archivePath");
  if (!str(t, "conflict").empty()) {
    p.head.push_back("restoring '" + str(t, "archive") + "'");
    return p;
  }
  if (t.type == "vzrestore") {
    p.head.push_back("recovering backed-up configuration from '" + str(t, "archive") + "'");
    p.head.push_back("  Logical volume \"vm-" + id + "-disk-0\" created.");
    p.head.push_back("Creating filesystem with 2097152 4k blocks and 524288 inodes");
    p.head.push_back("restoring '" + archive + "' now..");
    p.tail.push_back("merging backed-up configuration into created one");
    p.tail.push_back("Detected container architecture: amd64");
  } else {
    p.head.push_back("restore vma archive: zstd -q -d -c " + archive +
                     " | vma extract -v -r /var/tmp/vzdumptmp" + std::to_string(t.pid) +
                     ".fifo - /var/tmp/vzdumptmp" + std::to_string(t.pid));
    p.head.push_back("CFG: size: 512 name: qemu-server.conf");
    p.head.push_back(format("DEV: dev_id=1 size: %.0f devname: drive-scsi0", diskBytes(t)));
    p.head.push_back("CTIME: " + stamp(t, -86400));
    p.head.push_back("  Logical volume \"vm-" + id + "-disk-0\" created.");
    p.head.push_back("new volume ID is '" + storage + ":vm-" + id + "-disk-0'");
    p.head.push_back("map 'drive-scsi0' to '/dev/pve/vm-" + id + "-disk-0' (write zeros = 0)");
    p.tail.push_back(format("total bytes read %.0f, sparse bytes %.0f (60%%)", diskBytes(t),
                            diskBytes(t) * 0.6));
    p.tail.push_back("space reduction due to 4K zero blocks 0.41%");
    p.tail.push_back("rescan volumes...");
  }
  p.progress = restoreProgress;
  return p;
}

Parts otherParts(const Task& t) {
  Parts p;
  std::string id = vmid(t);
  if (t.type == "qmcreate" || t.type == "vzcreate") {
    p.head.push_back("  Logical volume \"vm-" + id + "-disk-0\" created.");
    p.head.push_back(std::string(t.type == "qmcreate" ? "scsi0" : "rootfs") +
                     ": successfully created disk 'local-lvm:vm-" + id +
                     "-disk-0,size=" + std::to_string(getInt(t.effect, "diskGiB", 8)) + "G'");
  } else if (t.type == "qmdestroy" || t.type == "vzdestroy") {
    p.head.push_back("  Logical volume \"vm-" + id + "-disk-0\" successfully removed.");
    p.head.push_back("purging " + std::string(t.type == "qmdestroy" ? "VM " : "CT ") + id +
                     " from related configurations..");
  } else if (t.type == "hastart" || t.type == "hastop" || t.type == "hamigrate") {
    p.head.push_back(str(t, "request"));
  } else if (t.type == "qmreboot" || t.type == "vzreboot") {
    p.head.push_back("Requesting reboot of " + std::string(t.type == "qmreboot" ? "VM " : "CT ") +
                     id);
  }
  return p;
}

}  // namespace

std::vector<std::string> taskBodyLines(const Task& t, size_t count) {
  Parts p;
  const std::string& type = t.type;
  if (type == "vzdump")
    p = backupParts(t);
  else if (type == "qmigrate" || type == "vzmigrate")
    p = migrateParts(t);
  else if (type == "qmsnapshot" || type == "vzsnapshot")
    p = snapshotParts(t);
  else if (type == "qmrollback" || type == "vzrollback")
    p = rollbackParts(t);
  else if (type == "qmdelsnapshot" || type == "vzdelsnapshot")
    p = delsnapshotParts(t);
  else if (type == "qmrestore" || type == "vzrestore")
    p = restoreParts(t);
  else
    p = otherParts(t);
  if (!p.progress) p.progress = genericProgress;

  std::vector<std::string> lines;
  lines.reserve(count);
  size_t fixed = p.head.size() + p.tail.size();
  if (count <= fixed) {
    for (const std::string& l : p.head) lines.push_back(l);
    for (const std::string& l : p.tail) lines.push_back(l);
    lines.resize(count);
    return lines;
  }
  size_t n = count - fixed;
  lines = p.head;
  for (size_t i = 0; i < n; ++i) lines.push_back(p.progress(t, i, n));
  for (const std::string& l : p.tail) lines.push_back(l);
  return lines;
}

}  // namespace sim

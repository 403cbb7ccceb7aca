/*
 * Writes the log text of a simulated task from its record alone: the type, start, duration and the
 * details in Effect. taskBodyLines() picks a builder by type; the builder returns fixed opening
 * lines, fixed closing lines and, for long work, a function that words one progress line.
 * taskBodyLines() then fits these to the number of lines the caller asks for, cutting the end or
 * filling the middle with progress. Nothing here reads the clock or changes the task, and times
 * are worked out from the start and duration, so closing lines can be worded before the task has
 * ended.
 */
#include "tasklog.h"

#include <cstdio>

#include "timefmt.h"

namespace sim {
namespace {

constexpr double bytesPerGiB = 1024.0 * 1024 * 1024;

// Head and Tail are fixed; Progress fills whatever room is left between them. A builder that
// leaves Progress null gets genericProgress instead.
struct logParts {
  std::vector<std::string> Head;
  std::vector<std::string> Tail;
  // Progress line i of n (0-based).
  std::string (*Progress)(const taskRecord&, size_t i, size_t n) = nullptr;
};

// Takes doubles only, so `f` may hold only floating-point conversions, at most three. Values the
// format does not use are ignored, and text beyond 255 characters is cut.
std::string format(const char* f, double a, double b = 0, double c = 0) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, f, a, b, c);
  return buffer;
}

// `offset` is in seconds from the task's start and may be negative, for a time before it.
std::string stamp(const taskRecord& t, double offset) {
  return formatTime(t.Start + offset, "%Y-%m-%d %H:%M:%S");
}

std::string vmid(const taskRecord& t) { return std::to_string(getInt(t.Effect, "vmid")); }
std::string str(const taskRecord& t, const char* key) { return getString(t.Effect, key); }
// A record without a disk size counts as 8 GiB.
double diskBytes(const taskRecord& t) {
  return double(getInt(t.Effect, "diskGiB", 8)) * bytesPerGiB;
}

// `i` counts from 0 but the text from 1, so the last of four lines reads "step 4 of 4".
std::string genericProgress(const taskRecord& t, size_t i, size_t n) {
  return t.Type + ": step " + std::to_string(i + 1) + " of " + std::to_string(n);
}

std::string backupProgress(const taskRecord& t, size_t i, size_t n) {
  double total = diskBytes(t);
  double pct = double(i + 1) * 100.0 / double(n);
  double done = total * pct / 100.0;
  // Spreads the duration evenly over the lines and adds one second, which also keeps the divisor
  // of the rate above zero. With 8 GiB, a duration of 8 and n = 4, line i = 1 shows 50%, 4 GiB in
  // 5 s, so a read rate of 0.8 GiB/s. A task without a duration counts 0.05 s a line.
  double secs = (i + 1) * (t.Duration > 0 ? t.Duration / double(n) : 0.05) + 1;
  double rate = done / secs;
  return "INFO: " + format("%3.0f%% ", pct) + "(" + humanBytes(done) + " of " + humanBytes(total) +
         ") in " + format("%.0fs", secs) + ", read: " + humanBytes(rate) +
         "/s, write: " + humanBytes(rate * 0.41) + "/s";
}

std::string migrateProgress(const taskRecord& t, size_t i, size_t n) {
  double total = double(getInt(t.Effect, "memoryMiB", 2048)) * 1024 * 1024;
  // The last line, i = n - 1, reaches the full total.
  double done = total * double(i + 1) / double(n);
  // The progress lines come after the set-up lines, stamped a second in.
  double offset = 1 + double(i + 1) * (t.Duration > 1 ? (t.Duration - 1) / double(n + 1) : 0.01);
  // An online migration reports the guest's memory, any other its disk. The steps are divided by n
  // + 1, so the last line stays short of the end: a duration of 10 with n = 3 gives offsets of
  // 3.25, 5.5 and 7.75 s, before the closing lines at 10.
  if (getBool(t.Effect, "online")) {
    return stamp(t, offset) + " migration active, transferred " + humanBytes(done) + " of " +
           humanBytes(total) + " VM-state, " + humanBytes(done / (offset + 1)) + "/s";
  }
  double disk = diskBytes(t) * double(i + 1) / double(n);
  return stamp(t, offset) + " transferred " + humanBytes(disk) + " of " + humanBytes(diskBytes(t)) +
         " (" + format("%.2f%%", 100.0 * double(i + 1) / double(n)) + ")";
}

std::string restoreProgress(const taskRecord& t, size_t i, size_t n) {
  double total = diskBytes(t);
  double pct = double(i + 1) * 100.0 / double(n);
  // Container archives report a bare percentage; other restores add the bytes read and the time
  // used. With n = 4 the lines show 25, 50, 75 and 100%.
  if (t.Type == "vzrestore") return "extracting archive: " + format("%.0f%%", pct);
  return "progress " + format("%.0f%% (read %.0f bytes, ", pct, total * pct / 100) +
         format("duration %.0f sec)", (i + 1) * (t.Duration / double(n)));
}

// A job over several guests logs each guest's start and end in turn.
logParts backupJobParts(const taskRecord& t) {
  // Everything about the guests goes into Head, since their number varies and no single progress
  // function would fit them; only the verdict on the whole job is in Tail.
  logParts p;
  p.Head.push_back("INFO: starting new backup job: vzdump " + str(t, "selection") + " --storage " +
                   str(t, "storage") + " --mode " + str(t, "mode") + " --compress " +
                   str(t, "compress") + " --node " + t.Node);
  bool failed = false;
  // The caller has checked that "guests" is an array; indexing a missing key of a constant JSON
  // object is not allowed.
  for (const json& one : t.Effect["guests"]) {
    const std::string id = std::to_string(getInt(one, "vmid"));
    const bool ct = getString(one, "guestType") == "lxc";
    p.Head.push_back("INFO: Starting Backup of VM " + id + (ct ? " (lxc)" : " (qemu)"));
    if (!getString(one, "conflict").empty()) {
      // One failed guest does not stop the job: the loop moves on to the next, and the flag
      // changes the closing line.
      failed = true;
      p.Head.push_back("ERROR: Backup of VM " + id + " failed - " + getString(one, "conflict"));
      continue;
    }
    p.Head.push_back("INFO: creating vzdump archive '" + getString(one, "archive") + "'");
    // The key is looked up with contains() before it is indexed, because `one` is constant.
    // Entries that are not strings are passed over, as reading them as strings would throw.
    if (one.contains("prune") && one["prune"].is_array())
      for (const json& volid : one["prune"])
        if (volid.is_string()) p.Head.push_back("INFO: removing backup '" + volid.get<std::string>() + "'");
    p.Head.push_back("INFO: Finished Backup of VM " + id);
  }
  p.Tail.push_back(failed ? "INFO: Backup job finished with errors"
                          : "INFO: Backup job finished successfully");
  return p;
}

logParts backupParts(const taskRecord& t) {
  // A list of guests marks a job over several; without it the record describes a single guest
  // through its own "vmid".
  if (t.Effect.contains("guests") && t.Effect["guests"].is_array()) return backupJobParts(t);
  logParts p;
  std::string id = vmid(t);
  p.Head.push_back("INFO: starting new backup job: vzdump " + id + " --storage " +
                   str(t, "storage") + " --mode " + str(t, "mode") + " --compress " +
                   str(t, "compress") + " --node " + t.Node);
  // A skipped guest leaves only the job's first and last lines, with no line about the guest
  // itself.
  if (getBool(t.Effect, "skip")) {
    p.Tail.push_back("INFO: Backup job finished successfully");
    return p;
  }
  bool ct = str(t, "guestType") == "lxc";
  p.Head.push_back("INFO: Starting Backup of VM " + id + (ct ? " (lxc)" : " (qemu)"));
  p.Head.push_back("INFO: Backup started at " + stamp(t, 0));
  // A conflict ends the log at the time the task started and leaves Progress unset, as no data was
  // copied.
  if (!str(t, "conflict").empty()) {
    p.Head.push_back("ERROR: Backup of VM " + id + " failed - " + str(t, "conflict"));
    p.Tail.push_back("INFO: Failed at " + stamp(t, 0));
    p.Tail.push_back("INFO: Backup job finished with errors");
    return p;
  }
  p.Head.push_back("INFO: status = " + str(t, "guestStatus"));
  if (ct) {
    p.Head.push_back("INFO: CT Name: " + str(t, "name"));
    p.Head.push_back("INFO: including mount point rootfs ('/') in backup");
  } else {
    p.Head.push_back("INFO: VM Name: " + str(t, "name"));
    p.Head.push_back("INFO: include disk 'scsi0' 'local-lvm:vm-" + id + "-disk-0' " +
                     std::to_string(getInt(t.Effect, "diskGiB", 8)) + "G");
  }
  p.Head.push_back("INFO: backup mode: " + str(t, "mode"));
  p.Head.push_back("INFO: ionice priority: 7");
  if (str(t, "storageType") == "pbs") {
    p.Head.push_back("INFO: creating Proxmox Backup Server archive '" + str(t, "archive") + "'");
  } else {
    p.Head.push_back("INFO: creating vzdump archive '" + str(t, "archive") + "'");
  }
  // Only virtual machines get this line; container backups have no such inner task to name.
  if (!ct) p.Head.push_back("INFO: started backup task '" + str(t, "uuid") + "'");
  p.Progress = backupProgress;
  double total = diskBytes(t);
  // The zero data is a fixed share, not a measurement: a disk of 8 GiB reports 4.8 GiB.
  p.Tail.push_back("INFO: backup is sparse: " + humanBytes(total * 0.6) + " (60%) total zero data");
  // The extra second matches backupProgress(), whose last line also stands at the duration plus
  // one when the task has a duration.
  p.Tail.push_back("INFO: transferred " + humanBytes(total) + " in " +
                   format("%.0f", t.Duration + 1) + " seconds");
  p.Tail.push_back("INFO: archive file size: " + humanBytes(double(getInt(t.Effect, "size"))));
  // The retention lines appear whenever the record has a prune list, even an empty one, which then
  // reports 0 backups.
  if (t.Effect.contains("prune") && t.Effect["prune"].is_array()) {
    p.Tail.push_back("INFO: prune older backups with retention: " + str(t, "retention"));
    for (const json& volid : t.Effect["prune"])
      if (volid.is_string())
        p.Tail.push_back("INFO: removing backup '" + volid.get<std::string>() + "'");
    p.Tail.push_back("INFO: pruned " + std::to_string(t.Effect["prune"].size()) +
                     " backup(s) not covered by keep-retention policy");
  }
  p.Tail.push_back("INFO: Finished Backup of VM " + id +
                   " (00:00:" + format("%02.0f", t.Duration + 1) + ")");
  p.Tail.push_back("INFO: Backup finished at " + stamp(t, t.Duration));
  p.Tail.push_back("INFO: Backup job finished successfully");
  return p;
}

// The refusals are tested in the order unreachable target, volume conflict, other conflict, and
// the first that applies ends the log. They stamp every line with the start time and leave
// Progress unset, since nothing was moved.
logParts migrateParts(const taskRecord& t) {
  logParts p;
  std::string id = vmid(t);
  std::string target = str(t, "target");
  bool ct = t.Type == "vzmigrate";
  std::string what = ct ? "CT " : "VM ";
  const std::string starting = stamp(t, 0) + " starting migration of " + what + id + " to node '" +
                               target + "' (" + str(t, "targetIp") + ")";
  // The ssh test of the target comes before anything is done to the guest.
  if (getBool(t.Effect, "unreachable") && str(t, "conflict").empty()) {
    p.Head.push_back(starting);
    p.Tail.push_back(stamp(t, 0) + " ERROR: migration aborted (duration 00:00:00): Can't connect "
                                   "to destination address using public key");
    return p;
  }
  // A container moved by restart is stopped first, so this line has to precede the starting line.
  if (ct && getBool(t.Effect, "restart")) p.Head.push_back(stamp(t, 0) + " shutdown CT " + id);
  p.Head.push_back(starting);
  // The reason appears twice on purpose of the format: once where the scan stops, in Head, and
  // again in the closing line, in Tail.
  if (!str(t, "volumeConflict").empty()) {
    const std::string why =
        "Problem found while scanning volumes - can't live migrate attached local disks without "
        "with-local-disks option";
    p.Head.push_back(stamp(t, 0) + " found local disk '" + str(t, "volumeConflict") +
                     "' (attached)");
    p.Head.push_back(stamp(t, 0) + " ERROR: " + why);
    p.Head.push_back(stamp(t, 0) + " aborting phase 1 - cleanup resources");
    p.Tail.push_back(stamp(t, 0) + " ERROR: migration aborted (duration 00:00:00): " + why);
    return p;
  }
  if (!str(t, "conflict").empty()) {
    p.Head.push_back(stamp(t, 0) + " ERROR: Problem found while scanning volumes - " +
                     str(t, "conflict"));
    p.Tail.push_back(stamp(t, 0) +
                     " ERROR: migration aborted (duration 00:00:00): " + str(t, "conflict"));
    return p;
  }
  // Only a virtual machine can take the live path; a container goes to the disk copy below,
  // whatever its "online" detail says.
  if (!ct && getBool(t.Effect, "online")) {
    const bool withDisks = getBool(t.Effect, "withLocalDisks");
    const std::string volume = "local-lvm:vm-" + id + "-disk-0";
    if (withDisks) p.Head.push_back(stamp(t, 0) + " found local disk '" + volume + "' (attached)");
    p.Head.push_back(stamp(t, 0) + " starting VM " + id + " on remote node '" + target + "'");
    // The disk lines appear only when local disks move along; without them the live path logs the
    // memory transfer alone.
    if (withDisks) {
      p.Head.push_back(stamp(t, 1) + " volume '" + volume + "' is '" + volume +
                       "' on the target");
    }
    p.Head.push_back(stamp(t, 1) + " start remote tunnel");
    p.Head.push_back(stamp(t, 1) + " ssh tunnel ver 1");
    if (withDisks) {
      p.Head.push_back(stamp(t, 1) + " starting storage migration");
      p.Head.push_back(stamp(t, 1) + " scsi0: start migration to nbd:unix:/run/qemu-server/" + id +
                       "_nbd.migrate:exportname=drive-scsi0");
      p.Head.push_back(stamp(t, 1) + " drive mirror is starting for drive-scsi0");
      p.Head.push_back(stamp(t, 1) + " all 'mirror' jobs are ready");
    }
    p.Head.push_back(stamp(t, 1) + " starting online/live migration on unix:/run/qemu-server/" +
                     id + ".migrate");
    p.Head.push_back(stamp(t, 1) + " set migration capabilities");
    p.Head.push_back(stamp(t, 1) + " migration downtime limit: 100 ms");
    p.Head.push_back(stamp(t, 1) + " migration cachesize: 256.0 MiB");
    p.Head.push_back(stamp(t, 1) + " set migration parameters");
    p.Head.push_back(stamp(t, 1) + " start migrate command to unix:/run/qemu-server/" + id +
                     ".migrate");
    // Closing lines are stamped with the full duration, after the last progress line.
    p.Tail.push_back(stamp(t, t.Duration) +
                     " average migration speed: 210.4 MiB/s - downtime 48 ms");
    p.Tail.push_back(stamp(t, t.Duration) + " migration status: completed");
  } else {
    p.Head.push_back(stamp(t, 0) + " found local disk 'local-lvm:vm-" + id + "-disk-0' (" +
                     (ct ? "in current config" : "attached") + ")");
    p.Head.push_back(stamp(t, 0) + " copying local disk images");
    p.Tail.push_back(stamp(t, t.Duration) + " start final cleanup");
    // Pairs with the shutdown line at the top of the log.
    if (ct && getBool(t.Effect, "restart")) {
      p.Tail.push_back(stamp(t, t.Duration) + " start container on target node");
    }
  }
  p.Progress = migrateProgress;
  p.Tail.push_back(stamp(t, t.Duration) + " migration finished successfully (duration 00:00:" +
                   format("%02.0f", t.Duration) + ")");
  return p;
}

logParts snapshotParts(const taskRecord& t) {
  logParts p;
  std::string id = vmid(t);
  std::string name = str(t, "snapname");
  // A conflict leaves both lists empty, so any lines the caller asks for are filled by
  // genericProgress().
  if (!str(t, "conflict").empty()) return p;
  if (t.Type == "qmsnapshot") {
    // Saved memory applies to virtual machines only. The size is 40% of the guest's memory: the
    // default of 2048 MiB gives 819.2 MiB.
    if (getBool(t.Effect, "vmstate")) {
      p.Head.push_back("saving VM state and RAM using storage 'local-lvm'");
      p.Head.push_back("completed saving the VM state in 2s, saved " +
                       humanBytes(double(getInt(t.Effect, "memoryMiB", 2048)) * 1048576 * 0.4));
    }
    p.Head.push_back("snapshotting 'drive-scsi0' (local-lvm:vm-" + id + "-disk-0)");
  }
  // Both guest types share the volume lines, as the volume is named by the guest's number in
  // either case.
  p.Head.push_back("  Logical volume \"snap_vm-" + id + "-disk-0_" + name + "\" created.");
  p.Head.push_back(
      "  WARNING: Sum of all thin volume sizes exceeds the size of thin pool pve/data.");
  return p;
}

// A rollback shows as the disk volume being removed and created anew, in that order. All of it is
// in Head, so a shorter count cuts from the warning upwards.
logParts rollbackParts(const taskRecord& t) {
  logParts p;
  std::string id = vmid(t);
  p.Head.push_back("  Logical volume \"vm-" + id + "-disk-0\" successfully removed.");
  p.Head.push_back("  Logical volume \"vm-" + id + "-disk-0\" created.");
  p.Head.push_back(
      "  WARNING: Sum of all thin volume sizes exceeds the size of thin pool pve/data.");
  return p;
}

// One line tells the whole removal; the volume name is built just as snapshotParts() builds it, so
// the two logs agree.
logParts delsnapshotParts(const taskRecord& t) {
  logParts p;
  p.Head.push_back("  Logical volume \"snap_vm-" + vmid(t) + "-disk-0_" + str(t, "snapname") +
                   "\" successfully removed.");
  return p;
}

logParts restoreParts(const taskRecord& t) {
  logParts p;
  std::string id = vmid(t);
  std::string storage = str(t, "targetStorage");
  std::string archive = str(t, "archivePath");
  // On a conflict the log names the archive and stops, before any volume is said to be created.
  if (!str(t, "conflict").empty()) {
    p.Head.push_back("restoring '" + str(t, "archive") + "'");
    return p;
  }
  if (t.Type == "vzrestore") {
    p.Head.push_back("recovering backed-up configuration from '" + str(t, "archive") + "'");
    p.Head.push_back("  Logical volume \"vm-" + id + "-disk-0\" created.");
    p.Head.push_back("Creating filesystem with 2097152 4k blocks and 524288 inodes");
    p.Head.push_back("restoring '" + archive + "' now..");
    p.Tail.push_back("merging backed-up configuration into created one");
    p.Tail.push_back("Detected container architecture: amd64");
  } else {
    p.Head.push_back("restore vma archive: zstd -q -d -c " + archive +
                     " | vma extract -v -r /var/tmp/vzdumptmp" + std::to_string(t.PID) +
                     ".fifo - /var/tmp/vzdumptmp" + std::to_string(t.PID));
    p.Head.push_back("CFG: size: 512 name: qemu-server.conf");
    p.Head.push_back(format("DEV: dev_id=1 size: %.0f devname: drive-scsi0", diskBytes(t)));
    // The archive is given a creation time one day, 86400 seconds, before the restore began.
    p.Head.push_back("CTIME: " + stamp(t, -86400));
    p.Head.push_back("  Logical volume \"vm-" + id + "-disk-0\" created.");
    p.Head.push_back("new volume ID is '" + storage + ":vm-" + id + "-disk-0'");
    p.Head.push_back("map 'drive-scsi0' to '/dev/pve/vm-" + id + "-disk-0' (write zeros = 0)");
    // The doubled percent sign prints as one. For 8 GiB the line gives 8589934592 bytes read and
    // 5153960755 sparse.
    p.Tail.push_back(format("total bytes read %.0f, sparse bytes %.0f (60%%)", diskBytes(t),
                            diskBytes(t) * 0.6));
    p.Tail.push_back("space reduction due to 4K zero blocks 0.41%");
    p.Tail.push_back("rescan volumes...");
  }
  p.Progress = restoreProgress;
  return p;
}

// Covers the short tasks, which need no closing lines. A type that matches no branch returns empty
// lists, so its log consists of generic steps alone.
logParts otherParts(const taskRecord& t) {
  logParts p;
  std::string id = vmid(t);
  if (t.Type == "qmcreate" || t.Type == "vzcreate") {
    p.Head.push_back("  Logical volume \"vm-" + id + "-disk-0\" created.");
    p.Head.push_back(std::string(t.Type == "qmcreate" ? "scsi0" : "rootfs") +
                     ": successfully created disk 'local-lvm:vm-" + id +
                     "-disk-0,size=" + std::to_string(getInt(t.Effect, "diskGiB", 8)) + "G'");
  } else if (t.Type == "qmdestroy" || t.Type == "vzdestroy") {
    p.Head.push_back("  Logical volume \"vm-" + id + "-disk-0\" successfully removed.");
    p.Head.push_back("purging " + std::string(t.Type == "qmdestroy" ? "VM " : "CT ") + id +
                     " from related configurations..");
  } else if (t.Type == "hastart" || t.Type == "hastop" || t.Type == "hamigrate") {
    // The line is taken whole from the record, so whoever creates the task decides its wording.
    p.Head.push_back(str(t, "request"));
  } else if (t.Type == "qmreboot" || t.Type == "vzreboot") {
    p.Head.push_back("Requesting reboot of " + std::string(t.Type == "qmreboot" ? "VM " : "CT ") +
                     id);
  }
  return p;
}

}  // namespace

// Returns exactly `count` lines. The wording of progress lines depends on `count`, so a caller
// that shows a log bit by bit should keep the count the same and show a growing part of the
// result.
std::vector<std::string> taskBodyLines(const taskRecord& t, size_t count) {
  logParts p;
  const std::string& type = t.Type;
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
  // Set here once for all builders, so the loop below can call Progress without a check.
  if (!p.Progress) p.Progress = genericProgress;

  std::vector<std::string> lines;
  lines.reserve(count);
  size_t fixed = p.Head.size() + p.Tail.size();
  // With too little room the end is cut and no progress is shown: five opening and two closing
  // lines with a count of 6 lose the last closing line. The resize only ever shortens here.
  if (count <= fixed) {
    for (const std::string& l : p.Head) lines.push_back(l);
    for (const std::string& l : p.Tail) lines.push_back(l);
    lines.resize(count);
    return lines;
  }
  // At least 1 at this point, so the progress functions can divide by n. Five opening and two
  // closing lines with a count of 10 leave three progress lines.
  size_t n = count - fixed;
  lines = p.Head;
  for (size_t i = 0; i < n; ++i) lines.push_back(p.Progress(t, i, n));
  for (const std::string& l : p.Tail) lines.push_back(l);
  return lines;
}

}  // namespace sim

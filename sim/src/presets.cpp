/*
 * Builds complete clusterState values for a simulator run to start from. makePreset picks one of
 * three builders by name, and these fill the nodes and storages, and where wanted the guests,
 * pools, backups and task history, through small helpers that each make or append one record.
 * Times are counted from the `now` passed in. Order matters inside a builder: a backup looks up
 * its storage and copies data out of its guest, so both have to be in place before it is added.
 */
#include "presets.h"

#include <cmath>
#include <random>

#include "effects.h"
#include "timefmt.h"

namespace sim {
namespace {

constexpr int64_t bytesPerGiB = 1073741824LL;

nodeRecord node(const std::string& name, int index, double now,
                const std::string& status = "online") {
  nodeRecord n;
  n.Name = name;
  n.Status = status;
  n.IP = "10.10.10." + std::to_string(10 + index);
  n.MaxCPU = 16;
  n.MaxMem = 64 * bytesPerGiB;
  n.MaxDisk = 100 * bytesPerGiB;
  n.BootedAt = now - 86400 * (12 + index) - 3600 * index;
  return n;
}

// Starts from guestRecord's own defaults and replaces the sizes for containers only. Callers
// change further fields on the returned value before they add it to the cluster.
guestRecord guest(int64_t vmid, const std::string& type, const std::string& node,
                  const std::string& name, const std::string& status, double now) {
  guestRecord g;
  g.VMID = vmid;
  g.Type = type;
  g.Node = node;
  g.Name = name;
  g.Status = status;
  if (type == "lxc") {
    g.MemoryMiB = 1024;
    g.Cores = 1;
    g.DiskGiB = 8;
  }
  // Deriving the uptime from the ID makes guests differ without a random source: 101 % 97 + 1 is
  // 5, so guest 101 has been up for 5 hours. Any other status leaves the default start time.
  if (status == "running" || status == "paused") g.StartedAt = now - 3600 * double(vmid % 97 + 1);
  return g;
}

// Takes sizes in GiB and stores bytes, so a total of 94 becomes 100931731456. Enabled and Nodes
// keep their defaults, for the caller to change afterwards.
storageRecord storage(const std::string& id, const std::string& type,
                      std::vector<std::string> content, bool shared, int64_t totalGiB,
                      int64_t usedGiB) {
  storageRecord s;
  s.ID = id;
  s.Type = type;
  s.Content = std::move(content);
  s.Shared = shared;
  s.Total = totalGiB * bytesPerGiB;
  s.Used = usedGiB * bytesPerGiB;
  return s;
}

// Appends one backup volume of `g`, or nothing at all when no storage has the given ID. Content is
// not set here and stays at the default of volumeRecord, unlike in addFile.
void addBackup(clusterState& c, const guestRecord& g, const std::string& storageId,
               const std::string& node, double when, const std::string& compress) {
  const storageRecord* s = nullptr;
  for (const storageRecord& x : c.Storages)
    if (x.ID == storageId) s = &x;
  if (!s) return;
  bool ct = g.Type == "lxc";
  volumeRecord v;
  v.Storage = storageId;
  // A volume on shared storage belongs to no single node, so `node` counts only for storage that
  // is not shared.
  v.Node = s->Shared ? "" : node;
  v.Subtype = g.Type;
  v.VMID = g.VMID;
  v.CTime = static_cast<int64_t>(when);
  // 14 % of the disk plus 4096 bytes for each unit of the ID, so guests with equal disks still get
  // different sizes. Container 101 with 32 GiB gets 4810363371 + 413696 = 4810777067 bytes.
  v.Size = static_cast<int64_t>(double(g.DiskGiB) * bytesPerGiB * 0.14) + g.VMID * 4096;
  v.Notes = g.Name;
  v.Guest = backupRecord(g);
  // Set after backupRecord so that it replaces whatever value the record brought along.
  v.Guest["template"] = false;
  if (s->Type == "pbs") {
    // `compress` plays no part on this branch: a backup of VM 100 on "pbs" is named
    // pbs:backup/vm/100/ followed by the time.
    v.VolID = storageId + ":backup/" + (ct ? "ct/" : "vm/") + std::to_string(g.VMID) + "/" +
              formatTime(when, "%Y-%m-%dT%H:%M:%SZ", true);
    v.Format = ct ? "pbs-ct" : "pbs-vm";
  } else {
    // An unknown compression adds no extension. With zstd, a container's file ends in .tar.zst and
    // a VM's in .vma.zst, and Format below must carry the same ending without the leading dot.
    std::string ext = compress == "zstd"   ? ".zst"
                      : compress == "gzip" ? ".gz"
                      : compress == "lzo"  ? ".lzo"
                                           : "";
    v.VolID = storageId + ":backup/vzdump-" + (ct ? "lxc-" : "qemu-") + std::to_string(g.VMID) +
              "-" + formatTime(when, "%Y_%m_%d-%H_%M_%S") + (ct ? ".tar" : ".vma") + ext;
    v.Format = std::string(ct ? "tar" : "vma") + ext;
  }
  c.Volumes.push_back(v);
}

// The storage is the part of `volid` before the first colon, so "local:iso/a.iso" belongs to
// "local"; without a colon the whole string would be taken. The storage is not looked up, so the
// caller must name one that exists.
void addFile(clusterState& c, const std::string& volid, const std::string& content,
             const std::string& format, int64_t size, const std::string& node) {
  volumeRecord v;
  v.VolID = volid;
  v.Storage = volid.substr(0, volid.find(':'));
  v.Node = node;
  v.Content = content;
  v.Format = format;
  v.Size = size;
  c.Volumes.push_back(v);
}

// History the recent-tasks report can show before anything was done.
void addFinishedTask(clusterState& c, const std::string& node, const std::string& type, int64_t id,
                     double when, double took, const std::string& failure) {
  taskRecord t;
  t.Node = node;
  t.Type = type;
  t.ID = id ? std::to_string(id) : "";
  // PID and PStart grow with the number of tasks already recorded, so two tasks with the same
  // start, type and ID still get different UPIDs: the first task has PID 2000, the second 2131.
  t.PID = 2000 + static_cast<int64_t>(c.Tasks.size()) * 131;
  t.PStart = 1200000 + static_cast<int64_t>(c.Tasks.size()) * 977;
  t.Start = when;
  t.StartTime = static_cast<int64_t>(when);
  t.Duration = took;
  t.Finished = true;
  t.Applied = true;
  t.End = when + took;
  t.Failure = failure;
  t.LogLength = failure.empty() ? 1 : 2;
  t.Effect = {{"kind", "history"}, {"vmid", id}};
  char hex[3][16];
  // The UPID holds these three numbers as upper-case hexadecimal, padded with zeros to 8 digits:
  // PID 2131 is written as 00000853.
  std::snprintf(hex[0], sizeof hex[0], "%08llX", static_cast<unsigned long long>(t.PID));
  std::snprintf(hex[1], sizeof hex[1], "%08llX", static_cast<unsigned long long>(t.PStart));
  std::snprintf(hex[2], sizeof hex[2], "%08llX", static_cast<unsigned long long>(t.StartTime));
  t.UPID = "UPID:" + node + ":" + hex[0] + ":" + hex[1] + ":" + hex[2] + ":" + type + ":" + t.ID +
           ":" + t.User + ":";
  c.Tasks.push_back(t);
}

// The names and IDs set here are repeated further down: pools by the guests and a job, guests by
// the backups, jobs and task history, storages by the volumes and jobs. Whoever renames one must
// follow it through all of these.
clusterState demo(double now) {
  clusterState c;
  c.Name = "demo";
  c.LocalNode = "pve1";
  c.Nodes = {node("pve1", 1, now), node("pve2", 2, now), node("pve3", 3, now, "offline")};
  c.Storages = {
      storage("local", "dir", {"backup", "iso", "vztmpl"}, false, 94, 21),
      storage("local-lvm", "lvmthin", {"images", "rootdir"}, false, 820, 0),
      storage("pbs", "pbs", {"backup"}, true, 4000, 1210),
      storage("tank", "zfspool", {"images", "rootdir"}, false, 1800, 240),
      storage("usb-backup", "dir", {"backup"}, false, 900, 300),
  };
  // Storages are addressed by position: 3 is tank and 4 is usb-backup. A new entry placed before
  // them in the list would move these settings to the wrong storage.
  c.Storages[3].Nodes = {"pve1", "pve2"};
  c.Storages[4].Nodes = {"pve1"};
  c.Storages[4].Enabled = false;  // the disk is unplugged; the console must not offer it

  c.Pools = {{"prod", "Production services\nOn call: ops team, +49 30 1234567"},
             {"dev", "Development and test machines"},
             {"lab", ""},
             {"staging", "Reserved for the next release"}};

  // The pointer returned is good only until the next call, because push_back can move the guests.
  // Later code finds a guest by its ID instead.
  auto add = [&](guestRecord g, const std::string& pool = "") {
    g.Pool = pool;
    c.Guests.push_back(g);
    return &c.Guests.back();
  };
  {
    guestRecord g = guest(100, "qemu", "pve1", "web01", "running", now);
    g.MemoryMiB = 4096;
    g.Tags = "web;prod";
    g.Description = "Public web server\nnginx + php-fpm";
    g.Extra = {{"balloon", 2048}, {"cpuunits", 1024}, {"onboot", 1}};
    // The second snapshot names the first as the one it follows, and g.Parent names the second.
    // The three strings must agree for the chain from the current state back to clean-install to
    // hold.
    g.Snapshots = {{"clean-install", "Fresh Debian 12 installation", "",
                    static_cast<int64_t>(now - 86400 * 40), false},
                   {"before-upgrade",
                    "Before the PHP 8.2 upgrade\nChecked: nginx, php-fpm, cron jobs\nRoll back if "
                    "the shop breaks",
                    "clean-install", static_cast<int64_t>(now - 86400 * 3), false}};
    g.Parent = "before-upgrade";
    add(g, "prod");
  }
  {
    guestRecord g = guest(101, "lxc", "pve1", "db01", "running", now);
    g.MemoryMiB = 4096;
    g.Cores = 2;
    g.DiskGiB = 32;
    g.Snapshots = {{"pre-update", "", "", static_cast<int64_t>(now - 86400 * 7), false}};
    g.Parent = "pre-update";
    add(g, "prod");
  }
  add(guest(102, "lxc", "pve1", "cache01", "running", now), "prod");
  {
    guestRecord g = guest(103, "qemu", "pve1", "build-agent", "stopped", now);
    g.Cores = 4;
    g.Extra = {{"cpulimit", "2.5"}};
    add(g, "dev");
  }
  {
    guestRecord g = guest(104, "qemu", "pve1", "legacy-erp", "stopped", now);
    g.Lock = "backup";  // left behind by a backup that was killed
    g.Description = "Old ERP system; do not start without asking finance";
    add(g);
  }
  add(guest(105, "lxc", "pve1", "proxy", "running", now), "lab");
  {
    guestRecord g = guest(9000, "qemu", "pve1", "debian12-template", "stopped", now);
    g.Template = true;
    g.DiskGiB = 10;
    add(g);
  }
  {
    guestRecord g = guest(9001, "lxc", "pve2", "alpine-ct-template", "stopped", now);
    g.Template = true;
    g.DiskGiB = 2;
    g.MemoryMiB = 256;
    add(g, "lab");
  }
  {
    guestRecord g = guest(200, "qemu", "pve2", "win-test", "paused", now);
    g.MemoryMiB = 8192;
    g.Extra = {{"ostype", "win11"}, {"cpulimit", "1"}};
    g.Snapshots = {{"baseline", "Windows 11 23H2, activated", "",
                    static_cast<int64_t>(now - 86400 * 20), true}};
    g.Parent = "baseline";
    add(g, "dev");
  }
  add(guest(201, "lxc", "pve2", "monitoring", "running", now), "prod");
  {
    guestRecord g = guest(202, "qemu", "pve2", "gpu-worker", "running", now);
    g.MemoryMiB = 16384;
    g.Cores = 8;
    g.Extra = {{"hostpci0", "0000:41:00.0,pcie=1"}, {"machine", "q35"}};
    add(g, "lab");
  }
  add(guest(203, "lxc", "pve2", "dns", "stopped", now), "dev");
  {
    // The one guest the HA manager looks after.
    guestRecord g = guest(1000, "qemu", "pve2", "scratch", "stopped", now);
    g.HA = "stopped";
    add(g);
  }
  // Recorded as running although its node pve3 is offline; the two states are set independently of
  // each other.
  add(guest(300, "qemu", "pve3", "archive", "running", now), "lab");
  add(guest(301, "lxc", "pve3", "old-wiki", "stopped", now));

  double day = 86400;
  // The result of findGuest is used without a test for null, so each ID named in these calls must
  // have been added above.
  addBackup(c, *findGuest(c, 100), "local", "pve1", now - 2 * day, "zstd");
  addBackup(c, *findGuest(c, 100), "local", "pve1", now - 9 * day, "gzip");
  addBackup(c, *findGuest(c, 101), "local", "pve1", now - 1 * day, "zstd");
  addBackup(c, *findGuest(c, 103), "local", "pve1", now - 5 * day, "lzo");
  addBackup(c, *findGuest(c, 201), "local", "pve2", now - 3 * day, "zstd");
  addBackup(c, *findGuest(c, 100), "pbs", "", now - 1 * day, "zstd");
  addBackup(c, *findGuest(c, 101), "pbs", "", now - 1 * day + 600, "zstd");
  addBackup(c, *findGuest(c, 202), "pbs", "", now - 4 * day, "zstd");
  addBackup(c, *findGuest(c, 300), "pbs", "", now - 30 * day, "zstd");
  addFile(c, "local:vztmpl/debian-12-standard_12.7-1_amd64.tar.zst", "vztmpl", "tzst", 126839603,
          "pve1");
  addFile(c, "local:iso/debian-12.8.0-amd64-netinst.iso", "iso", "iso", 661651456, "pve1");
  // The same volume ID a second time, now on pve2: "local" is not shared, so each node has its own
  // copy and only ID and node together tell the two records apart.
  addFile(c, "local:vztmpl/debian-12-standard_12.7-1_amd64.tar.zst", "vztmpl", "tzst", 126839603,
          "pve2");

  // Backup jobs of each kind of selection: a list over two nodes, a pool on
  // the shared storage, and "all except" limited to one node, disabled.
  // The next time the schedule comes round, in UTC: `weekday` 0 is Sunday,
  // -1 every day. The epoch began on a Thursday.
  auto nextRun = [now](int weekday, int hour, int minute) {
    // Midnight UTC of the current day, as seconds since the epoch.
    const double today = std::floor(now / 86400) * 86400;
    // Needs at most 8 rounds: if today is the right weekday but the hour has passed, d = 7 finds
    // the same day next week. `weekday` must not exceed 6, or the loop would never end.
    for (int d = 0;; ++d) {
      const double at = today + d * 86400 + hour * 3600 + minute * 60;
      // Day 0 has to come out as 4, hence the offset; day 3 gives (3 + 4) % 7 = 0, a Sunday.
      const int wd = static_cast<int>(static_cast<int64_t>(std::floor(at / 86400) + 4) % 7);
      // A time equal to now counts as past, so at 21:00 sharp a daily job is next due tomorrow.
      if (at > now && (weekday < 0 || wd == weekday)) return static_cast<int64_t>(at);
    }
  };
  // Nothing here ties next-run-at to the schedule text, so the two must be changed together: "sun
  // 01:00" goes with nextRun(0, 1, 0).
  c.BackupJobs = json::array(
      {{{"id", "backup-3f7a9c21-5e0b"},
        {"type", "vzdump"},
        {"enabled", 1},
        {"schedule", "21:00"},
        {"storage", "local"},
        {"mode", "snapshot"},
        {"compress", "zstd"},
        {"vmid", "100,103,200"},
        {"next-run-at", nextRun(-1, 21, 0)}},
       {{"id", "backup-8d21e4b6-0c9f"},
        {"type", "vzdump"},
        {"enabled", 1},
        {"schedule", "sun 01:00"},
        {"storage", "pbs"},
        {"mode", "snapshot"},
        {"pool", "prod"},
        {"next-run-at", nextRun(0, 1, 0)}},
       {{"id", "backup-c6b05d7e-2a44"},
        {"type", "vzdump"},
        {"enabled", 0},
        {"schedule", "sat 03:00"},
        {"storage", "pbs"},
        {"mode", "stop"},
        {"compress", "zstd"},
        {"all", 1},
        {"exclude", "9000,9001"},
        {"node", "pve3"},
        {"next-run-at", nextRun(6, 3, 0)}}});

  // Added oldest first. Two failures fit guests defined above: the interrupted vzdump goes with
  // the backup lock on 104, and the refused migration with the hostpci0 device of 202.
  addFinishedTask(c, "pve1", "vzdump", 100, now - 2 * day, 184, "");
  addFinishedTask(c, "pve1", "vzdump", 104, now - 2 * day + 300, 40, "interrupted by signal");
  addFinishedTask(c, "pve2", "qmstart", 202, now - day, 3, "");
  addFinishedTask(c, "pve1", "vzdump", 101, now - day, 96, "");
  addFinishedTask(c, "pve2", "qmigrate", 202, now - 0.5 * day, 2,
                  "can't migrate VM which uses local devices: hostpci0");
  addFinishedTask(c, "pve1", "vzstart", 105, now - 3600, 1, "");

  // Backups take long enough, and say enough, to be worth following.
  c.Controls.Duration.ByType["vzdump"] = 8;
  c.Controls.LogLength.ByType["vzdump"] = 240;
  return c;
}

clusterState empty(double now) {
  clusterState c;
  c.Name = "single";
  c.LocalNode = "pve1";
  c.Nodes = {node("pve1", 1, now)};
  c.Storages = {storage("local", "dir", {"backup", "iso", "vztmpl"}, false, 94, 6),
                storage("local-lvm", "lvmthin", {"images", "rootdir"}, false, 820, 0)};
  return c;
}

// Expects counts that makePreset has already checked, since Nodes is used as a divisor and Guests
// as a size to reserve.
clusterState large(const presetOptions& o, double now) {
  clusterState c;
  c.Name = "large";
  c.LocalNode = "pve1";
  for (int64_t i = 1; i <= o.Nodes; ++i)
    c.Nodes.push_back(node("pve" + std::to_string(i), int(i), now));
  c.Storages = {storage("local", "dir", {"backup", "iso", "vztmpl"}, false, 94, 12),
                storage("local-lvm", "lvmthin", {"images", "rootdir"}, false, 3600, 0),
                storage("pbs", "pbs", {"backup"}, true, 40000, 9000)};
  // The C++ standard fixes the output of this engine, so a seed gives the same sequence on every
  // platform. The standard distributions carry no such promise; plain remainders are used instead.
  std::mt19937_64 random(o.Seed);
  int64_t poolCount = 12;
  for (int64_t i = 0; i < poolCount; ++i)
    c.Pools.push_back(
        {"pool" + std::to_string(i + 1), i % 3 == 0 ? "Pool number " + std::to_string(i + 1) : ""});
  const char* words[] = {"web",  "db",  "cache", "worker", "api",
                         "mail", "dns", "build", "test",   "log"};
  c.Guests.reserve(static_cast<size_t>(o.Guests));
  for (int64_t i = 0; i < o.Guests; ++i) {
    // One draw decides everything random about a guest, with each choice reading from a different
    // bit position. A further property should use another shift: a second draw per guest would
    // change all the guests after the first for a given seed.
    uint64_t r = random();
    int64_t vmid = 100 + i;
    // Remainders 0 to 6 out of 10 make about 70 % of the guests VMs.
    std::string type = r % 10 < 7 ? "qemu" : "lxc";
    std::string nodeName =
        "pve" + std::to_string(1 + static_cast<int64_t>((r >> 8) % static_cast<uint64_t>(o.Nodes)));
    std::string status = (r >> 16) % 10 < 6 ? "running" : "stopped";
    guestRecord g =
        guest(vmid, type, nodeName, std::string(words[(r >> 24) % 10]) + "-" + std::to_string(vmid),
              status, now);
    // About one guest in 50 becomes a template. Templates do not run, so the status and start time
    // that guest() set are taken back.
    if ((r >> 32) % 50 == 0) {
      g.Template = true;
      g.Status = "stopped";
      g.StartedAt = 0;
    }
    // About two thirds of the guests join a pool; the rest keep an empty one.
    if ((r >> 40) % 3 != 0)
      g.Pool = "pool" + std::to_string(1 + (r >> 44) % static_cast<uint64_t>(poolCount));
    c.Guests.push_back(std::move(g));
  }
  return c;
}

}  // namespace

// The counts matter to "large" alone and are checked before anything is built; the other presets
// ignore them. On failure the result holds the error text instead of a cluster.
result<clusterState> makePreset(const std::string& name, const presetOptions& o, double now) {
  clusterState c;
  if (name == "demo")
    c = demo(now);
  else if (name == "empty")
    c = empty(now);
  else if (name == "large") {
    if (o.Nodes < 1 || o.Nodes > 1000) return errorText{"--nodes must be between 1 and 1000"};
    if (o.Guests < 0 || o.Guests > 200000)
      return errorText{"--guests must be between 0 and 200000"};
    c = large(o, now);
  } else {
    return errorText{"unknown preset '" + name + "' (expected demo, empty or large)"};
  }
  // Stored for every preset, including demo and empty, whose contents do not depend on it.
  c.Controls.Seed = o.Seed;
  return c;
}

}  // namespace sim

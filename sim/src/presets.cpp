#include "presets.h"

#include <random>

#include "effects.h"
#include "timefmt.h"

namespace sim {
namespace {

constexpr int64_t GiB = 1073741824LL;

Node node(const std::string& name, int index, double now, const std::string& status = "online") {
  Node n;
  n.name = name;
  n.status = status;
  n.ip = "10.10.10." + std::to_string(10 + index);
  n.maxcpu = 16;
  n.maxmem = 64 * GiB;
  n.maxdisk = 100 * GiB;
  n.bootedAt = now - 86400 * (12 + index) - 3600 * index;
  return n;
}

Guest guest(int64_t vmid, const std::string& type, const std::string& node, const std::string& name,
            const std::string& status, double now) {
  Guest g;
  g.vmid = vmid;
  g.type = type;
  g.node = node;
  g.name = name;
  g.status = status;
  if (type == "lxc") {
    g.memoryMiB = 1024;
    g.cores = 1;
    g.diskGiB = 8;
  }
  if (status == "running" || status == "paused") g.startedAt = now - 3600 * double(vmid % 97 + 1);
  return g;
}

Storage storage(const std::string& id, const std::string& type, std::vector<std::string> content,
                bool shared, int64_t totalGiB, int64_t usedGiB) {
  Storage s;
  s.id = id;
  s.type = type;
  s.content = std::move(content);
  s.shared = shared;
  s.total = totalGiB * GiB;
  s.used = usedGiB * GiB;
  return s;
}

void addBackup(Cluster& c, const Guest& g, const std::string& storageId, const std::string& node,
               double when, const std::string& compress) {
  const Storage* s = nullptr;
  for (const Storage& x : c.storages)
    if (x.id == storageId) s = &x;
  if (!s) return;
  bool ct = g.type == "lxc";
  Volume v;
  v.storage = storageId;
  v.node = s->shared ? "" : node;
  v.subtype = g.type;
  v.vmid = g.vmid;
  v.ctime = static_cast<int64_t>(when);
  v.size = static_cast<int64_t>(double(g.diskGiB) * GiB * 0.14) + g.vmid * 4096;
  v.notes = g.name;
  v.guest = backupRecord(g);
  v.guest["template"] = false;
  if (s->type == "pbs") {
    v.volid = storageId + ":backup/" + (ct ? "ct/" : "vm/") + std::to_string(g.vmid) + "/" +
              formatTime(when, "%Y-%m-%dT%H:%M:%SZ", true);
    v.format = ct ? "pbs-ct" : "pbs-vm";
  } else {
    std::string ext = compress == "zstd"   ? ".zst"
                      : compress == "gzip" ? ".gz"
                      : compress == "lzo"  ? ".lzo"
                                           : "";
    v.volid = storageId + ":backup/vzdump-" + (ct ? "lxc-" : "qemu-") + std::to_string(g.vmid) +
              "-" + formatTime(when, "%Y_%m_%d-%H_%M_%S") + (ct ? ".tar" : ".vma") + ext;
    v.format = std::string(ct ? "tar" : "vma") + ext;
  }
  c.volumes.push_back(v);
}

void addFile(Cluster& c, const std::string& volid, const std::string& content,
             const std::string& format, int64_t size, const std::string& node) {
  Volume v;
  v.volid = volid;
  v.storage = volid.substr(0, volid.find(':'));
  v.node = node;
  v.content = content;
  v.format = format;
  v.size = size;
  c.volumes.push_back(v);
}

// History the recent-tasks report can show before anything was done.
void addFinishedTask(Cluster& c, const std::string& node, const std::string& type, int64_t id,
                     double when, double took, const std::string& failure) {
  Task t;
  t.node = node;
  t.type = type;
  t.id = id ? std::to_string(id) : "";
  t.pid = 2000 + static_cast<int64_t>(c.tasks.size()) * 131;
  t.pstart = 1200000 + static_cast<int64_t>(c.tasks.size()) * 977;
  t.start = when;
  t.starttime = static_cast<int64_t>(when);
  t.duration = took;
  t.finished = true;
  t.applied = true;
  t.end = when + took;
  t.failure = failure;
  t.logLength = failure.empty() ? 1 : 2;
  t.effect = {{"kind", "history"}, {"vmid", id}};
  char hex[3][16];
  std::snprintf(hex[0], sizeof hex[0], "%08llX", static_cast<unsigned long long>(t.pid));
  std::snprintf(hex[1], sizeof hex[1], "%08llX", static_cast<unsigned long long>(t.pstart));
  std::snprintf(hex[2], sizeof hex[2], "%08llX", static_cast<unsigned long long>(t.starttime));
  t.upid = "UPID:" + node + ":" + hex[0] + ":" + hex[1] + ":" + hex[2] + ":" + type + ":" + t.id +
           ":" + t.user + ":";
  c.tasks.push_back(t);
}

Cluster demo(double now) {
  Cluster c;
  c.name = "demo";
  c.localNode = "pve1";
  c.nodes = {node("pve1", 1, now), node("pve2", 2, now), node("pve3", 3, now, "offline")};
  c.storages = {
      storage("local", "dir", {"backup", "iso", "vztmpl"}, false, 94, 21),
      storage("local-lvm", "lvmthin", {"images", "rootdir"}, false, 820, 0),
      storage("pbs", "pbs", {"backup"}, true, 4000, 1210),
      storage("tank", "zfspool", {"images", "rootdir"}, false, 1800, 240),
      storage("usb-backup", "dir", {"backup"}, false, 900, 300),
  };
  c.storages[3].nodes = {"pve1", "pve2"};
  c.storages[4].nodes = {"pve1"};
  c.storages[4].enabled = false;  // the disk is unplugged; the console must not offer it

  c.pools = {{"prod", "Production services\nOn call: ops team, +49 30 1234567"},
             {"dev", "Development and test machines"},
             {"lab", ""},
             {"staging", "Reserved for the next release"}};

  auto add = [&](Guest g, const std::string& pool = "") {
    g.pool = pool;
    c.guests.push_back(g);
    return &c.guests.back();
  };
  {
    Guest g = guest(100, "qemu", "pve1", "web01", "running", now);
    g.memoryMiB = 4096;
    g.tags = "web;prod";
    g.description = "Public web server\nnginx + php-fpm";
    g.extra = {{"balloon", 2048}, {"cpuunits", 1024}, {"onboot", 1}};
    g.snapshots = {{"clean-install", "Fresh Debian 12 installation", "",
                    static_cast<int64_t>(now - 86400 * 40), false},
                   {"before-upgrade",
                    "Before the PHP 8.2 upgrade\nChecked: nginx, php-fpm, cron jobs\nRoll back if "
                    "the shop breaks",
                    "clean-install", static_cast<int64_t>(now - 86400 * 3), false}};
    g.parent = "before-upgrade";
    add(g, "prod");
  }
  {
    Guest g = guest(101, "lxc", "pve1", "db01", "running", now);
    g.memoryMiB = 4096;
    g.cores = 2;
    g.diskGiB = 32;
    g.snapshots = {{"pre-update", "", "", static_cast<int64_t>(now - 86400 * 7), false}};
    g.parent = "pre-update";
    add(g, "prod");
  }
  add(guest(102, "lxc", "pve1", "cache01", "running", now), "prod");
  {
    Guest g = guest(103, "qemu", "pve1", "build-agent", "stopped", now);
    g.cores = 4;
    g.extra = {{"cpulimit", "2.5"}};
    add(g, "dev");
  }
  {
    Guest g = guest(104, "qemu", "pve1", "legacy-erp", "stopped", now);
    g.lock = "backup";  // left behind by a backup that was killed
    g.description = "Old ERP system; do not start without asking finance";
    add(g);
  }
  add(guest(105, "lxc", "pve1", "proxy", "running", now), "lab");
  {
    Guest g = guest(9000, "qemu", "pve1", "debian12-template", "stopped", now);
    g.isTemplate = true;
    g.diskGiB = 10;
    add(g);
  }
  {
    Guest g = guest(9001, "lxc", "pve2", "alpine-ct-template", "stopped", now);
    g.isTemplate = true;
    g.diskGiB = 2;
    g.memoryMiB = 256;
    add(g, "lab");
  }
  {
    Guest g = guest(200, "qemu", "pve2", "win-test", "paused", now);
    g.memoryMiB = 8192;
    g.extra = {{"ostype", "win11"}, {"cpulimit", "1"}};
    g.snapshots = {{"baseline", "Windows 11 23H2, activated", "",
                    static_cast<int64_t>(now - 86400 * 20), true}};
    g.parent = "baseline";
    add(g, "dev");
  }
  add(guest(201, "lxc", "pve2", "monitoring", "running", now), "prod");
  {
    Guest g = guest(202, "qemu", "pve2", "gpu-worker", "running", now);
    g.memoryMiB = 16384;
    g.cores = 8;
    g.extra = {{"hostpci0", "0000:41:00.0,pcie=1"}, {"machine", "q35"}};
    add(g, "lab");
  }
  add(guest(203, "lxc", "pve2", "dns", "stopped", now), "dev");
  {
    // The one guest the HA manager looks after.
    Guest g = guest(1000, "qemu", "pve2", "scratch", "stopped", now);
    g.ha = "stopped";
    add(g);
  }
  add(guest(300, "qemu", "pve3", "archive", "running", now), "lab");
  add(guest(301, "lxc", "pve3", "old-wiki", "stopped", now));

  double day = 86400;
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
  addFile(c, "local:vztmpl/debian-12-standard_12.7-1_amd64.tar.zst", "vztmpl", "tzst", 126839603,
          "pve2");

  addFinishedTask(c, "pve1", "vzdump", 100, now - 2 * day, 184, "");
  addFinishedTask(c, "pve1", "vzdump", 104, now - 2 * day + 300, 40, "interrupted by signal");
  addFinishedTask(c, "pve2", "qmstart", 202, now - day, 3, "");
  addFinishedTask(c, "pve1", "vzdump", 101, now - day, 96, "");
  addFinishedTask(c, "pve2", "qmigrate", 202, now - 0.5 * day, 2,
                  "can't migrate VM which uses local devices: hostpci0");
  addFinishedTask(c, "pve1", "vzstart", 105, now - 3600, 1, "");

  // Backups take long enough, and say enough, to be worth following.
  c.controls.duration.byType["vzdump"] = 8;
  c.controls.logLength.byType["vzdump"] = 240;
  return c;
}

Cluster empty(double now) {
  Cluster c;
  c.name = "single";
  c.localNode = "pve1";
  c.nodes = {node("pve1", 1, now)};
  c.storages = {storage("local", "dir", {"backup", "iso", "vztmpl"}, false, 94, 6),
                storage("local-lvm", "lvmthin", {"images", "rootdir"}, false, 820, 0)};
  return c;
}

Cluster large(const PresetOptions& o, double now) {
  Cluster c;
  c.name = "large";
  c.localNode = "pve1";
  for (int64_t i = 1; i <= o.nodes; ++i)
    c.nodes.push_back(node("pve" + std::to_string(i), int(i), now));
  c.storages = {storage("local", "dir", {"backup", "iso", "vztmpl"}, false, 94, 12),
                storage("local-lvm", "lvmthin", {"images", "rootdir"}, false, 3600, 0),
                storage("pbs", "pbs", {"backup"}, true, 40000, 9000)};
  std::mt19937_64 random(o.seed);
  int64_t poolCount = 12;
  for (int64_t i = 0; i < poolCount; ++i)
    c.pools.push_back(
        {"pool" + std::to_string(i + 1), i % 3 == 0 ? "Pool number " + std::to_string(i + 1) : ""});
  const char* words[] = {"web",  "db",  "cache", "worker", "api",
                         "mail", "dns", "build", "test",   "log"};
  c.guests.reserve(static_cast<size_t>(o.guests));
  for (int64_t i = 0; i < o.guests; ++i) {
    uint64_t r = random();
    int64_t vmid = 100 + i;
    std::string type = r % 10 < 7 ? "qemu" : "lxc";
    std::string nodeName =
        "pve" + std::to_string(1 + static_cast<int64_t>((r >> 8) % static_cast<uint64_t>(o.nodes)));
    std::string status = (r >> 16) % 10 < 6 ? "running" : "stopped";
    Guest g = guest(vmid, type, nodeName,
                    std::string(words[(r >> 24) % 10]) + "-" + std::to_string(vmid), status, now);
    if ((r >> 32) % 50 == 0) {
      g.isTemplate = true;
      g.status = "stopped";
      g.startedAt = 0;
    }
    if ((r >> 40) % 3 != 0)
      g.pool = "pool" + std::to_string(1 + (r >> 44) % static_cast<uint64_t>(poolCount));
    c.guests.push_back(std::move(g));
  }
  return c;
}

}  // namespace

Result<Cluster> makePreset(const std::string& name, const PresetOptions& o, double now) {
  Cluster c;
  if (name == "demo")
    c = demo(now);
  else if (name == "empty")
    c = empty(now);
  else if (name == "large") {
    if (o.nodes < 1 || o.nodes > 1000) return Error{"--nodes must be between 1 and 1000"};
    if (o.guests < 0 || o.guests > 200000) return Error{"--guests must be between 0 and 200000"};
    c = large(o, now);
  } else {
    return Error{"unknown preset '" + name + "' (expected demo, empty or large)"};
  }
  c.controls.seed = o.seed;
  return c;
}

}  // namespace sim

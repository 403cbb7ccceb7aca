// The simulated cluster as plain records: nodes, guests, storages, backup
// volumes, pools, tasks, the test controls and the fault rules. The whole
// cluster is one JSON document on disk; clusterFromJson checks its shape so
// that a damaged file is reported instead of crashing a tool.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jsonutil.h"
#include "result.h"

namespace sim {

struct Node {
  std::string name;
  std::string status = "online";  // online, offline or unknown
  std::string ip;
  int64_t maxcpu = 8;
  int64_t maxmem = 0;   // bytes
  int64_t maxdisk = 0;  // bytes of the root file system
  double bootedAt = 0;  // seconds since the epoch
};

struct Snapshot {
  std::string name;
  std::string description;
  std::string parent;
  int64_t snaptime = 0;
  bool vmstate = false;
};

struct Guest {
  int64_t vmid = 0;
  std::string type;  // qemu or lxc
  std::string node;
  std::string name;
  std::string status = "stopped";  // running, stopped, paused (qemu only)
  bool isTemplate = false;
  std::string pool;
  std::string lock;
  int64_t memoryMiB = 2048;
  int64_t cores = 2;
  int64_t sockets = 1;
  int64_t diskGiB = 32;
  int64_t swapMiB = 512;  // containers only
  std::string description;
  std::string tags;
  double startedAt = 0;         // while running
  json extra = json::object();  // further configuration keys, shown as given
  std::vector<Snapshot> snapshots;
  std::string parent;  // the snapshot the current state descends from
  std::string ha;      // empty: not HA-managed; else the HA state (started, stopped)
};

struct Storage {
  std::string id;
  std::string type;  // dir, lvmthin, zfspool, pbs, nfs
  std::vector<std::string> content;
  bool shared = false;
  bool enabled = true;
  bool online = true;
  std::vector<std::string> nodes;  // empty: every node
  int64_t total = 0;               // bytes, per node instance
  int64_t used = 0;                // bytes, besides the backup volumes
};

struct Volume {
  std::string volid;
  std::string storage;
  std::string node;  // empty on shared storage
  std::string content = "backup";
  std::string format;
  std::string subtype;  // qemu or lxc
  int64_t vmid = 0;
  int64_t size = 0;
  int64_t ctime = 0;
  std::string notes;
  json guest = json::object();  // the backed-up guest, for restores
};

struct Pool {
  std::string id;
  std::string comment;
};

struct Task {
  std::string upid;
  std::string node;
  std::string type;
  std::string id;
  std::string user = "root@pam";
  int64_t pid = 0;
  int64_t pstart = 0;
  int64_t starttime = 0;
  double start = 0;         // exact start, for the simulated progress
  double duration = 0;      // seconds of wall clock
  int64_t readsNeeded = 0;  // > 0: stops on that status read instead
  int64_t reads = 0;
  int64_t logLength = 1;  // lines of the finished log, the TASK line included
  std::string failure;    // empty: the task ends "OK" (or "WARNINGS: N")
  int64_t warnings = 0;   // WARN: lines in the log
  json effect = json::object();
  bool finished = false;
  double end = 0;
  bool applied = false;
  double applyAt = 0;         // > 0: the effect waits until then (HA requests)
  bool closed = true;         // the log got its closing TASK line
  int64_t foregroundPid = 0;  // client waiting for it in foreground mode
  int64_t clientLines = 0;    // output lines that client has been given
  bool clientGone = false;    // the client died without a word (SIGKILL)
  int64_t cutLines = 0;       // then: the body lines that reached the log
  double dieAt = 0;           // and when the task meets its broken pipe
};

// A per-task-type setting with a fallback for the types not named.
template <class T>
struct PerType {
  std::map<std::string, T> byType;
  bool has(const std::string& type) const { return byType.count(type) || byType.count("all"); }
  T get(const std::string& type, T fallback) const {
    auto it = byType.find(type);
    if (it != byType.end()) return it->second;
    it = byType.find("all");
    return it != byType.end() ? it->second : fallback;
  }
};

struct Controls {
  PerType<double> duration;
  PerType<int64_t> reads;
  PerType<int64_t> logLength;
  PerType<std::string> failure;
  PerType<int64_t> warnings;
  bool shuffle = true;
  bool foreground = true;
  double offlineDelay = 3;  // seconds until a connection to an offline node fails
  uint64_t seed = 1;
  double perfSeconds = 2.5;
};

struct FaultRule {
  std::vector<std::string> pattern;  // globs matched against argv from its start
  std::string action;                // fail reply empty nonjson wrongkind delay hang warn
  int64_t status = 0;
  std::string text;
  std::string key = "name";
  double seconds = 0;
  int64_t remaining = -1;  // -1: permanent
  int64_t hits = 0;
};

struct Cluster {
  std::string name = "demo";
  std::string localNode = "pve1";
  std::vector<Node> nodes;
  std::vector<Guest> guests;
  std::vector<Storage> storages;
  std::vector<Volume> volumes;
  std::vector<Pool> pools;
  std::vector<Task> tasks;
  Controls controls;
  std::vector<FaultRule> faults;
  int64_t nextPid = 4000;
};

json clusterToJson(const Cluster& cluster);
Result<Cluster> clusterFromJson(const json& document);

// Lookups; null when absent.
Node* findNode(Cluster& cluster, const std::string& name);
Guest* findGuest(Cluster& cluster, int64_t vmid);
Storage* findStorage(Cluster& cluster, const std::string& id);
Task* findTask(Cluster& cluster, const std::string& upid);

bool storageOnNode(const Storage& storage, const std::string& node);
bool hasContent(const Storage& storage, const std::string& content);
// The volumes that storage `storage` holds as seen from `node`.
std::vector<const Volume*> volumesOn(const Cluster& cluster, const Storage& storage,
                                     const std::string& node);

}  // namespace sim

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

struct nodeRecord {
  std::string Name;
  std::string Status = "online";  // online, offline or unknown
  std::string IP;
  int64_t MaxCPU = 8;
  int64_t MaxMem = 0;   // bytes
  int64_t MaxDisk = 0;  // bytes of the root file system
  double BootedAt = 0;  // seconds since the epoch
};

struct snapshotRecord {
  std::string Name;
  std::string Description;
  std::string Parent;
  int64_t SnapTime = 0;
  bool VMState = false;
};

struct guestRecord {
  int64_t VMID = 0;
  std::string Type;  // qemu or lxc
  std::string Node;
  std::string Name;
  std::string Status = "stopped";  // running, stopped, paused (qemu only)
  bool Template = false;
  std::string Pool;
  std::string Lock;
  int64_t MemoryMiB = 2048;
  int64_t Cores = 2;
  int64_t Sockets = 1;
  int64_t DiskGiB = 32;
  int64_t SwapMiB = 512;  // containers only
  std::string Description;
  std::string Tags;
  double StartedAt = 0;         // while running
  json Extra = json::object();  // further configuration keys, shown as given
  std::vector<snapshotRecord> Snapshots;
  std::string Parent;  // the snapshot the current state descends from
  std::string HA;      // empty: not HA-managed; else the HA state (started, stopped)
  // While its node is silent, the resource list still names the guest's pool
  // (the cluster file system keeps it for some guests, not for all).
  bool PoolWhileSilent = false;
};

struct storageRecord {
  std::string ID;
  std::string Type;  // dir, lvmthin, zfspool, pbs, nfs
  std::vector<std::string> Content;
  bool Shared = false;
  bool Enabled = true;
  bool Online = true;
  std::vector<std::string> Nodes;  // empty: every node
  int64_t Total = 0;               // bytes, per node instance
  int64_t Used = 0;                // bytes, besides the backup volumes
  // The storage's backup retention as its configuration writes it
  // ("keep-last=3"); empty: none, every backup is kept.
  std::string PruneBackups;
};

struct volumeRecord {
  std::string VolID;
  std::string Storage;
  std::string Node;  // empty on shared storage
  std::string Content = "backup";
  std::string Format;
  std::string Subtype;  // qemu or lxc
  int64_t VMID = 0;
  int64_t Size = 0;
  int64_t CTime = 0;
  std::string Notes;
  bool Protected = false;       // never pruned, and not counted against a retention
  json Guest = json::object();  // the backed-up guest, for restores
};

struct poolRecord {
  std::string ID;
  std::string Comment;
};

struct taskRecord {
  std::string UPID;
  std::string Node;
  std::string Type;
  std::string ID;
  std::string User = "root@pam";
  int64_t PID = 0;
  int64_t PStart = 0;
  int64_t StartTime = 0;
  double Start = 0;         // exact start, for the simulated progress
  double Duration = 0;      // seconds of wall clock
  int64_t ReadsNeeded = 0;  // > 0: stops on that status read instead
  int64_t Reads = 0;
  int64_t LogLength = 1;  // lines of the finished log, the TASK line included
  std::string Failure;    // empty: the task ends "OK" (or "WARNINGS: N")
  int64_t Warnings = 0;   // WARN: lines in the log
  int64_t LogChunk = 0;   // > 0: a running task's log grows by this many bytes at a time
  json Effect = json::object();
  bool Finished = false;
  double End = 0;
  bool Applied = false;
  double ApplyAt = 0;         // > 0: the effect waits until then (HA requests)
  bool Closed = true;         // the log got its closing TASK line
  int64_t ForegroundPID = 0;  // client waiting for it in foreground mode
  int64_t ClientLines = 0;    // output lines that client has been given
  bool ClientGone = false;    // the client died without a word (SIGKILL)
  int64_t CutLines = 0;       // then: the body lines that reached the log
  double DieAt = 0;           // and when the task meets its broken pipe
};

// A per-task-type setting with a fallback for the types not named.
template <class T>
struct perTypeSetting {
  std::map<std::string, T> ByType;
  bool has(const std::string& type) const { return ByType.count(type) || ByType.count("all"); }
  T get(const std::string& type, T fallback) const {
    auto it = ByType.find(type);
    if (it != ByType.end()) return it->second;
    it = ByType.find("all");
    return it != ByType.end() ? it->second : fallback;
  }
};

struct controls {
  perTypeSetting<double> Duration;
  perTypeSetting<int64_t> Reads;
  perTypeSetting<int64_t> LogLength;
  perTypeSetting<std::string> Failure;
  perTypeSetting<int64_t> Warnings;
  perTypeSetting<int64_t> LogChunk;
  bool Shuffle = true;
  bool Foreground = true;
  double OfflineDelay = 3;  // seconds until a connection to an offline node fails
  // Each node's ssh host key only in its own file of the cluster file system,
  // as on clusters made or joined on 8.2 or later and every 9.x cluster; off:
  // the older merged known-hosts file that every node trusts.
  bool NodeHostKeys = true;
  uint64_t Seed = 1;
  double PerfSeconds = 2.5;
  // Off: the cluster has lost quorum whatever the node states say (corosync
  // sees too few votes), as after a network split.
  bool Quorum = true;
};

struct faultRule {
  std::vector<std::string> Pattern;  // globs matched against argv from its start
  std::string Action;                // fail reply empty nonjson wrongkind delay hang warn
  int64_t Status = 0;
  std::string Text;
  std::string Key = "name";
  double Seconds = 0;
  int64_t Remaining = -1;  // -1: permanent
  int64_t Hits = 0;
};

struct clusterState {
  std::string Name = "demo";
  std::string LocalNode = "pve1";
  std::vector<nodeRecord> Nodes;
  std::vector<guestRecord> Guests;
  std::vector<storageRecord> Storages;
  std::vector<volumeRecord> Volumes;
  std::vector<poolRecord> Pools;
  // The backup jobs of the cluster's job configuration, each an object with
  // the platform's keys (id, enabled, schedule, storage, vmid, all, ...).
  json BackupJobs = json::array();
  std::vector<taskRecord> Tasks;
  controls Controls;
  std::vector<faultRule> Faults;
  int64_t NextPID = 4000;
};

json clusterToJson(const clusterState& cluster);
result<clusterState> clusterFromJson(const json& document);

// Lookups; null when absent.
nodeRecord* findNode(clusterState& cluster, const std::string& name);
guestRecord* findGuest(clusterState& cluster, int64_t vmid);
storageRecord* findStorage(clusterState& cluster, const std::string& id);
taskRecord* findTask(clusterState& cluster, const std::string& upid);

// More than half the nodes online, and quorum not taken away by the control.
bool quorate(const clusterState& cluster);

bool storageOnNode(const storageRecord& storage, const std::string& node);
bool hasContent(const storageRecord& storage, const std::string& content);
// The number of backups per guest that the storage's retention keeps (the
// total of its keep- options); 0 when it has none or keeps all.
int64_t retentionTotal(const storageRecord& storage);
// The volumes that storage `storage` holds as seen from `node`.
std::vector<const volumeRecord*> volumesOn(const clusterState& cluster,
                                           const storageRecord& storage, const std::string& node);

}  // namespace sim

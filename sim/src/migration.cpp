/*
 * Works out from a guest's generated configuration what ties it to its node and which other nodes
 * could take it. localDisks is the base: unavailableStorages checks its result against one node,
 * and migratePreconditions does so for each other node and assembles the platform's answer.
 * Nothing is changed or cached, so each call reflects the records as they are.
 */
#include "migration.h"

#include <algorithm>
#include <regex>

#include "guestconfig.h"

namespace sim {
namespace {

bool isDiskKey(const std::string& key) {
  // regex_match needs the whole key to fit, so scsi0 counts as a disk and scsihw does not.
  static const std::regex disk("(ide|sata|scsi|virtio|unused)[0-9]+|efidisk0|tpmstate0");
  return std::regex_match(key, disk);
}

// "32G" and the like, as the configuration writes sizes.
int64_t sizeBytes(const std::string& text) {
  if (text.empty()) return 0;
  int64_t n = 0;
  size_t i = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    n = n * 10 + (text[i] - '0');
  // What follows the digits is the unit, in powers of 1024: 32G becomes 34359738368. A bare number
  // is taken as bytes.
  const std::string unit = text.substr(i);
  if (unit == "K") return n << 10;
  if (unit == "M") return n << 20;
  if (unit == "G") return n << 30;
  if (unit == "T") return n << 40;
  return n;
}

// The pointer refers into the cluster's own list and is null for an unknown id.
const storageRecord* storageOf(const clusterState& cluster, const std::string& id) {
  for (const storageRecord& s : cluster.Storages)
    if (s.ID == id) return &s;
  return nullptr;
}

}  // namespace

// Lists the volumes not on shared storage, in key order. For example, scsi0 with
// "local-lvm:vm-100-disk-0,size=32G" gives that volume id, storage local-lvm, drive scsi0 and
// 34359738368 bytes.
std::vector<localDisk> localDisks(const clusterState& cluster, const guestRecord& g) {
  std::vector<localDisk> out;
  const json config = guestConfig(g);
  for (auto it = config.begin(); it != config.end(); ++it) {
    if (!isDiskKey(it.key()) || !it.value().is_string()) continue;
    const std::string value = it.value().get<std::string>();
    localDisk d;
    d.VolID = value.substr(0, value.find(','));
    d.CDROM = value.find("media=cdrom") != std::string::npos;
    // An empty CD drive has no volume to move.
    if (d.VolID == "none" || d.VolID.empty()) continue;
    // An absolute path may contain a colon without naming a storage, so its Storage stays empty.
    if (size_t colon = d.VolID.find(':'); colon != std::string::npos && d.VolID[0] != '/') {
      d.Storage = d.VolID.substr(0, colon);
      const storageRecord* s = storageOf(cluster, d.Storage);
      // A storage the cluster does not know counts as local.
      if (s && s->Shared) continue;
    }
    d.Unused = it.key().rfind("unused", 0) == 0;
    if (!d.Unused) d.DriveName = it.key();
    // The 6 skips ",size=". Without a later comma the length becomes huge and substr stops at the
    // end of the value.
    if (size_t at = value.find(",size="); at != std::string::npos)
      d.Size = sizeBytes(value.substr(at + 6, value.find(',', at + 6) - at - 6));
    out.push_back(d);
  }
  return out;
}

// Returns the configuration keys, such as hostpci0, of devices bound to the node.
std::vector<std::string> localResources(const guestRecord& g) {
  static const std::regex device("(usb|hostpci|serial|parallel)[0-9]+");
  std::vector<std::string> out;
  const json config = guestConfig(g);
  for (auto it = config.begin(); it != config.end(); ++it) {
    if (!std::regex_match(it.key(), device) || !it.value().is_string()) continue;
    const std::string value = it.value().get<std::string>();
    // A socket is made anew on the target; a SPICE USB port is the viewer's.
    if (it.key().rfind("serial", 0) == 0 && value == "socket") continue;
    if (it.key().rfind("usb", 0) == 0 && value.rfind("spice", 0) == 0) continue;
    out.push_back(it.key());
  }
  return out;
}

// A storage is missing when it is unknown, disabled or not offered on the node. Only local disks
// are looked at, so shared storages never appear.
std::vector<std::string> unavailableStorages(const clusterState& cluster, const guestRecord& g,
                                             const std::string& node) {
  std::vector<std::string> out;
  for (const localDisk& d : localDisks(cluster, g)) {
    // CD images and plain paths do not rule out a node here.
    if (d.Storage.empty() || d.CDROM) continue;
    const storageRecord* s = storageOf(cluster, d.Storage);
    if (s && s->Enabled && storageOnNode(*s, node)) continue;
    // Two disks on one storage report it once.
    if (std::find(out.begin(), out.end(), d.Storage) == out.end()) out.push_back(d.Storage);
  }
  return out;
}

json migratePreconditions(const clusterState& cluster, const guestRecord& g) {
  // A paused guest still has its process and memory, so it counts as running.
  const bool running = g.Status == "running" || g.Status == "paused";
  json disks = json::array();
  for (const localDisk& d : localDisks(cluster, g)) {
    json j = {{"volid", d.VolID}, {"size", d.Size}, {"referenced_in_config", 1}};
    // These optional keys are present only when they apply.
    if (!d.DriveName.empty()) j["drivename"] = d.DriveName;
    if (d.CDROM) j["cdrom"] = 1;
    if (d.Unused) j["is_unused"] = 1;
    disks.push_back(j);
  }
  json allowed = json::array();
  json notAllowed = json::object();
  for (const nodeRecord& n : cluster.Nodes) {
    // The guest's own node appears in neither list.
    if (n.Name == g.Node) continue;
    std::vector<std::string> missing = unavailableStorages(cluster, g, n.Name);
    if (missing.empty())
      allowed.push_back(n.Name);
    else
      notAllowed[n.Name] = {{"unavailable_storages", missing}};
  }
  return {{"running", running ? 1 : 0},
          {"allowed_nodes", allowed},
          {"not_allowed_nodes", notAllowed},
          {"local_disks", disks},
          {"local_resources", localResources(g)},
          {"mapped-resources", json::array()},
          {"mapped-resource-info", json::object()}};
}

}  // namespace sim

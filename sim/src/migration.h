// What the platform finds out about a VM's migration before it starts one:
// the VM's disks on storage that is not shared, the host devices it uses,
// and the nodes whose storages can take its disks. The preconditions read
// (GET /nodes/N/qemu/ID/migrate) and the migrate request share these rules.
#pragma once

#include <string>
#include <vector>

#include "model.h"

namespace sim {

struct localDisk {
  std::string VolID;
  std::string Storage;    // empty for a path outside any storage
  std::string DriveName;  // the configuration key; empty for none
  int64_t Size = 0;       // bytes
  bool CDROM = false;
  bool Unused = false;
};

// The VM's volumes that only its node holds, in configuration order.
std::vector<localDisk> localDisks(const clusterState& cluster, const guestRecord& g);

// The configuration keys of host devices that cannot follow the VM (PCI and
// USB passthrough, serial and parallel ports of the host).
std::vector<std::string> localResources(const guestRecord& g);

// The storages of the VM's local disks that `node` does not have.
std::vector<std::string> unavailableStorages(const clusterState& cluster, const guestRecord& g,
                                             const std::string& node);

// The answer of the preconditions read, as qemu-server gives it.
json migratePreconditions(const clusterState& cluster, const guestRecord& g);

}  // namespace sim

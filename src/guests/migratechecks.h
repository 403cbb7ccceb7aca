// What the platform says about a VM's migration before one is started (its
// preconditions read): which disks only its node holds, which host devices
// tie it to its node, and which nodes can take it. The migration flow reads
// this to set the option for local disks, to refuse what cannot work before
// asking, and to offer only the targets the platform allows.
#pragma once

#include <string>
#include <vector>

#include "api/json.h"

namespace tarnfold {

struct refusedTarget {
  std::string Node;
  std::string Reason;  // "storage local-zfs is not available there", ...
};

struct migrationChecks {
  std::vector<std::string> LocalDisks;      // volume IDs to copy, CD/DVD drives left out
  std::vector<std::string> LocalResources;  // configuration keys (hostpci0, usb1, ...)
  // The allowed targets, when the answer gives them (older platforms gave
  // them for a stopped VM only).
  bool TargetsGiven = false;
  std::vector<std::string> AllowedTargets;
  std::vector<refusedTarget> RefusedTargets;  // sorted by node

  bool allows(const std::string& node) const;
  // The reason `node` is refused; a general one for a node the answer
  // leaves out of both lists.
  std::string reasonFor(const std::string& node) const;
};

// Reads the answer of GET /nodes/N/qemu/ID/migrate. Members of another kind
// than expected count as absent: this read only adds checks, so what it
// cannot read leaves the migration to the platform's own checks.
migrationChecks readMigrationChecks(const jsonMap& answer);

}  // namespace tarnfold

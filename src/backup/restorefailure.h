// What a failed forced restore has left of the guest it was to replace. The
// platform removes that guest before it reads the archive: a container is
// then gone, and a VM is an empty configuration locked "restore" whose old
// disks were freed. Only a restore refused before it began leaves it as it
// was.
#pragma once

#include <string>

#include "inventory/guest.h"

namespace tarnfold {

// A restore task's exit status that counts as success: OK, or OK with
// warnings.
bool restoreSucceeded(const std::string& exitStatus);

enum class originalLeft { unchanged, nothing, emptyStub, unknown };

// The text that tells the operator, for `original` (the guest as it was
// before the restore); empty for unchanged. `reason` is why the cluster
// could not be asked, for unknown.
std::string originalLeftText(const guest& original, originalLeft left, const std::string& reason);

// After a forced restore over `original` ended with a failure: reads what is
// left, logs it and says it in a message box when the original is gone.
void reportFailedForcedRestore(const guest& original);

}  // namespace tarnfold

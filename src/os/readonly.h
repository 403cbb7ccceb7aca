// Read-only mode: a console that can show everything and change nothing, for
// an admin who must look at a production cluster without any risk of
// touching it. It is chosen once at start-up and never changes in a run.
// The menus leave out every entry that would change the cluster; the few
// places that send changes (the API client's requests, task requests, host
// commands such as `pct unlock`) refuse them here as well, so that a path a
// menu forgot still changes nothing.
#pragma once

#include <string>

#include "base/result.h"

namespace tarnfold {

inline constexpr const char* readOnlyVariable = "TARNFOLD_READ_ONLY";

bool readOnlyMode();
void setReadOnlyMode(bool on);

// Whether the environment's value of TARNFOLD_READ_ONLY asks for read-only
// mode: unset, empty and "0" do not; "1" does, and so does any other value,
// because a site that set the variable meant something by it and the safe
// reading of a value nobody documented is the one that changes nothing.
bool readOnlyRequestedBy(const char* value);

// In read-only mode: logs "refused (read-only): WHAT" and gives the failure
// a caller shows; otherwise nothing. `what` is the change as the log writes
// it ("pvesh create /nodes/pve1/qemu/100/status/start ...").
failure refuseWhenReadOnly(const std::string& what);

}  // namespace tarnfold

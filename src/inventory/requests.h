// The task requests that act on one guest, built in one place, so that a
// flow on one guest and a bulk run over a pool send exactly the same request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inventory/guest.h"

namespace tarnfold {

// A request not yet sent: the pvesh verb, the API path and its parameters.
struct plannedRequest {
  std::string Method;
  std::string Path;
  std::vector<std::string> Params;
};

// The power request `action` ("start", "shutdown", "reboot", "stop") for `g`.
// A shutdown gives the guest 60 seconds to stop on its own, the wait its
// confirmation and its menu entry promise.
plannedRequest powerRequest(const guest& g, std::string_view action);

// A snapshot of `g` named `name` (already checked against its pattern).
plannedRequest snapshotRequest(const guest& g, const std::string& name);

}  // namespace tarnfold

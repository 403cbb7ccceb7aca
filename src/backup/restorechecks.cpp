#include "backup/restorechecks.h"

#include <string>

#include "api/json.h"
#include "api/pvesh.h"
#include "inventory/requests.h"
#include "taskviews/taskrunners.h"
#include "ui/dialogs.h"

namespace tarnfold {

namespace {

// The lock of the guest's configuration; empty when it has none or the
// configuration cannot be read (the platform then judges the request).
std::string lockOf(const guest& g) {
  jsonMap config;
  if (pveshGet(config, g.path("/config"))) return {};
  auto it = config.find("lock");
  if (it == config.end() || it->second.Kind != jsonValue::kind::text) return {};
  return it->second.Text;
}

// Whether the guest runs now; the inventory's word when its status cannot
// be read.
bool isRunning(const guest& g) {
  const result<std::string> now = currentStatus(g);
  const std::string& status = now ? *now : g.Status;
  return status == "running" || status == "paused";
}

}  // namespace

bool readyToBeRestoredOver(const guest& g) {
  // A node the cluster has not heard from gives the guest no state: the
  // restore would be sent to a node that cannot carry it out.
  if (g.Status == "unknown") {
    message("Node offline", g.shortText() + " is on node " + g.Node +
                                ", which is offline. It cannot be restored over until the node "
                                "is back.");
    return false;
  }
  // The platform refuses to restore over a locked guest; a lock may belong
  // to a task that still runs on it.
  if (const std::string lock = lockOf(g); !lock.empty()) {
    message("Guest locked", g.shortText() + " is locked (" + lock +
                                "). It cannot be restored over while the lock is held; wait for "
                                "its task to end, or unlock it in the guest menu.");
    return false;
  }
  if (!isRunning(g)) return true;
  // The platform refuses a restore over a running guest, a VM's only from
  // inside the task: the guest must be stopped first.
  const std::string question =
      g.shortText() +
      " is running. It must be stopped before it can be restored over.\n\n"
      "Stop it now? This immediately powers off the guest without shutting "
      "down the OS. Unsaved data may be lost.";
  if (!confirmAction(question, true)) return false;
  const plannedRequest request = powerRequest(g, "stop");
  const std::string title =
      "Stop " + std::string(kindOf(g.Type).Label) + " " + std::to_string(g.ID);
  return runAndWait(title, request.Method, request.Path, request.Params).ranTaskToSuccess();
}

}  // namespace tarnfold

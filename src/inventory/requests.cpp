/*
 * Builds each request as plain data and sends nothing; `action` goes into the path as given, and
 * only "shutdown" adds a parameter.
 */
#include "inventory/requests.h"

namespace tarnfold {

plannedRequest powerRequest(const guest& g, std::string_view action) {
  plannedRequest request{"create", g.path("/status/" + std::string(action)), {}};
  if (action == "shutdown") request.Params = {"--timeout", "60"};
  return request;
}

plannedRequest snapshotRequest(const guest& g, const std::string& name) {
  return {"create", g.path("/snapshot"), {"--snapname", name}};
}

}  // namespace tarnfold

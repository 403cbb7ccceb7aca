// The read-only report menus: cluster and node, storage of this node, system
// of this node, and the cluster's resources as formatted JSON.
#pragma once

namespace tarnfold {

void clusterMenu();
void storageMenu();
void systemMenu();
void resourcesMenu();

}  // namespace tarnfold

// Resource pools: list every pool with its member guests, and start, shut
// down or snapshot the eligible members of one pool in a single run.
#pragma once

namespace tarnfold {

void poolsMenu();

}  // namespace tarnfold

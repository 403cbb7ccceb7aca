// Whether the cluster has quorum, as the console last read it. Without
// quorum the cluster's file system is read-only and the platform refuses to
// start, migrate, create or reconfigure guests; the console reads the state
// when its main menu is first shown and again after an action was refused,
// never on every menu.
#pragma once

#include <string>

namespace tarnfold {

// Reads /cluster/status now. A read that fails, or an answer without a
// cluster entry (a node outside any cluster), counts as quorate: only the
// platform's own "no" is taken for one.
void readQuorum();

// The cluster entry said quorate 0 at the last read.
bool quorumLost();

// An action was refused for want of quorum (by the console or by the
// platform) since the last read.
void noteQuorumRefusal();
bool quorumRefusalNoted();

// Notes a refusal when a request's failure text is the platform's.
void noteIfQuorumRefusal(const std::string& failureText);

}  // namespace tarnfold

// The process-wide values that start-up sets once and everything else only
// reads: the run's temporary directory and the local node's short name.
#pragma once

#include <string>

namespace tarnfold {

extern std::string temporaryDirectory;  // absolute path of this run's private directory
extern std::string nodeName;            // short host name of the local node

}  // namespace tarnfold

/*
 * Holds the run's two shared strings, both empty until start-up assigns them.
 */
#include "os/session.h"

namespace tarnfold {

std::string temporaryDirectory;
std::string nodeName;

}  // namespace tarnfold

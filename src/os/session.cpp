/*
 * Gives the header's extern strings their one definition.
 */
#include "os/session.h"

namespace tarnfold {

// While this is empty, termination's finish() skips remove_all.
std::string tmpDir;
std::string nodeName;

}  // namespace tarnfold

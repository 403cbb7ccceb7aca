/*
 * Turns a failed command lookup into a message box, so a caller need only stop on false.
 */
#include "ui/require.h"

#include "os/runner.h"
#include "ui/dialogs.h"

namespace tarnfold {

bool requireCommand(const std::string& name) {
  if (commandInstalled(name)) return true;
  message("Command unavailable",
          "The command '" + name + "' is not installed or not available on this node.");
  return false;
}

}  // namespace tarnfold

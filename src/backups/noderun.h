// Runs the vzdump requests of a backup job, one per node, side by side, and
// prints a line per node and a summary on the terminal, as a bulk run does.
#pragma once

#include <string>
#include <vector>

#include "backups/jobs.h"

namespace tarnfold {

// Sends every request first, side by side with at most maxRunningRequests
// (taskviews/requestrun.h) running at once, then waits for each node's task
// in turn, each wait bounded by the task wait; a task still running then is
// left running and counts as not succeeded, as does one whose outcome or
// status is not known. Ends with "Press Enter".
void runNodeBackups(const std::string& title, std::vector<nodeBackup> runs);

}  // namespace tarnfold

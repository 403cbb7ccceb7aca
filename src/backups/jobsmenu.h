// The backup jobs table and, for a picked job, running it now.
#pragma once

namespace tarnfold {

void backupJobsMenu();

}  // namespace tarnfold

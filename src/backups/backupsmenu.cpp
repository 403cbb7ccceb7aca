#include "backups/backupsmenu.h"

#include <vector>

#include "backups/coverage.h"
#include "backups/jobsmenu.h"
#include "backups/lastbackup.h"
#include "backups/protect.h"
#include "os/readonly.h"
#include "ui/menutable.h"
#include "ui/require.h"

namespace tarnfold {

void backupsMenu(const std::function<void(int64_t)>& backUpGuest) {
  if (!requireCommand("pvesh")) return;
  // Read-only, the jobs are still listed (and run by none) and protection
  // and notes, which change the backup, are left out.
  const std::vector<menuRow> rows = withoutChanges(
      {
          {"jobs", readOnlyMode() ? "Backup jobs" : "Backup jobs (run one now)", backupJobsMenu},
          {"coverage", "Guests not backed up by any job", [&] { coverageMenu(backUpGuest); }},
          {"last", "Each guest's last backup", lastBackupView},
          {"protect", "Protect or unprotect a backup, edit its notes", protectMenu},
      },
      {"protect"});
  runMenu("Backups", "Backup jobs, coverage and protected backups:", rows);
}

}  // namespace tarnfold

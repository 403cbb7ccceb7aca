#include "backups/jobsmenu.h"

#include <algorithm>
#include <string>
#include <vector>

#include "api/pvesh.h"
#include "backups/jobs.h"
#include "backups/noderun.h"
#include "inventory/listings.h"
#include "os/readonly.h"
#include "text/commandtext.h"
#include "text/termsafe.h"
#include "text/textfmt.h"
#include "ui/dialogs.h"

namespace tarnfold {

namespace {

// The confirmation lists this many guests, then how many more there are.
constexpr int confirmListLimit = 12;

// Job IDs are the platform's identifiers: letters, digits, '-' and '_'. One
// of any other shape is not offered, since it becomes a menu tag.
bool plainID(const std::string& id) {
  return !id.empty() && id.size() <= 64 && id[0] != '-' &&
         std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

void runJobNow(const backupJob& job) {
  result<std::vector<guest>> inventory = listGuests("");
  if (!inventory) {
    message("Error", "Could not list guests:\n" + inventory.error().Text);
    return;
  }
  const std::vector<guest> targets = jobGuests(job, *inventory);
  if (targets.empty()) {
    message("Nothing to do", "Backup job " + job.ID + " takes in no guest of the cluster.");
    return;
  }
  const std::vector<nodeBackup> runs = planJobRun(job, targets);
  std::vector<std::string> nodes;
  for (const nodeBackup& r : runs) nodes.push_back(r.Node);
  const std::string storage = job.Storage.empty() ? "local (the platform's default)" : job.Storage;
  const std::string question = sprintfText(
      "Run backup job %s now?\n\nGuests (%d): %s\n%s\n\nStorage: %s\nOlder backups: %s\n"
      "Nodes: %s (one backup request each)",
      job.ID, static_cast<int>(targets.size()), terminalSafe(jobGuestsText(job)),
      describeGuests(targets, confirmListLimit), terminalSafe(storage),
      jobRemoves(job) ? "pruned per the storage's retention" : "kept", joinLines(nodes, ", "));
  // The first node's request stands for the others, which differ in the
  // node and its guests.
  const std::string runsLine =
      runs.empty() ? std::string()
                   : runsNote(requestText("create", "/nodes/" + runs.front().Node + "/vzdump",
                                          runs.front().Params),
                              runs.size() - 1);
  if (!confirmAction(question + runsLine, false)) return;
  runNodeBackups("Backup job " + job.ID, runs);
}

}  // namespace

void backupJobsMenu() {
  std::vector<backupJob> jobs;
  if (failure error = pveshGet(jobs, "/cluster/backup")) {
    message("Error", "Could not read the backup jobs:\n" + error->Text);
    return;
  }
  jobs.erase(
      std::remove_if(jobs.begin(), jobs.end(), [](const backupJob& j) { return !plainID(j.ID); }),
      jobs.end());
  if (jobs.empty()) {
    message("Backup jobs", "The cluster has no backup jobs.");
    return;
  }
  std::sort(jobs.begin(), jobs.end(),
            [](const backupJob& a, const backupJob& b) { return a.ID < b.ID; });
  // A console that makes no changes shows the jobs and what each takes in,
  // and runs none.
  const bool runnable = !readOnlyMode();
  for (;;) {
    const std::string id =
        menu("Backup jobs",
             std::string(runnable ? "Pick a job to run it now." : "Pick a job to see its guests.") +
                 "\n\n" + jobTableHeader(),
             jobTableItems(jobs));
    if (id.empty()) return;
    auto it =
        std::find_if(jobs.begin(), jobs.end(), [&](const backupJob& j) { return j.ID == id; });
    if (it == jobs.end()) continue;
    if (!runnable) {
      message("Backup job " + id, "Backup job " + id + ":\n\n" + terminalSafe(jobGuestsText(*it)));
      continue;
    }
    const std::string choice =
        menu("Backup job " + id, "Backup job " + id + ":\n\n" + terminalSafe(jobGuestsText(*it)),
             {"run", "Run this job now"});
    if (choice == "run") runJobNow(*it);
  }
}

}  // namespace tarnfold

// The cluster's backup jobs as /cluster/backup lists them: the record, how a
// job chooses its guests, the table of jobs, and the per-node requests that
// run a job now.
#pragma once

#include <array>
#include <ctime>
#include <string>
#include <vector>

#include "api/json.h"
#include "inventory/guest.h"

namespace tarnfold {

// One job. Flags keep the JSON number's text: empty means the key is absent
// and the platform's default holds (enabled 1, remove 1).
struct backupJob {
  std::string ID;
  std::string Enabled;
  std::string Schedule;
  double NextRun = 0;  // seconds since the epoch; 0 when not given
  std::string Storage;
  std::string Mode;
  std::string Compress;
  std::string Remove;
  std::string Node;     // the job runs on this node only
  std::string VMIDs;    // comma-separated IDs
  std::string Pool;
  std::string All;
  std::string Exclude;  // with All
};

template <>
inline constexpr auto jsonKeys<backupJob> = std::array{
    textKey("id", &backupJob::ID),           numberTextKey("enabled", &backupJob::Enabled),
    textKey("schedule", &backupJob::Schedule), numberKey("next-run", &backupJob::NextRun),
    textKey("storage", &backupJob::Storage), textKey("mode", &backupJob::Mode),
    textKey("compress", &backupJob::Compress), numberTextKey("remove", &backupJob::Remove),
    textKey("node", &backupJob::Node),       textKey("vmid", &backupJob::VMIDs),
    textKey("pool", &backupJob::Pool),       numberTextKey("all", &backupJob::All),
    textKey("exclude", &backupJob::Exclude)};

bool jobEnabled(const backupJob& job);
bool jobRemoves(const backupJob& job);

// "pool prod", "100, 103, 200", "all except 9000, 9001" or "all"; with " (on
// NODE)" when the job is limited to a node. A job that names several ways
// is taken as the platform takes it: pool, then list, then all.
std::string jobGuestsText(const backupJob& job);

// The menu items of the jobs table (tag: the job's ID, label: its columns,
// escaped; the next run in local time) and the header line above them.
std::string jobTableHeader();
std::vector<std::string> jobTableItems(const std::vector<backupJob>& jobs);

// The guests of `inventory` the job takes in, in the inventory's order.
std::vector<guest> jobGuests(const backupJob& job, const std::vector<guest>& inventory);

// One vzdump request of a job run: the node, its guests of the job, and the
// parameters of create /nodes/NODE/vzdump.
struct nodeBackup {
  std::string Node;
  std::vector<guest> Guests;
  std::vector<std::string> Params;
};

// One request per node with guests of the job, by node name: the guests as
// the job chooses them (the node's IDs of a list, --pool, --all 1 with
// --exclude), then the job's storage, mode and compression where it sets
// them, and --remove as the job says.
std::vector<nodeBackup> planJobRun(const backupJob& job, const std::vector<guest>& targets);

// "2027-01-02 21:00" in local time; "-" for 0.
std::string localTimeText(double epochSeconds);

}  // namespace tarnfold

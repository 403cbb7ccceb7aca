// The pure pieces of the backups menu: which guests a job takes in, the
// per-node requests of a job run, each guest's newest backup and its order,
// and the path a backup's attributes are set at.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backups/coverage.h"
#include "backups/jobs.h"
#include "backups/lastbackup.h"
#include "backups/protect.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The name is derived from the ID, so 100 becomes "g100", and each guest is a VM. Fields not set
// here keep the defaults of the type.
guest make(int64_t id, const std::string& node, const std::string& pool = "") {
  guest g;
  g.ID = id;
  g.Name = "g" + std::to_string(id);
  g.Node = node;
  g.Type = "qemu";
  g.Pool = pool;
  return g;
}

// Spread so that each kind of selection gives a different set of nodes: pool prod has members on a
// and b but not on c, and node c has a single guest, so excluding 300 leaves nothing to back up
// there.
const std::vector<guest> inventory = {make(100, "a", "prod"), make(101, "a"),
                                      make(200, "b", "prod"), make(201, "b"), make(300, "c")};

// All the fields are strings as in the job's configuration; "1" switches All on and an empty
// string means the setting is absent. The defaults let a case name only the settings it is about.
backupJob job(std::string vmids, std::string pool = "", std::string all = "",
              std::string exclude = "", std::string node = "") {
  backupJob j;
  j.ID = "backup-x";
  j.VMIDs = std::move(vmids);
  j.Pool = std::move(pool);
  j.All = std::move(all);
  j.Exclude = std::move(exclude);
  j.Node = std::move(node);
  return j;
}

struct planCase {
  const char* Name;
  backupJob Job;
  std::string Guests;                          // jobGuestsText
  std::vector<std::vector<std::string>> Plan;  // per node: node, then the selection's params
};

class jobPlan : public testing::TestWithParam<planCase> {};

TEST_P(jobPlan, OneRequestPerNodeWithTheJobsSelection) {
  const planCase& c = GetParam();
  EXPECT_EQ(jobGuestsText(c.Job), c.Guests);
  // Two steps: the job's selection is first resolved against the inventory, and the guests found
  // then decide which nodes get a request.
  const std::vector<nodeBackup> plan = planJobRun(c.Job, jobGuests(c.Job, inventory));
  std::vector<std::vector<std::string>> got;
  for (const nodeBackup& run : plan) {
    std::vector<std::string> row = {run.Node};
    // Only the selection: everything before --remove, which ends every request.
    ASSERT_GE(run.Params.size(), 2u);
    // The guard above comes first because size() is unsigned: with fewer than two parameters the
    // subtraction would wrap to a huge index.
    EXPECT_EQ(run.Params[run.Params.size() - 2], "--remove");
    // Drops the last two parameters, --remove and its value. {"--vmid", "100", "--remove", "1"} on
    // node a leaves the row {"a", "--vmid", "100"}.
    row.insert(row.end(), run.Params.begin(), run.Params.end() - 2);
    got.push_back(row);
  }
  EXPECT_EQ(got, c.Plan);
}

// In the first case the stray space is dropped, and 999 stays in the text but causes no request,
// since no guest has that ID. With AllExcept node c is skipped because its only guest is excluded.
// With the exclusion alone only 101 remains, so only node a is asked. A list ignores an exclusion
// set beside it: 101 is sent without --exclude.
INSTANTIATE_TEST_SUITE_P(
    jobs, jobPlan,
    testing::Values(
        planCase{"ListSplitByNode",
                 job("100,200 ,999"),
                 "100, 200, 999",
                 {{"a", "--vmid", "100"}, {"b", "--vmid", "200"}}},
        planCase{"Pool",
                 job("", "prod"),
                 "pool prod",
                 {{"a", "--pool", "prod"}, {"b", "--pool", "prod"}}},
        planCase{"AllExcept",
                 job("", "", "1", "101,201,300"),
                 "all except 101, 201, 300",
                 {{"a", "--all", "1", "--exclude", "101,201,300"},
                  {"b", "--all", "1", "--exclude", "101,201,300"}}},
        planCase{"All",
                 job("", "", "1"),
                 "all",
                 {{"a", "--all", "1"}, {"b", "--all", "1"}, {"c", "--all", "1"}}},
        planCase{"LimitedToANode", job("", "", "1", "", "b"), "all (on b)", {{"b", "--all", "1"}}},
        planCase{"NoGuestOfTheCluster", job("999"), "999", {}},
        // As the platform takes a job: pool before list before all.
        planCase{"PoolBeforeList",
                 job("100", "prod", "1"),
                 "pool prod",
                 {{"a", "--pool", "prod"}, {"b", "--pool", "prod"}}},
        planCase{"ListBeforeAll", job("101", "", "1", "100"), "101", {{"a", "--vmid", "101"}}},
        planCase{"ExcludeAloneMeansAllBut",
                 job("", "", "", "100,200,201,300"),
                 "all except 100, 200, 201, 300",
                 {{"a", "--all", "1", "--exclude", "100,200,201,300"}}},
        planCase{"NoSelection", job(""), "none", {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(jobRun, SendsTheJobsOwnParametersAndRemoveAsTheJobSays) {
  // A job that does not say whether to prune is sent with --remove 1, and only an explicit "0"
  // turns it off. Leaving the parameter empty would not show which of the two applies.
  struct {
    std::string Remove;
    std::string Sent;
  } cases[] = {{"", "1"}, {"1", "1"}, {"0", "0"}};
  for (const auto& c : cases) {
    backupJob j = job("100");
    j.Storage = "pbs";
    j.Mode = "stop";
    j.Remove = c.Remove;
    const std::vector<nodeBackup> plan = planJobRun(j, jobGuests(j, inventory));
    // Guest 100 lives on one node, so there must be one request; the check also protects plan[0]
    // below.
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_THAT(plan[0].Params, ElementsAre("--vmid", "100", "--storage", "pbs", "--mode", "stop",
                                            "--remove", c.Sent))
        << "remove '" << c.Remove << "'";
  }
}

// The guest is given as text here, while a guest's own ID is a number, so the two have to be
// brought together when backups are assigned to guests.
backupVolume volume(const std::string& volid, const std::string& vmid, double ctime,
                    const std::string& storage) {
  backupVolume v;
  v.VolID = volid;
  v.VMID = vmid;
  v.CTime = ctime;
  v.Storage = storage;
  return v;
}

TEST(lastBackups, NewestPerGuestWithoutBackupsFirstThenOldestFirst) {
  // Guest 100 has backups on two storages, and the one at 70 beats the one at 50. Guests 201 and
  // 200 tie at 10 and come out by ID, although 201 is listed first. The volume of 999 belongs to
  // no guest in the inventory and gives no row. 101 and 300 have no backup and lead the list.
  const std::vector<backupVolume> volumes = {
      volume("s:1", "100", 50, "local"), volume("p:1", "100", 70, "pbs"),
      volume("s:2", "201", 10, "local"), volume("s:3", "200", 10, "local"),
      volume("s:4", "999", 5, "local")};
  std::vector<std::string> order;
  // The newest backup is read only when one was found; a row without one is marked "none".
  for (const lastBackupRow& r : lastBackups(inventory, volumes))
    order.push_back(std::to_string(r.Guest.ID) + (r.Found ? " " + r.Newest.VolID : " none"));
  EXPECT_THAT(order, ElementsAre("101 none", "300 none", "200 s:3", "201 s:2", "100 p:1"));
}

TEST(volumePath, OnlyAVolumeOfThatStorageThatIsSafeInAPath) {
  const backupStore store{"pve1", "local", false};
  // An empty path means the volume is refused. The storage must match up to the colon, so
  // "local-lvm:" does not pass as "local", and something must follow the colon. Parent directory
  // steps, spaces and line breaks are refused because the ID goes into the API path unchanged,
  // where they could name something else.
  struct {
    std::string VolID;
    std::string Path;
  } cases[] = {
      {"local:backup/vzdump-qemu-100-2024_05_01-10_00_00.vma.zst",
       "/nodes/pve1/storage/local/content/local:backup/"
       "vzdump-qemu-100-2024_05_01-10_00_00.vma.zst"},
      {"pbs:backup/vm/100/2024-05-01T10:00:00Z", ""},
      {"local:", ""},
      {"local:backup/../../etc", ""},
      {"local:backup/a b", ""},
      {"local:backup/a\nb", ""},
      {"local-lvm:backup/x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(volumePath(store, c.VolID), c.Path) << c.VolID;
}

TEST(backupLabel, MarksProtectionAndEscapesClusterText) {
  backupVolume v = volume("local:backup/x.vma", "100", 0, "local");
  v.Protected = "1";
  // A line break in the notes becomes a space so that the label stays on one line, and the escape
  // character becomes the visible text \x1b, so the terminal does not clear its screen.
  v.Notes = "two\nlines\x1b[2J";
  EXPECT_EQ(backupLabel(v), "local:backup/x.vma  -  [protected]  two lines\\x1b[2J");
}

TEST(uncoveredItems, ByNumberOnlyGuestIDsNamesEscaped) {
  // Kept are whole numbers from 100 up, so "1.5" and "99" are dropped. The order is numeric: as
  // text, "1000" would come before "105". A guest without a name keeps its type mark with nothing
  // after it.
  const std::vector<uncoveredGuest> list = {{"1000", "scratch", "qemu"},
                                            {"105", "pro\x1bxy", "lxc"},
                                            {"1.5", "odd", "qemu"},
                                            {"99", "too-small", "qemu"},
                                            {"200", "", "qemu"}};
  EXPECT_THAT(uncoveredItems(list),
              ElementsAre("105", "[CT] pro\\x1bxy", "200", "[VM] ", "1000", "[VM] scratch"));
}

TEST(jobTable, EscapesClusterTextInLabels) {
  backupJob j = job("", "pr\x1bod");
  j.Schedule = "daily";
  const std::vector<std::string> items = jobTableItems({j});
  // One job gives a pair, its tag and its label. The check also makes sure that items[1] exists
  // before it is read.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].find('\x1b'), std::string::npos) << items[1];
  // Without guests there is no node to ask, so a run is planned as an empty list and not as a
  // request with nothing selected.
  EXPECT_THAT(planJobRun(job("999"), {}), IsEmpty());
}

}  // namespace
}  // namespace tarnfold

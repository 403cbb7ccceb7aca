// Backup jobs, the guests no job takes in, a backup's notes and protected
// flag, and vzdump over a job's selection of guests, as a real node answers.
//
// Demo facts used here: the jobs take in 100, 103 and 200 (a list), pool
// prod (100, 101, 102, 201) and everything on pve3 but the templates
// (disabled); pve1 holds 100-105 and 9000, pve2 200-203, 1000 and 9001; 104
// is locked.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace simtest {
namespace {

// Exercises scheduled backup jobs, one-off vzdump runs and the attributes of single backups
// against a simulated cluster. Each test builds its own simCluster, sends it requests, and then
// mostly reads listings back, so that a change is judged by the resulting state as well as by the
// answer. Small helpers reduce those listings to sets, counts or one volume keyed by VMID or
// volume ID, which keeps the checks free of listing order. Tests of vzdump take their baseline
// first, since the demo data already holds backups and tasks.
std::set<int> vmids(const json& list) {
  std::set<int> out;
  for (const json& e : list) out.insert(e["vmid"].get<int>());
  return out;
}

TEST(backupJobs, ListNextRunOnlyForEnabledJobs) {
  simCluster cluster;
  const json jobs = cluster.get("/cluster/backup");
  ASSERT_EQ(jobs.size(), 3u);
  // The comparison works both ways: an enabled job must have next-run and a disabled one must not.
  // The size check before it keeps an empty list from passing.
  for (const json& job : jobs) {
    EXPECT_EQ(job["type"], "vzdump");
    EXPECT_EQ(job.contains("next-run"), job["enabled"] == 1) << job.dump();
  }
  const json one = cluster.get("/cluster/backup/backup-8d21e4b6-0c9f");
  EXPECT_EQ(one["pool"], "prod");
  EXPECT_FALSE(one.contains("next-run"));
  EXPECT_NE(cluster.request("get", "/cluster/backup/backup-none").Status, 0);
}

// The new job is created disabled, yet 104 and 105 leave the not-backed-up list: coverage depends
// on a job's selection, not on whether it is enabled. The expected set is the demo's seven
// uncovered guests less those two.
TEST(backupJobs, CreateAddsAJobThatCoversItsGuests) {
  simCluster cluster;
  callResult r = cluster.request("create", "/cluster/backup",
                                 {"--id", "extra", "--schedule", "02:00", "--vmid", "104,105",
                                  "--storage", "local", "--enabled", "0"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  const json job = cluster.get("/cluster/backup/extra");
  EXPECT_EQ(job["vmid"], "104,105");
  EXPECT_EQ(job["enabled"], 0);
  EXPECT_EQ(vmids(cluster.get("/cluster/backup-info/not-backed-up")),
            (std::set<int>{202, 203, 1000, 9000, 9001}));
  EXPECT_NE(cluster.request("create", "/cluster/backup", {"--id", "extra", "--schedule", "02:00"})
                .Status,
            0);
  // This uses an id that is still free, so the refusal comes from the missing schedule and not
  // from a duplicate as in the call above.
  EXPECT_NE(cluster.request("create", "/cluster/backup", {"--id", "other"}).Status, 0);
  EXPECT_NE(
      cluster.request("create", "/cluster/backup", {"--id", "other", "--schedule", "02:00"}).Status,
      0)
      << "no selection";
}

TEST(backupJobs, NotBackedUpListsTheGuestsNoJobTakesIn) {
  simCluster cluster;
  const json list = cluster.get("/cluster/backup-info/not-backed-up");
  // From pve1's guests the list and the pool take 100 to 103, leaving 104, 105 and 9000; from
  // pve2's they take 200 and 201, leaving 202, 203, 1000 and 9001.
  EXPECT_EQ(vmids(list), (std::set<int>{104, 105, 202, 203, 1000, 9000, 9001}));
  for (const json& e : list) {
    EXPECT_TRUE(e["name"].is_string());
    EXPECT_TRUE(e["type"] == "qemu" || e["type"] == "lxc");
  }
}

// One vzdump call on Node. Selection is passed on unchanged ahead of the storage and mode options,
// and Name also becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct selectionCase {
  const char* Name;
  std::string Node;
  std::vector<std::string> Selection;
  std::set<int> BackedUp;  // guests with a new backup on local afterwards
  std::string ExitStatus;
  friend void PrintTo(const selectionCase& c, std::ostream* os) { *os << c.Name; }
};

class vzdumpSelection : public ::testing::TestWithParam<selectionCase> {};

// How many backups each guest has on `node`'s local storage.
std::map<int, int> backupCounts(const simCluster& cluster, const std::string& node) {
  // A guest without backups gets no entry rather than a zero, so the comparison below has to treat
  // a missing id as 0.
  std::map<int, int> out;
  for (const json& v :
       cluster.get("/nodes/" + node + "/storage/local/content", {"--content", "backup"}))
    ++out[v["vmid"].get<int>()];
  return out;
}

TEST_P(vzdumpSelection, BacksUpTheNodesGuestsOfTheSelectionInOneTask) {
  const selectionCase& c = GetParam();
  simCluster cluster;
  cluster.answerAtOnce();
  const std::map<int, int> before = backupCounts(cluster, c.Node);
  const size_t tasksBefore = cluster.get("/nodes/" + c.Node + "/tasks", {"--source", "all"}).size();
  std::vector<std::string> params = c.Selection;
  params.insert(params.end(), {"--storage", "local", "--mode", "snapshot"});
  const std::string upid = cluster.startTask("create", "/nodes/" + c.Node + "/vzdump", params);
  // The field after the task type holds the guest's ID in a task for one guest, as in
  // qmstart:103:root@pam. Here it is empty, even when the selection comes down to a single guest.
  EXPECT_NE(upid.find(":vzdump::root@pam:"), std::string::npos) << upid;
  EXPECT_EQ(cluster.waitTask(upid)["exitstatus"], c.ExitStatus);
  // One task covers the whole selection: AllExcept backs up four guests and still adds just one
  // entry.
  EXPECT_EQ(cluster.get("/nodes/" + c.Node + "/tasks", {"--source", "all"}).size(),
            tasksBefore + 1);

  std::set<int> made;
  for (const auto& [id, count] : backupCounts(cluster, c.Node)) {
    auto it = before.find(id);
    // A guest counts as backed up only if its number of backups rose, for example from 2 to 3. A
    // retention setting that pruned as many as were added would hide the new one.
    if (count > (it == before.end() ? 0 : it->second)) made.insert(id);
  }
  EXPECT_EQ(made, c.BackedUp);
  // Only guests that were backed up are checked, because 104 is locked from the start and its lock
  // is what makes the OneLockedGuest case fail.
  for (int id : c.BackedUp) EXPECT_FALSE(cluster.guestResource(id).contains("lock")) << id;
}

// Each expected set is the selection cut down to the guests on the node asked. Pool prod has 100,
// 101, 102 and 201, of which pve2 holds only 201; everything on pve2 except 9001 and 202 is 200,
// 201, 203 and 1000.
INSTANTIATE_TEST_SUITE_P(
    demo, vzdumpSelection,
    ::testing::Values(
        // 200 lives on pve2 and is skipped here.
        selectionCase{"ListOnItsNode", "pve1", {"--vmid", "100,103,200"}, {100, 103}, "OK"},
        selectionCase{"ListOnTheOtherNode", "pve2", {"--vmid", "100,103,200"}, {200}, "OK"},
        selectionCase{"AllExcept", "pve2", {"--all", "1", "--exclude", "9001,202"},
                      {200, 201, 203, 1000}, "OK"},
        selectionCase{"Pool", "pve2", {"--pool", "prod"}, {201}, "OK"},
        // An exclusion alone means all but those.
        selectionCase{"ExcludeImpliesAll", "pve2", {"--exclude", "9001,202"},
                      {200, 201, 203, 1000}, "OK"},
        // The locked guest fails; the other is backed up all the same.
        selectionCase{"OneLockedGuest", "pve1", {"--vmid", "100,104"}, {100}, "job errors"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(vzdumpSelectionRefusals, ConflictingOrMissingSelectionsStartNothing) {
  simCluster cluster;
  cluster.answerAtOnce();
  const size_t before = cluster.get("/nodes/pve1/tasks", {"--source", "all"}).size();
  // Selections are refused whole: in 100,abc the valid 100 is not backed up on its own. Problem is
  // matched as a substring, so the text around it may vary.
  struct {
    std::vector<std::string> Params;
    std::string Problem;  // in the answer on standard error
  } cases[] = {
      {{"--storage", "local"}, "vmid: property is missing"},
      {{"--all", "1", "--vmid", "100"}, "all: option conflicts with option 'vmid'"},
      {{"--vmid", "100,101", "--exclude", "101"}, "exclude: option conflicts with option 'vmid'"},
      {{"--vmid", "100,101", "--pool", "prod"}, "pool: option conflicts with option 'vmid'"},
      {{"--pool", "nosuch"}, "pool 'nosuch' does not exist"},
      {{"--vmid", "100,abc"}, "vmid: invalid format - value does not look like a valid VMID"},
      {{"--vmid", "100,101", "--storage", "usb-backup"}, "storage 'usb-backup' is disabled"},
  };
  for (const auto& c : cases) {
    callResult r = cluster.request("create", "/nodes/pve1/vzdump", c.Params);
    EXPECT_NE(r.Status, 0) << c.Problem;
    EXPECT_NE(r.Err.find(c.Problem), std::string::npos) << r.Err;
  }
  // One comparison after the loop is enough, since a task started by any of the cases would have
  // raised the count.
  EXPECT_EQ(cluster.get("/nodes/pve1/tasks", {"--source", "all"}).size(), before);
  EXPECT_FALSE(cluster.guestResource(100).contains("lock"));
}

// VM 100's oldest backup on local.
std::string oldestOf100(const simCluster& cluster) {
  json list =
      cluster.get("/nodes/pve1/storage/local/content", {"--content", "backup", "--vmid", "100"});
  std::sort(list.begin(), list.end(),
            [](const json& a, const json& b) { return a["ctime"] < b["ctime"]; });
  // An empty string means VM 100 has no backup. Callers put the result into a path, where an empty
  // one would address the storage's whole content.
  return list.empty() ? "" : list[0]["volid"].get<std::string>();
}

// Looks only at pve1's local storage and returns a JSON null if the volume is not there, which the
// pruning test relies on to see whether a backup survived.
json volumeOf(const simCluster& cluster, const std::string& volid) {
  for (const json& v : cluster.get("/nodes/pve1/storage/local/content", {"--content", "backup"}))
    if (v["volid"] == volid) return v;
  return nullptr;
}

TEST(backupAttributes, ProtectUnprotectAndNotes) {
  simCluster cluster;
  const std::string volid = oldestOf100(cluster);
  ASSERT_FALSE(volid.empty());
  const std::string path = "/nodes/pve1/storage/local/content/" + volid;
  // The steps build on each other on one backup. The first sets only the flag and the notes stay
  // web01, the second sets only the notes and the flag stays on, so a request must leave alone
  // what it does not name.
  struct {
    std::vector<std::string> Params;
    bool Protected;
    std::string Notes;
  } steps[] = {
      {{"--protected", "1"}, true, "web01"},
      {{"--notes", "before the PHP upgrade"}, true, "before the PHP upgrade"},
      {{"--protected", "0", "--notes", "x"}, false, "x"},
  };
  for (const auto& step : steps) {
    callResult r = cluster.request("set", path, step.Params);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "") << "the answer is empty";
    const json v = volumeOf(cluster, volid);
    // An unprotected backup may lack the key, and reading a missing key from a const json with []
    // is undefined, so contains has to come first.
    EXPECT_EQ(v.contains("protected") && v["protected"] == 1, step.Protected);
    EXPECT_EQ(v.value("notes", ""), step.Notes);
  }
}

TEST(backupAttributes, RefusesWhatItCannotFind) {
  simCluster cluster;
  const std::string volid = oldestOf100(cluster);
  struct {
    std::string Path;
    std::vector<std::string> Params;
  } cases[] = {
      {"/nodes/pve1/storage/local/content/local:backup/none.vma.zst", {"--protected", "1"}},
      // local is not shared: pve2's local does not hold pve1's backup.
      {"/nodes/pve2/storage/local/content/" + volid, {"--protected", "1"}},
      {"/nodes/pve1/storage/nosuch/content/" + volid, {"--protected", "1"}},
      // Only backups can be protected.
      {"/nodes/pve1/storage/local/content/local:iso/debian-12.8.0-amd64-netinst.iso",
       {"--protected", "1"}},
  };
  for (const auto& c : cases) {
    callResult r = cluster.request("set", c.Path, c.Params);
    EXPECT_NE(r.Status, 0) << c.Path;
  }
  // Two of the refused requests carry this real volume ID with a wrong node or storage; neither
  // may have reached the backup on pve1.
  const json v = volumeOf(cluster, volid);
  EXPECT_FALSE(v.contains("protected"));
}

TEST(backupAttributes, AProtectedBackupOutlivesAPruningJob) {
  simCluster cluster;
  cluster.answerAtOnce();
  cluster.mustControl({"set", "prune-backups", "local", "keep-last=1"});
  const std::string volid = oldestOf100(cluster);
  // The flag must be set before vzdump runs, because with keep-last=1 the oldest backup would
  // otherwise be pruned.
  ASSERT_EQ(cluster.request("set", "/nodes/pve1/storage/local/content/" + volid,
                            {"--protected", "1"}).Status, 0);
  const std::string upid = cluster.startTask(
      "create", "/nodes/pve1/vzdump", {"--vmid", "100,103", "--storage", "local", "--remove", "1"});
  EXPECT_EQ(cluster.waitTask(upid)["exitstatus"], "OK");
  const json left =
      cluster.get("/nodes/pve1/storage/local/content", {"--content", "backup", "--vmid", "100"});
  // The new backup and the protected one; the other older one is pruned.
  EXPECT_EQ(left.size(), 2u);
  // The count of two alone does not tell which backups stayed: the new one and the newer old one
  // would give the same number.
  EXPECT_FALSE(volumeOf(cluster, volid).is_null());
}

}  // namespace
}  // namespace simtest

// Every request the console sends to start a task names a task type that
// the task lookups know, so that a request whose task is looked for (its
// output lost, left running, followed while it runs) is never taken for one
// that starts no task.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/taskrequest.h"
#include "backups/jobs.h"
#include "inventory/guest.h"
#include "inventory/requests.h"

namespace tarnfold {
namespace {

guest onNode(int64_t id, const std::string& type, const std::string& node) {
  guest g;
  g.ID = id;
  g.Type = type;
  g.Node = node;
  return g;
}

struct sentRequest {
  std::string What;
  plannedRequest Request;
  std::string Type;  // the task type its UPID carries
  std::string VMID;  // the guest its UPID names; empty for none
};

// The requests as the flows build them: through the builders where there
// is one, and as each flow writes them otherwise.
std::vector<sentRequest> everyTaskRequest() {
  const guest vm = onNode(100, "qemu", "pve1");
  const guest ct = onNode(201, "lxc", "pve2");
  std::vector<sentRequest> all;
  // Power actions, one guest's and a bulk run's.
  for (const char* action : {"start", "shutdown", "reboot", "stop", "suspend", "resume"}) {
    all.push_back(
        {std::string("VM ") + action, powerRequest(vm, action), std::string("qm") + action, "100"});
    all.push_back(
        {std::string("CT ") + action, powerRequest(ct, action), std::string("vz") + action, "201"});
  }
  // Snapshots: one guest's and a bulk run's create, a rollback, a delete.
  all.push_back({"VM snapshot", snapshotRequest(vm, "s1"), "qmsnapshot", "100"});
  all.push_back({"CT snapshot", snapshotRequest(ct, "s1"), "vzsnapshot", "201"});
  all.push_back(
      {"VM rollback", {"create", vm.path("/snapshot/s1/rollback"), {}}, "qmrollback", "100"});
  all.push_back(
      {"CT rollback", {"create", ct.path("/snapshot/s1/rollback"), {}}, "vzrollback", "201"});
  all.push_back(
      {"VM snapshot delete", {"delete", vm.path("/snapshot/s1"), {}}, "qmdelsnapshot", "100"});
  all.push_back(
      {"CT snapshot delete", {"delete", ct.path("/snapshot/s1"), {}}, "vzdelsnapshot", "201"});
  // Migration.
  all.push_back({"VM migrate",
                 {"create", vm.path("/migrate"), {"--target", "pve2", "--online", "1"}},
                 "qmigrate",
                 "100"});
  all.push_back({"CT migrate",
                 {"create", ct.path("/migrate"), {"--target", "pve1", "--restart", "1"}},
                 "vzmigrate",
                 "201"});
  // One guest's backup, kept and pruned.
  for (const char* remove : {"0", "1"})
    all.push_back({std::string("backup --remove ") + remove,
                   {"create",
                    "/nodes/pve1/vzdump",
                    {"--vmid", "100", "--storage", "local", "--mode", "snapshot", "--compress",
                     "zstd", "--remove", remove}},
                   "vzdump",
                   "100"});
  // Restores over a new or an existing ID.
  all.push_back({"VM restore",
                 {"create",
                  "/nodes/pve1/qemu",
                  {"--vmid", "106", "--archive", "local:backup/a.vma.zst", "--force", "1"}},
                 "qmrestore",
                 "106"});
  all.push_back({"CT restore",
                 {"create",
                  "/nodes/pve2/lxc",
                  {"--vmid", "207", "--ostemplate", "local:backup/b.tar.zst", "--restore", "1"}},
                 "vzrestore",
                 "207"});
  // A pool's backup, one request per node: several guests run as one task
  // whose UPID names none.
  all.push_back({"pool backup",
                 {"create",
                  "/nodes/pve1/vzdump",
                  {"--vmid", "100,101", "--storage", "local", "--mode", "snapshot", "--compress",
                   "zstd", "--remove", "0"}},
                 "vzdump",
                 ""});
  // A backup job's node run, for each way a job chooses its guests.
  const std::vector<guest> targets = {onNode(100, "qemu", "pve1"), onNode(101, "qemu", "pve1"),
                                      onNode(201, "lxc", "pve2")};
  backupJob list;
  list.VMIDs = "100,101,201";
  backupJob pool;
  pool.Pool = "prod";
  backupJob every;
  every.All = "1";
  every.Exclude = "300";
  const struct {
    const char* Name;
    const backupJob* Job;
    std::string OneGuestVMID;  // the pve2 request's guest
  } jobs[] = {{"list", &list, "201"}, {"pool", &pool, ""}, {"all", &every, ""}};
  for (const auto& job : jobs) {
    for (const nodeBackup& run : planJobRun(*job.Job, targets)) {
      all.push_back({std::string("job ") + job.Name + " on " + run.Node,
                     {"create", "/nodes/" + run.Node + "/vzdump", run.Params},
                     "vzdump",
                     run.Node == "pve2" ? job.OneGuestVMID : ""});
    }
  }
  return all;
}

TEST(taskRequests, EachNamesATaskTypeTheLookupsKnow) {
  const std::vector<sentRequest> all = everyTaskRequest();
  ASSERT_EQ(all.size(), 31u) << "every request above is walked";
  for (const sentRequest& r : all) {
    SCOPED_TRACE(r.What);
    const taskTarget t = taskTargetOf(r.Request.Method, r.Request.Path, r.Request.Params);
    EXPECT_FALSE(t.Type.empty()) << "a task request taken for one that starts no task";
    EXPECT_EQ(t.Type, r.Type);
    EXPECT_EQ(t.VMID, r.VMID);
    EXPECT_EQ(t.Node, r.Request.Path.substr(7, 4));
  }
}

}  // namespace
}  // namespace tarnfold

// Smaller facts of the platform: a backup request for a node without the
// guest, list orders, the CLI's node CPU figure, the cluster task list's
// keys, an unknown UPID, an enabled storage that is offline, a guest on a
// silent node, and what a rollback leaves running.
#include <gtest/gtest.h>

#include <set>

#include "harness.h"

namespace simtest {
namespace {

TEST(facts, BackupForANodeWithoutTheGuestAnswersOkAndStartsNoTask) {
  simCluster cluster;
  size_t before = cluster.get("/nodes/pve1/tasks", {"--source", "all"}).size();
  callResult r =
      cluster.request("create", "/nodes/pve1/vzdump", {"--vmid", "201", "--storage", "local"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "\"OK\"\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(cluster.get("/nodes/pve1/tasks", {"--source", "all"}).size(), before);
}

TEST(facts, TheAnswerAtOnceModeRunsThatBackupAsAnEmptyTask) {
  simCluster cluster;
  cluster.answerAtOnce();  // on purpose: the platform the console's first tests met
  std::string upid =
      cluster.startTask("create", "/nodes/pve1/vzdump", {"--vmid", "201", "--storage", "local"});
  EXPECT_EQ(cluster.waitTask(upid)["exitstatus"], "OK");
  EXPECT_EQ(cluster.taskLog(upid).back(), "TASK OK");
}

TEST(facts, PoolsAreSortedAndTheCurrentSnapshotComesLast) {
  simCluster cluster;
  cluster.mustControl({"set", "shuffle", "on"});
  for (int i = 0; i < 6; ++i) {
    std::vector<std::string> ids;
    for (const json& p : cluster.get("/pools")) ids.push_back(p["poolid"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"dev", "lab", "prod", "staging"}));
    json snapshots = cluster.get("/nodes/pve1/qemu/100/snapshot");
    ASSERT_EQ(snapshots.size(), 3u);
    EXPECT_EQ(snapshots.back()["name"], "current");
  }
}

// A guest whose node has been silent for minutes: the resource list keeps
// only where it lives, and its pool only where the cluster file system still
// has it; the pool itself always lists it.
TEST(facts, AGuestOnASilentNodeKeepsOnlyItsPlaceAndSometimesItsPool) {
  struct {
    std::string Name, SilentPool;
    std::set<std::string> Keys;
  } cases[] = {
      {"pool not known", "hidden", {"id", "node", "status", "type", "vmid"}},
      {"pool still known", "shown", {"id", "node", "pool", "status", "type", "vmid"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    simCluster cluster;
    cluster.mustControl({"set", "silent-pool", "300", c.SilentPool});
    json entry = cluster.guestResource(300);
    std::set<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.insert(key);
    EXPECT_EQ(keys, c.Keys) << entry;
    EXPECT_EQ(entry["status"], "unknown");
    EXPECT_EQ(entry["id"], "qemu/300");
    EXPECT_EQ(entry["node"], "pve3");
    EXPECT_EQ(entry.value("pool", "lab"), "lab");
    std::set<int> members;
    const json lab = cluster.get("/pools/lab");
    for (const json& m : lab["members"]) members.insert(m["vmid"].get<int>());
    EXPECT_EQ(members, (std::set<int>{105, 202, 300, 9001}));
  }
}

// A rollback to a snapshot without saved memory stops a running guest first
// and leaves it stopped; one with the memory resumes the VM from it, and
// --start 1 starts the guest after the rollback.
TEST(facts, ARollbackWithoutSavedMemoryLeavesARunningGuestStopped) {
  struct {
    std::string Name, Path;
    std::vector<std::string> Params;
    int VMID;
    std::string Status;
  } cases[] = {
      {"VM without memory",
       "/nodes/pve1/qemu/100/snapshot/clean-install/rollback",
       {},
       100,
       "stopped"},
      {"container", "/nodes/pve1/lxc/101/snapshot/pre-update/rollback", {}, 101, "stopped"},
      {"paused VM with memory",
       "/nodes/pve2/qemu/200/snapshot/baseline/rollback",
       {},
       200,
       "running"},
      {"started afterwards",
       "/nodes/pve1/qemu/100/snapshot/clean-install/rollback",
       {"--start", "1"},
       100,
       "running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    simCluster cluster;
    const std::string base = c.Path.substr(0, c.Path.find("/snapshot/") + 9);
    json before = cluster.get(base);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back()["name"], "current");
    EXPECT_EQ(before.back()["running"], 1) << "a paused VM's QEMU runs too";
    const std::string upid = cluster.startTask("create", c.Path, c.Params);
    EXPECT_EQ(cluster.waitTask(upid)["exitstatus"], "OK");
    EXPECT_EQ(cluster.guestResource(c.VMID)["status"], c.Status);
    const json after = cluster.get(base);
    EXPECT_EQ(after.back()["running"], c.Status == "running" ? 1 : 0);
  }
}

TEST(facts, NodeStatusReportsNoCpuThroughTheCli) {
  simCluster cluster;
  json status = cluster.get("/nodes/pve1/status");
  EXPECT_TRUE(status["cpu"].is_number_integer()) << status["cpu"];
  EXPECT_EQ(status["cpu"], 0);
}

TEST(facts, FinishedClusterTasksHaveNoPid) {
  simCluster cluster;
  cluster.answerAtOnce();  // on purpose: a task left running without a client
  cluster.mustControl({"set", "duration", "qmstart", "3600"});
  cluster.startTask("create", "/nodes/pve1/qemu/103/status/start");
  int running = 0;
  for (const json& t : cluster.get("/cluster/tasks")) {
    bool finished = t.contains("endtime");
    EXPECT_EQ(t.contains("pid"), !finished) << t;
    running += finished ? 0 : 1;
  }
  EXPECT_EQ(running, 1);
}

TEST(facts, AnUnknownUpidFailsTheParameterCheck) {
  simCluster cluster;
  const std::string upid = "UPID:pve1:00001234:00005678:6B285035:qmstart:103:root@pam:";
  for (const char* what : {"status", "log"}) {
    callResult r = cluster.request("get", "/nodes/pve1/tasks/" + upid + "/" + std::string(what));
    EXPECT_EQ(r.Status, 255) << what;
    EXPECT_EQ(r.Err,
              "400 Parameter verification failed.\nupid: no such task\n\n"
              "pvesh get <api_path> [OPTIONS] [FORMAT_OPTIONS]\n")
        << what;
    EXPECT_EQ(r.Out, "");
  }
}

TEST(facts, AnEnabledStorageThatIsOfflineIsListedWithAWarning) {
  simCluster cluster;
  cluster.mustControl({"set", "storage", "pbs", "offline"});
  callResult r =
      cluster.request("get", "/nodes/pve1/storage", {"--content", "backup", "--enabled", "1"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "storage 'pbs' is not online\n");
  json list = json::parse(r.Out);
  std::set<std::string> ids;
  for (const json& s : list) {
    ids.insert(s["storage"]);
    if (s["storage"] == "pbs") {
      EXPECT_EQ(s["active"], 0);
      EXPECT_FALSE(s.contains("avail"));
    }
  }
  EXPECT_EQ(ids, (std::set<std::string>{"local", "pbs"}));
}

}  // namespace
}  // namespace simtest

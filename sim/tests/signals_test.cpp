// Signals to a foreground request, as the platform handles them: a stop
// signal is passed on to the task, which ends "received interrupt" (backup
// and migration: "interrupted by signal") while the client still prints the
// UPID; a client killed outright takes the task with it at the task's next
// line of output, and the log and the lock stay as they were.
#include <gtest/gtest.h>
#include <signal.h>

#include "harness.h"

namespace simtest {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  return lines;
}

// The running task of `type`, once the foreground client waits for it.
std::string runningTask(const simCluster& cluster, const std::string& node,
                        const std::string& type) {
  std::string upid;
  EXPECT_TRUE(waitFor(
      [&] {
        json list =
            cluster.get("/nodes/" + node + "/tasks", {"--source", "active", "--typefilter", type});
        if (!list.empty()) upid = list[0]["upid"];
        return !upid.empty();
      },
      30))
      << "no running " << type;
  return upid;
}

struct stopCase {
  std::string Name;
  int Signal;
  std::vector<std::string> Argv;  // after pvesh
  std::string Type;
  int VMID;
  std::string Reason;
};

class stopSignal : public ::testing::TestWithParam<stopCase> {};

TEST_P(stopSignal, StopsTheTaskAndTheClientStillPrintsTheUpid) {
  const stopCase& c = GetParam();
  simCluster cluster;
  cluster.mustControl({"set", "duration", c.Type, "3600"});
  json before = cluster.guestResource(c.VMID);
  std::vector<std::string> argv = {"pvesh"};
  argv.insert(argv.end(), c.Argv.begin(), c.Argv.end());
  argv.insert(argv.end(), {"--output-format", "json"});
  childProcess client = cluster.start(argv);
  std::string upid = runningTask(cluster, "pve1", c.Type);
  ASSERT_FALSE(upid.empty());
  kill(client.PID, c.Signal);
  callResult r = finishChild(client, 30);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, c.Reason + "\n");
  std::vector<std::string> out = linesOf(r.Out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "\"" + upid + "\"");
  json status = cluster.taskStatus(upid);
  EXPECT_EQ(status["status"], "stopped");
  EXPECT_EQ(status["exitstatus"], c.Reason);
  EXPECT_EQ(cluster.taskLog(upid).back(), "TASK ERROR: " + c.Reason);
  // The task stopped cleanly: its lock is gone and the guest is as it was.
  json after = cluster.guestResource(c.VMID);
  EXPECT_FALSE(after.contains("lock")) << after;
  EXPECT_EQ(after["status"], before["status"]);
  EXPECT_EQ(after["node"], before["node"]);
}

const std::vector<stopCase> stopCases = {
    {"SIGINT_start",
     SIGINT,
     {"create", "/nodes/pve1/qemu/103/status/start"},
     "qmstart",
     103,
     "received interrupt"},
    {"SIGTERM_start",
     SIGTERM,
     {"create", "/nodes/pve1/qemu/103/status/start"},
     "qmstart",
     103,
     "received interrupt"},
    {"SIGQUIT_snapshot",
     SIGQUIT,
     {"create", "/nodes/pve1/qemu/103/snapshot", "--snapname", "s1"},
     "qmsnapshot",
     103,
     "received interrupt"},
    {"SIGINT_backup",
     SIGINT,
     {"create", "/nodes/pve1/vzdump", "--vmid", "101", "--storage", "local"},
     "vzdump",
     101,
     "interrupted by signal"},
    {"SIGTERM_migration",
     SIGTERM,
     {"create", "/nodes/pve1/qemu/100/migrate", "--target", "pve2", "--online", "1",
      "--with-local-disks", "1"},
     "qmigrate",
     100,
     "interrupted by signal"},
};

INSTANTIATE_TEST_SUITE_P(foreground, stopSignal, ::testing::ValuesIn(stopCases),
                         [](const auto& info) { return info.param.Name; });

class killedClient : public ::testing::TestWithParam<int> {};

TEST_P(killedClient, TheTaskDiesAtItsNextLineAndKeepsItsLock) {
  simCluster cluster;
  // Long enough that the kill comes well before the end even on a busy
  // machine; the test does not wait for it, as the task dies at its next line.
  cluster.mustControl({"set", "duration", "vzdump", "20"});
  cluster.mustControl({"set", "loglen", "vzdump", "200"});
  childProcess client = cluster.start({"pvesh", "create", "/nodes/pve1/vzdump", "--vmid", "101",
                                       "--storage", "local", "--output-format", "json"});
  std::string seen;
  ASSERT_TRUE(readUntil(client.OutFd, seen, "INFO: backup mode", 30)) << seen;
  std::string upid = runningTask(cluster, "pve1", "vzdump");
  kill(client.PID, GetParam());
  callResult r = finishChild(client, 30);
  EXPECT_EQ(r.Status, 128 + GetParam());
  std::vector<std::string> printed = linesOf(seen + r.Out);

  json status;
  ASSERT_TRUE(waitFor(
      [&] {
        status = cluster.taskStatus(upid);
        return status["status"] == "stopped";
      },
      30));
  EXPECT_EQ(status["exitstatus"], "unexpected status");
  std::vector<std::string> log = cluster.taskLog(upid);
  // Nothing more reached the log than the client was given, give or take
  // the line the task was writing when the client died; no closing line.
  ASSERT_GE(log.size(), printed.size());
  EXPECT_TRUE(std::equal(printed.begin(), printed.end(), log.begin()));
  EXPECT_LE(log.size(), printed.size() + 2);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("TASK", 0), std::string::npos) << log.back();
  EXPECT_LT(log.size(), 199u) << "the backup did not get to its end";
  // A killed backup leaves its lock behind, and no backup.
  EXPECT_EQ(cluster.guestResource(101)["lock"], "backup");
  for (const json& v : cluster.get("/nodes/pve1/storage/local/content", {"--vmid", "101"}))
    EXPECT_GT(std::time(nullptr) - v["ctime"].get<long long>(), 3600) << v;
}

INSTANTIATE_TEST_SUITE_P(foreground, killedClient, ::testing::Values(SIGKILL, SIGHUP),
                         [](const auto& info) {
                           return std::string(info.param == SIGKILL ? "SIGKILL" : "SIGHUP");
                         });

TEST(killedClient, TheTaskRunsOnUntilItWritesAgain) {
  simCluster cluster;
  cluster.mustControl({"set", "duration", "vzdump", "3600"});
  cluster.mustControl({"set", "loglen", "vzdump", "40"});
  childProcess client = cluster.start({"pvesh", "create", "/nodes/pve1/vzdump", "--vmid", "101",
                                       "--storage", "local", "--output-format", "json"});
  std::string upid = runningTask(cluster, "pve1", "vzdump");
  kill(client.PID, SIGKILL);
  finishChild(client, 30);
  // Its next line is minutes away: until then nothing tells it the client is gone.
  EXPECT_EQ(cluster.taskStatus(upid)["status"], "running");
  EXPECT_EQ(cluster.guestResource(101)["lock"], "backup");
}

}  // namespace
}  // namespace simtest

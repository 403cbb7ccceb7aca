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
std::string runningTask(const SimCluster& cluster, const std::string& node,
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

struct StopCase {
  std::string name;
  int signal;
  std::vector<std::string> argv;  // after pvesh
  std::string type;
  int vmid;
  std::string reason;
};

class StopSignal : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopSignal, StopsTheTaskAndTheClientStillPrintsTheUpid) {
  const StopCase& c = GetParam();
  SimCluster cluster;
  cluster.mustControl({"set", "duration", c.type, "3600"});
  json before = cluster.guestResource(c.vmid);
  std::vector<std::string> argv = {"pvesh"};
  argv.insert(argv.end(), c.argv.begin(), c.argv.end());
  argv.insert(argv.end(), {"--output-format", "json"});
  Child client = cluster.start(argv);
  std::string upid = runningTask(cluster, "pve1", c.type);
  ASSERT_FALSE(upid.empty());
  kill(client.pid, c.signal);
  CallResult r = finishChild(client, 30);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, c.reason + "\n");
  std::vector<std::string> out = linesOf(r.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "\"" + upid + "\"");
  json status = cluster.taskStatus(upid);
  EXPECT_EQ(status["status"], "stopped");
  EXPECT_EQ(status["exitstatus"], c.reason);
  EXPECT_EQ(cluster.taskLog(upid).back(), "TASK ERROR: " + c.reason);
  // The task stopped cleanly: its lock is gone and the guest is as it was.
  json after = cluster.guestResource(c.vmid);
  EXPECT_FALSE(after.contains("lock")) << after;
  EXPECT_EQ(after["status"], before["status"]);
  EXPECT_EQ(after["node"], before["node"]);
}

const std::vector<StopCase> kStops = {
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
     {"create", "/nodes/pve1/qemu/100/migrate", "--target", "pve2", "--online", "1"},
     "qmigrate",
     100,
     "interrupted by signal"},
};

INSTANTIATE_TEST_SUITE_P(Foreground, StopSignal, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return info.param.name; });

class KilledClient : public ::testing::TestWithParam<int> {};

TEST_P(KilledClient, TheTaskDiesAtItsNextLineAndKeepsItsLock) {
  SimCluster cluster;
  // Long enough that the kill comes well before the end even on a busy
  // machine; the test does not wait for it, as the task dies at its next line.
  cluster.mustControl({"set", "duration", "vzdump", "20"});
  cluster.mustControl({"set", "loglen", "vzdump", "200"});
  Child client = cluster.start({"pvesh", "create", "/nodes/pve1/vzdump", "--vmid", "101",
                                "--storage", "local", "--output-format", "json"});
  std::string seen;
  ASSERT_TRUE(readUntil(client.outFd, seen, "INFO: backup mode", 30)) << seen;
  std::string upid = runningTask(cluster, "pve1", "vzdump");
  kill(client.pid, GetParam());
  CallResult r = finishChild(client, 30);
  EXPECT_EQ(r.status, 128 + GetParam());
  std::vector<std::string> printed = linesOf(seen + r.out);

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

INSTANTIATE_TEST_SUITE_P(Foreground, KilledClient, ::testing::Values(SIGKILL, SIGHUP),
                         [](const auto& info) {
                           return std::string(info.param == SIGKILL ? "SIGKILL" : "SIGHUP");
                         });

TEST(KilledClient, TheTaskRunsOnUntilItWritesAgain) {
  SimCluster cluster;
  cluster.mustControl({"set", "duration", "vzdump", "3600"});
  cluster.mustControl({"set", "loglen", "vzdump", "40"});
  Child client = cluster.start({"pvesh", "create", "/nodes/pve1/vzdump", "--vmid", "101",
                                "--storage", "local", "--output-format", "json"});
  std::string upid = runningTask(cluster, "pve1", "vzdump");
  kill(client.pid, SIGKILL);
  finishChild(client, 30);
  // Its next line is minutes away: until then nothing tells it the client is gone.
  EXPECT_EQ(cluster.taskStatus(upid)["status"], "running");
  EXPECT_EQ(cluster.guestResource(101)["lock"], "backup");
}

}  // namespace
}  // namespace simtest

// Stopping a task through the API, as the platform does it: the worker gets
// SIGTERM and ends as it ends on a stop signal (a backup or a migration
// "interrupted by signal", other tasks "received interrupt"), letting go of
// its lock; the request answers with nothing. And the tasks the control
// command brings in from outside the console: a request of another client
// whose task nobody waits for, and recorded history.
#include <gtest/gtest.h>

#include "harness.h"

namespace simtest {
namespace {

// Only the end is cut; line breaks inside the text stay, which lets callers still pick out single
// lines. The empty check must come first, since back() on an empty string is undefined.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Returns what the control command prints, trimmed, as the UPID. It checks with EXPECT because
// ASSERT can't be used in a function that returns a value, so after a failure the caller goes on
// with whatever was printed.
std::string startOutside(const simCluster& cluster, const std::vector<std::string>& request,
                         const std::string& user = "root@pam") {
  // The "--" parts the control command's own options from the request, whose words may start with
  // dashes too, such as --vmid.
  std::vector<std::string> args = {"task", "start", "--user", user, "--"};
  args.insert(args.end(), request.begin(), request.end());
  callResult r = cluster.control(args);
  EXPECT_EQ(r.Status, 0) << r.Err;
  return trimmed(r.Out);
}

// Name is used unchanged as the test's name, so it has to be unique and made of letters, digits or
// underscores. Type must be the task type that Request starts, because the long duration is set by
// type.
struct stopCase {
  std::string Name;
  std::vector<std::string> Request;  // after pvesh
  std::string Type;
  int VMID;
  std::string Reason;
};

class stopTask : public ::testing::TestWithParam<stopCase> {};

TEST_P(stopTask, EndsTheTaskAsASignalDoesAndFreesTheGuest) {
  const stopCase& c = GetParam();
  simCluster cluster;
  cluster.mustControl({"set", "duration", c.Type, "3600"});
  // Read before the task starts, so that the end of the test can show that a stopped start or
  // migration left the guest's status and node as they were.
  json before = cluster.guestResource(c.VMID);
  std::string upid = startOutside(cluster, c.Request);
  // Without a running task the rest would prove nothing about stopping, hence ASSERT.
  ASSERT_EQ(cluster.taskStatus(upid)["status"], "running");
  // The node comes from the UPID because one of the cases runs on pve2.
  callResult stop = cluster.request("delete", "/nodes/" + nodeOfUpid(upid) + "/tasks/" + upid);
  EXPECT_EQ(stop.Status, 0) << stop.Err;
  EXPECT_EQ(stop.Out, "");
  // Read straight after the delete with no waiting: the task must already have ended when the
  // request returns.
  json status = cluster.taskStatus(upid);
  EXPECT_EQ(status["status"], "stopped");
  EXPECT_EQ(status["exitstatus"], c.Reason);
  EXPECT_EQ(cluster.taskLog(upid).back(), "TASK ERROR: " + c.Reason);
  json after = cluster.guestResource(c.VMID);
  EXPECT_FALSE(after.contains("lock")) << after;
  EXPECT_EQ(after["status"], before["status"]);
  EXPECT_EQ(after["node"], before["node"]);
}

const std::vector<stopCase> stopCases = {
    {"backup",
     {"create", "/nodes/pve1/vzdump", "--vmid", "101", "--storage", "local"},
     "vzdump",
     101,
     "interrupted by signal"},
    {"backupOnAnotherNode",
     {"create", "/nodes/pve2/vzdump", "--vmid", "1000", "--storage", "local"},
     "vzdump",
     1000,
     "interrupted by signal"},
    {"migration",
     {"create", "/nodes/pve1/qemu/100/migrate", "--target", "pve2", "--online", "1"},
     "qmigrate",
     100,
     "interrupted by signal"},
    {"start",
     {"create", "/nodes/pve1/qemu/103/status/start"},
     "qmstart",
     103,
     "received interrupt"},
};

INSTANTIATE_TEST_SUITE_P(api, stopTask, ::testing::ValuesIn(stopCases),
                         [](const auto& info) { return info.param.Name; });

// A plain TEST may share the fixture's name, since the instantiated suite is called api/stopTask.
// Waiting first makes the delete meet an ended task: it still returns 0, but the exit status stays
// "OK".
TEST(stopTask, AnEndedTaskStaysAsItEnded) {
  simCluster cluster;
  std::string upid = startOutside(cluster, {"create", "/nodes/pve1/qemu/103/status/start"});
  cluster.waitTask(upid);
  callResult stop = cluster.request("delete", "/nodes/pve1/tasks/" + upid);
  EXPECT_EQ(stop.Status, 0) << stop.Err;
  EXPECT_EQ(cluster.taskStatus(upid)["exitstatus"], "OK");
}

TEST(stopTask, AnUnknownTaskIsAParameterError) {
  simCluster cluster;
  callResult stop = cluster.request(
      "delete", "/nodes/pve1/tasks/UPID:pve1:0000AAAA:0000BBBB:0000CCCC:qmstart:1:root@pam:");
  EXPECT_EQ(stop.Status, 255);
  EXPECT_EQ(stop.Err,
            "400 Parameter verification failed.\nupid: no such task\n\n"
            "pvesh delete <api_path> [OPTIONS] [FORMAT_OPTIONS]\n");
}

TEST(stopTask, TheForegroundClientOfAStoppedTaskPrintsItsUpidAndTheReason) {
  simCluster cluster;
  cluster.mustControl({"set", "duration", "vzdump", "3600"});
  childProcess client = cluster.start(
      {"pvesh", "create", "/nodes/pve1/vzdump", "--vmid", "101", "--output-format", "json"});
  std::string upid;
  // The client prints its UPID last, so the test finds it in the node's active list. Taking entry
  // 0 is enough because this new cluster runs a single task.
  ASSERT_TRUE(waitFor(
      [&] {
        json list = cluster.get("/nodes/pve1/tasks", {"--source", "active"});
        if (!list.empty()) upid = list[0]["upid"];
        return !upid.empty();
      },
      30));
  EXPECT_EQ(cluster.request("delete", "/nodes/pve1/tasks/" + upid).Status, 0);
  callResult r = finishChild(client, 30);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "interrupted by signal\n");
  // Takes the last line. If the output is one line, rfind gives npos and npos + 1 wraps to 0, so
  // the whole text is used. Without trimming, the final newline would make the last line empty.
  EXPECT_EQ(trimmed(r.Out).substr(trimmed(r.Out).rfind('\n') + 1), "\"" + upid + "\"");
}

TEST(outsideTask, RunsOnWithoutAClientUnderItsUserAndIsNotACall) {
  simCluster cluster;
  cluster.mustControl({"set", "duration", "vzdump", "3600"});
  std::string upid = startOutside(
      cluster, {"create", "/nodes/pve2/vzdump", "--vmid", "1000", "--storage", "local"},
      "alice@pve");
  // ":alice@pve:" has 11 characters, so this compares the user field that closes the UPID.
  EXPECT_EQ(upid.substr(upid.size() - 11), ":alice@pve:") << upid;
  json active = cluster.get("/nodes/pve2/tasks", {"--source", "active"});
  ASSERT_EQ(active.size(), 1u) << active;
  EXPECT_EQ(active[0]["upid"], upid);
  EXPECT_EQ(active[0]["user"], "alice@pve");
  EXPECT_EQ(cluster.guestResource(1000)["lock"], "backup");
  // Only the two reads of this test are on record.
  EXPECT_EQ(cluster.calls().size(), 2u);
}

TEST(outsideTask, ARefusedRequestStartsNothing) {
  simCluster cluster;
  // Called directly, as startOutside expects success.
  callResult r =
      cluster.control({"task", "start", "--", "create", "/nodes/pve1/qemu/999/status/start"});
  EXPECT_NE(r.Status, 0);
  EXPECT_EQ(r.Out, "");
  EXPECT_TRUE(cluster.get("/nodes/pve1/tasks", {"--source", "active"}).empty());
}

struct historyCase {
  std::string Name;
  std::vector<std::string> Options;  // after task add pve2 vzdump 200
  size_t Count;
  std::string Status;  // of each entry in the cluster's list; empty: running
  std::string User;
};

class taskHistory : public ::testing::TestWithParam<historyCase> {};

TEST_P(taskHistory, IsListedAsTheNodeRecordsIt) {
  const historyCase& c = GetParam();
  simCluster cluster;
  std::vector<std::string> args = {"task", "add", "pve2", "vzdump", "200"};
  args.insert(args.end(), c.Options.begin(), c.Options.end());
  callResult added = cluster.control(args);
  ASSERT_EQ(added.Status, 0) << added.Err;
  // The limit is above the largest Count, 500, so paging can't shorten the list.
  json list = cluster.get("/nodes/pve2/tasks", {"--source", "all", "--vmid", "200", "--typefilter",
                                                "vzdump", "--limit", "1000"});
  ASSERT_EQ(list.size(), c.Count) << list;
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].value("status", ""), c.Status);
    EXPECT_EQ(list[i]["user"], c.User);
    if (i > 0) {
      // Newest first, 60 seconds apart: with a count of 3 the start times are t, t - 60 and t -
      // 120.
      EXPECT_EQ(list[i - 1]["starttime"].get<long>() - list[i]["starttime"].get<long>(), 60);
    }
  }
  // The command prints one UPID per line. Three UPIDs of 60 characters, trimmed, make 3 * 60 + 2 =
  // 182, and 182 + 1 equals 3 * 61. This holds only while the UPIDs have equal length.
  EXPECT_EQ(trimmed(added.Out).size() + 1,
            c.Count * (list[0]["upid"].get<std::string>().size() + 1));
}

const std::vector<historyCase> historyCases = {
    {"one", {"--ago", "600"}, 1, "OK", "root@pam"},
    {"failed", {"--status", "job errors", "--user", "bob@pve"}, 1, "job errors", "bob@pve"},
    {"warnings", {"--status", "WARNINGS: 3", "--count", "3"}, 3, "WARNINGS: 3", "root@pam"},
    {"running", {"--status", "running"}, 1, "RUNNING", "root@pam"},
    {"many", {"--count", "500", "--ago", "3600"}, 500, "OK", "root@pam"},
};

INSTANTIATE_TEST_SUITE_P(control, taskHistory, ::testing::ValuesIn(historyCases),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace simtest

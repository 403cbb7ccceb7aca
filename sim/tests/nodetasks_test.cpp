// The node's task list: every filter, the keys and their value kinds, the
// order, and a running foreground request's task found while it runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <set>

#include "harness.h"

namespace simtest {
namespace {

// Keeps the list's order, so comparing the result checks sorting and filtering together. A missing
// type or id turns into "?", which shows up as a readable mismatch, such as "qmstop:?", in place
// of an exception.
std::vector<std::string> typesAndIds(const json& list) {
  std::vector<std::string> out;
  for (const json& e : list) out.push_back(e.value("type", "?") + ":" + e.value("id", "?"));
  return out;
}

// Returns the whole key set, so a comparison with it fails on an extra key as well as on a missing
// one.
std::set<std::string> keysOf(const json& entry) {
  std::set<std::string> keys;
  for (auto it = entry.begin(); it != entry.end(); ++it) keys.insert(it.key());
  return keys;
}

struct listCase {
  std::string Name;
  std::vector<std::string> Params;
  std::vector<std::string> Expected;  // type:id, in the order listed
};

// The demo's history on pve1 (newest first): vzstart 105 an hour ago, vzdump
// 101 a day ago, vzdump 104 (interrupted) and vzdump 100 two days ago. The
// test adds a finished qmstop of 100 with warnings and a running qmstart of 103.
const double secondsPerDay = 86400;
// Gives a Unix time in whole seconds as text; the cast drops the fraction, which std::to_string
// would otherwise print as decimals. The calls in listCases run when that table is built, not when
// a case runs, so bounds have to lie well away from the entries they separate.
std::string ago(double seconds) {
  return std::to_string(static_cast<long long>(time(nullptr) - seconds));
}

class nodeTasks : public ::testing::TestWithParam<listCase> {};

TEST_P(nodeTasks, FiltersAndOrder) {
  simCluster cluster;
  cluster.answerAtOnce();  // on purpose: a task left running without a client
  // An hour keeps qmstart running through the list read below, which the cases with source
  // "active" or "all" depend on.
  cluster.mustControl({"set", "duration", "qmstart", "3600"});
  cluster.mustControl({"set", "warnings", "qmstop", "2"});
  cluster.startTask("create", "/nodes/pve1/qemu/103/status/start");
  // The stop is waited for, so it has ended before the list is read and counts as archived. The
  // start above must not be waited for, as it would hold the test for its full hour.
  cluster.waitTask(cluster.startTask("create", "/nodes/pve1/qemu/100/status/stop"));
  json list = cluster.get("/nodes/pve1/tasks", GetParam().Params);
  EXPECT_EQ(typesAndIds(list), GetParam().Expected) << list.dump();
}

// Without a source only finished tasks are listed, so qmstart:103 is absent there. The bound of
// 1.5 days is 129600 seconds, half a day from both the entry one day old and those two days old.
// Start 1 and limit 2 skip qmstop:100 and take the next two, vzstart:105 and vzdump:101.
const std::vector<listCase> listCases = {
    {"archive by default",
     {},
     {"qmstop:100", "vzstart:105", "vzdump:101", "vzdump:104", "vzdump:100"}},
    {"active", {"--source", "active"}, {"qmstart:103"}},
    {"all",
     {"--source", "all"},
     {"qmstop:100", "qmstart:103", "vzstart:105", "vzdump:101", "vzdump:104", "vzdump:100"}},
    {"vmid", {"--source", "all", "--vmid", "100"}, {"qmstop:100", "vzdump:100"}},
    {"typefilter", {"--typefilter", "vzdump"}, {"vzdump:101", "vzdump:104", "vzdump:100"}},
    {"active of a type and guest",
     {"--source", "active", "--vmid", "103", "--typefilter", "qmstart"},
     {"qmstart:103"}},
    {"userfilter ignores case",
     {"--userfilter", "ROOT@"},
     {"qmstop:100", "vzstart:105", "vzdump:101", "vzdump:104", "vzdump:100"}},
    {"userfilter without a match", {"--userfilter", "alice"}, {}},
    {"statusfilter error", {"--statusfilter", "error"}, {"vzdump:104"}},
    {"statusfilter warning", {"--statusfilter", "warning"}, {"qmstop:100"}},
    {"statusfilter ok and error",
     {"--statusfilter", "ok,error"},
     {"vzstart:105", "vzdump:101", "vzdump:104", "vzdump:100"}},
    {"errors leaves out OK", {"--errors", "1"}, {"qmstop:100", "vzdump:104"}},
    {"running tasks pass the status filters",
     {"--source", "active", "--errors", "1", "--statusfilter", "error"},
     {"qmstart:103"}},
    {"since", {"--since", ago(1.5 * secondsPerDay)}, {"qmstop:100", "vzstart:105", "vzdump:101"}},
    {"until", {"--until", ago(1.5 * secondsPerDay)}, {"vzdump:104", "vzdump:100"}},
    {"start and limit", {"--start", "1", "--limit", "2"}, {"vzstart:105", "vzdump:101"}},
};

INSTANTIATE_TEST_SUITE_P(demo, nodeTasks, ::testing::ValuesIn(listCases), [](const auto& info) {
  std::string n = info.param.Name;
  // GoogleTest accepts only letters, digits and underscores in these names: "start and limit"
  // becomes "start_and_limit". Two case names that differ only in other characters would collide.
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(nodeTaskList, KeysAndValueKinds) {
  simCluster cluster;
  cluster.answerAtOnce();  // on purpose: a task left running without a client
  cluster.mustControl({"set", "duration", "qmstart", "3600"});
  cluster.startTask("create", "/nodes/pve1/qemu/103/status/start");
  json list = cluster.get("/nodes/pve1/tasks", {"--source", "all"});
  // With exactly one task running, two entries guarantee that at least one finished task goes
  // through the other branch below.
  ASSERT_GE(list.size(), 2u);
  const std::set<std::string> running = {"upid", "node", "pid",  "pstart", "starttime",
                                         "type", "id",   "user", "status"};
  std::set<std::string> finished = running;
  // The end time is the one key that tells the two forms apart, and the loop below uses its
  // presence to choose which form to expect.
  finished.insert("endtime");
  int seenRunning = 0;
  for (const json& e : list) {
    bool done = e.contains("endtime");
    EXPECT_EQ(keysOf(e), done ? finished : running) << e;
    // Numbers sent as strings, such as "103", fail here, as do fractions.
    for (const char* k : {"pid", "pstart", "starttime"}) EXPECT_TRUE(e[k].is_number_integer()) << e;
    for (const char* k : {"upid", "node", "type", "id", "user"}) EXPECT_TRUE(e[k].is_string()) << e;
    if (done) {
      EXPECT_TRUE(e["endtime"].is_number_integer()) << e;
      EXPECT_TRUE(e["status"].is_string()) << e;
    } else {
      EXPECT_EQ(e["status"], "RUNNING") << e;
      ++seenRunning;
    }
  }
  EXPECT_EQ(seenRunning, 1);
  // The vzdump entries in the history belong to pve1, so the same filter on pve2 has to come back
  // empty.
  EXPECT_TRUE(cluster.get("/nodes/pve2/tasks", {"--typefilter", "vzdump"}).empty());
  callResult bad = cluster.request("get", "/nodes/pve1/tasks", {"--statusfilter", "fine"});
  EXPECT_EQ(bad.Status, 255);
  EXPECT_NE(bad.Err.find("400 Parameter verification failed."), std::string::npos) << bad.Err;
}

TEST(nodeTaskList, FindsTheTaskOfAForegroundRequestWhileItRuns) {
  simCluster cluster;
  cluster.mustControl({"set", "duration", "qmstart", "3600"});
  // Started without waiting, and without answerAtOnce, so the client stays attached to its task
  // while the list is polled.
  childProcess client = cluster.start(
      {"pvesh", "create", "/nodes/pve1/qemu/103/status/start", "--output-format", "json"});
  json found;
  // The client needs some time to create its task, so the list is read again until the one
  // matching entry appears, for up to 30 seconds. The entry is kept for the checks after the wait.
  ASSERT_TRUE(waitFor(
      [&] {
        json list = cluster.get("/nodes/pve1/tasks",
                                {"--source", "active", "--vmid", "103", "--typefilter", "qmstart"});
        if (list.size() == 1) found = list[0];
        return list.size() == 1;
      },
      30));
  EXPECT_EQ(found["status"], "RUNNING");
  EXPECT_FALSE(found.contains("endtime"));
  EXPECT_TRUE(stillRunning(client.PID));
  // Ends the hour-long task early; the client still exits with 0 and prints the UPID, which must
  // be the one found in the list.
  kill(client.PID, SIGTERM);
  callResult r = finishChild(client, 30);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "\"" + found["upid"].get<std::string>() + "\"\n");
}

// A limit of 0 means nothing for the task list and everything for a task
// log; a log read through another node's path finds no file there.
TEST(nodeTaskList, LimitZeroAndTheWrongNodesLog) {
  simCluster cluster;
  // More than the default limit of 50, so the default read is visibly cut while the read with
  // limit 0 returns all 70 lines.
  cluster.mustControl({"set", "loglen", "qmstart", "70"});
  std::string upid = cluster.startTask("create", "/nodes/pve1/qemu/103/status/start");
  cluster.waitTask(upid);
  EXPECT_TRUE(cluster.get("/nodes/pve1/tasks", {"--source", "all", "--limit", "0"}).empty());
  EXPECT_EQ(cluster.get("/nodes/pve1/tasks", {"--source", "all", "--limit", "1"}).size(), 1u);
  EXPECT_EQ(cluster.taskLog(upid, 0, 0).size(), 70u);
  EXPECT_EQ(cluster.get("/nodes/pve1/tasks/" + upid + "/log").size(), 50u) << "50 by default";
  callResult r = cluster.request("get", "/nodes/pve2/tasks/" + upid + "/log");
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(json::parse(r.Out),
            json::parse(R"([{"n":1,"t":"unable to open file - No such file or directory"}])"));
}

}  // namespace
}  // namespace simtest

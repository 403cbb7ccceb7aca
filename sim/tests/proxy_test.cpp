// Requests for another node: run there, with the whole remote output as the
// answer (one JSON string when it is not one JSON value), remote failures as
// "proxy handler failed: ...", and an offline node failing as ssh does.
#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>

#include <algorithm>

#include "harness.h"

namespace simtest {
namespace {

// Seconds as a fraction, from a clock that changes to the system time don't affect: 2 s and
// 500000000 ns give 2.5. Only differences between two readings mean anything.
double monotonicNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct proxyCase {
  std::string Name;
  std::vector<std::vector<std::string>> Setup;
  std::vector<std::string> Argv;  // after pvesh
  int Status;
  std::string Err;  // exactly
  // Checks standard output.
  std::function<void(const std::string&)> Out;
};

class otherNode : public ::testing::TestWithParam<proxyCase> {};

TEST_P(otherNode, AnswersAsTheRemoteClientDid) {
  const proxyCase& c = GetParam();
  simCluster cluster;
  for (const auto& command : c.Setup) cluster.mustControl(command);
  std::vector<std::string> argv = {"pvesh"};
  // The case's arguments go in as they are, so each case has to name its own output format.
  argv.insert(argv.end(), c.Argv.begin(), c.Argv.end());
  callResult r = cluster.tool(argv);
  EXPECT_EQ(r.Status, c.Status) << r.Err;
  // Compared in full, so an empty Err also demands that nothing was written to standard error.
  EXPECT_EQ(r.Err, c.Err);
  c.Out(r.Out);
}

// The remote output of a task that printed lines, glued as the local client
// collects it (each line without its line break): "line...line\"UPID\"".
void isWrappedTaskOutput(const std::string& out, const std::string& firstLine,
                         const std::string& type) {
  // With exceptions off, text that isn't JSON gives a discarded value, and the next check fails
  // showing the raw output. An ASSERT here leaves only this helper, not the test that called it.
  json j = json::parse(out, nullptr, false);
  ASSERT_TRUE(j.is_string()) << out;
  std::string text = j;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line of JSON";
  // The check on the raw output can't see a line break inside the string, since JSON writes it as
  // a backslash and an n. The decoded text is therefore searched as well.
  EXPECT_EQ(text.find('\n'), std::string::npos) << "no line breaks inside: " << text;
  EXPECT_EQ(text.substr(0, firstLine.size()), firstLine) << text;
  // Searched from the end, because the quoted UPID comes last and a log line before it could hold
  // similar text.
  size_t quote = text.rfind("\"UPID:pve2:");
  ASSERT_NE(quote, std::string::npos) << text;
  // Strictly greater means that something stands between the first line and the UPID, so more than
  // one line of output was collected.
  EXPECT_GT(quote, firstLine.size()) << text;
  std::string upid = text.substr(quote);
  EXPECT_NE(upid.find(":" + type + ":"), std::string::npos) << text;
  // A UPID ends with a colon, followed here by its closing quote; anything glued on after it would
  // fail.
  EXPECT_EQ(upid.substr(upid.size() - 2), ":\"") << text;
}

// Status is that of the request, not of the task: the failed task still gives 0, with its reason
// on standard error, while a refusal before the task gives 255 and no output.
const std::vector<proxyCase> proxyCases = {
    {"read",
     {},
     {"get", "/nodes/pve2/lxc/201/status/current", "--output-format", "json"},
     0,
     "",
     [](const std::string& out) {
       json j = json::parse(out, nullptr, false);
       ASSERT_TRUE(j.is_object()) << out;
       EXPECT_EQ(j["vmid"], 201);
     }},
    {"task with output lines",
     {{"set", "loglen", "vzdump", "6"}},
     {"create", "/nodes/pve2/vzdump", "--vmid", "201", "--storage", "local", "--output-format",
      "json"},
     0,
     "",
     [](const std::string& out) {
       isWrappedTaskOutput(out,
                           "INFO: starting new backup job: vzdump 201 --storage local "
                           "--mode snapshot --compress 0 --node pve2",
                           "vzdump");
     }},
    {"task without output lines",
     {},
     {"create", "/nodes/pve2/lxc/203/status/start", "--output-format", "json"},
     0,
     "",
     [](const std::string& out) {
       json j = json::parse(out, nullptr, false);
       ASSERT_TRUE(j.is_string()) << out;
       // A search backwards from position 0 can match only at the start, so 0 means the answer
       // begins with the UPID and no output line comes before it.
       EXPECT_EQ(j.get<std::string>().rfind("UPID:pve2:", 0), 0u) << out;
     }},
    {"failed task",
     {{"set", "fail", "vzstart", "startup for container '203' failed"}},
     {"create", "/nodes/pve2/lxc/203/status/start", "--output-format", "json"},
     0,
     "startup for container '203' failed\n",
     [](const std::string& out) {
       // The failure's closing lines are not part of a client's output.
       json j = json::parse(out, nullptr, false);
       ASSERT_TRUE(j.is_string()) << out;
       EXPECT_EQ(j.get<std::string>().find("TASK"), std::string::npos) << out;
     }},
    {"update that prints a line",
     {{"set", "lock", "202", "backup"}},
     {"set", "/nodes/pve2/qemu/202/config", "--delete", "lock", "--skiplock", "1",
      "--output-format", "json"},
     0,
     "",
     [](const std::string& out) {
       // The whole output is compared: a single printed line, which isn't JSON by itself, comes
       // back as one JSON string.
       EXPECT_EQ(out, "\"update VM 202: -delete lock -skiplock 1\"\n");
     }},
    {"refused before the task",
     {},
     {"create", "/nodes/pve2/lxc/201/status/start", "--output-format", "json"},
     255,
     "proxy handler failed: CT 201 already running\n",
     [](const std::string& out) { EXPECT_EQ(out, ""); }},
    {"remote error of several lines",
     {},
     {"create", "/nodes/pve2/vzdump", "--vmid", "abc", "--output-format", "json"},
     255,
     "400 Parameter verification failed.\n"
     "vmid: invalid format - value does not look like a valid VMID\n"
     "\n"
     "proxy handler failed: pvesh create <api_path> [OPTIONS] [FORMAT_OPTIONS]\n",
     [](const std::string& out) { EXPECT_EQ(out, ""); }},
    {"offline node",
     {},
     {"get", "/nodes/pve3/status", "--output-format", "json"},
     255,
     "proxy handler failed: ssh: connect to host 10.10.10.13 port 22: No route to host\n",
     [](const std::string& out) { EXPECT_EQ(out, ""); }},
    {"unknown node",
     {},
     {"get", "/nodes/pve9/status", "--output-format", "json"},
     255,
     "hostname lookup 'pve9' failed - failed to get address info for: pve9: Name or service not "
     "known\n",
     [](const std::string& out) { EXPECT_EQ(out, ""); }},
    {"answer-at-once platform",
     {{"set", "foreground", "off"}},  // on purpose: its remote answer is the bare UPID
     {"create", "/nodes/pve2/vzdump", "--vmid", "201", "--storage", "local", "--output-format",
      "json"},
     0,
     "",
     [](const std::string& out) { EXPECT_EQ(out.rfind("\"UPID:pve2:", 0), 0u) << out; }},
};

INSTANTIATE_TEST_SUITE_P(demo, otherNode, ::testing::ValuesIn(proxyCases), [](const auto& info) {
  std::string n = info.param.Name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(otherNode, PrintsNothingUntilTheRemoteTaskHasEnded) {
  simCluster cluster;
  // Five seconds for 60 lines leave a stretch in which lines are already in the log while the task
  // still runs.
  cluster.mustControl({"set", "duration", "vzdump", "5"});
  cluster.mustControl({"set", "loglen", "vzdump", "60"});
  childProcess client = cluster.start({"pvesh", "create", "/nodes/pve2/vzdump", "--vmid", "201",
                                       "--storage", "local", "--output-format", "json"});
  std::string upid;
  // Waiting for five log lines gives the silence check its meaning: before that, the client could
  // be silent simply because the task had written nothing.
  ASSERT_TRUE(waitFor(
      [&] {
        json list = cluster.get("/nodes/pve2/tasks", {"--source", "active"});
        if (!list.empty()) upid = list[0]["upid"];
        return !upid.empty() && cluster.taskLog(upid).size() >= 5;
      },
      30));
  // The task has written lines by now; none has reached the local client.
  struct pollfd p = {client.OutFd, POLLIN, 0};
  // A timeout of 0 looks once without waiting. The result 0 means no data and no hang-up, so a
  // client that had closed its output would fail here too.
  EXPECT_EQ(poll(&p, 1, 0), 0) << "output before the remote request ended";
  EXPECT_TRUE(stillRunning(client.PID));
  callResult r = finishChild(client, 60);
  EXPECT_EQ(r.Status, 0) << r.Err;
  json j = json::parse(r.Out, nullptr, false);
  ASSERT_TRUE(j.is_string()) << r.Out;
  // Every line the task printed, each without its line break, then the
  // quoted UPID: the closing TASK OK is not part of a client's output.
  std::vector<std::string> log = cluster.taskLog(upid);
  ASSERT_EQ(log.size(), 60u);
  EXPECT_EQ(log.back(), "TASK OK");
  std::string glued;
  // Stops one short of the end to leave out TASK OK, so 59 of the 60 lines are joined. Writing i +
  // 1 on the left avoids the wrap-around that size() - 1 has on an empty log.
  for (size_t i = 0; i + 1 < log.size(); ++i) glued += log[i];
  EXPECT_EQ(j.get<std::string>(), glued + "\"" + upid + "\"");
}

TEST(otherNode, AnOfflineNodeFailsAfterTheDelaySet) {
  simCluster cluster;
  cluster.mustControl({"set", "offline-delay", "0.6"});
  double start = monotonicNow();
  callResult r = cluster.request("get", "/nodes/pve3/status");
  double took = monotonicNow() - start;
  EXPECT_EQ(r.Status, 255);
  EXPECT_NE(r.Err.find("No route to host"), std::string::npos) << r.Err;
  // Slightly below the 0.6 set, to allow for timing differences. There is no upper bound, so a
  // busy machine can't fail the test.
  EXPECT_GE(took, 0.55);
  // A few seconds unless a test says otherwise.
  std::string fresh = cluster.dir() + "/fresh";
  // A second simulation in its own directory, so the value shown below is the one init gives and
  // not the 0.6 set above.
  EXPECT_EQ(
      finishChild(spawnChild(SIM_EXE, {"tarnfold-sim", "init", fresh, "empty"}, ""), 30).Status, 0);
  EXPECT_NE(finishChild(spawnChild(SIM_EXE, {"tarnfold-sim", "show", fresh}, ""), 30)
                .Out.find("offline-delay 3"),
            std::string::npos);
}

}  // namespace
}  // namespace simtest

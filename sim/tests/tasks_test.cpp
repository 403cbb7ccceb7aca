// Tasks in simulated time: their status and log over several reads, log
// paging, failures, the foreground mode, and the effect of every request.
// The lifecycle tests watch a running task through status reads, which
// needs the platform that answers a task request at once; they switch to it
// on purpose.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "harness.h"

namespace simtest {
namespace {

// Sorted, so that checks don't depend on the order of the listing; expected names must therefore
// be written in alphabetical order.
std::vector<std::string> names(const json& snapshots) {
  std::vector<std::string> out;
  for (const json& s : snapshots) out.push_back(s["name"]);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(taskLifecycle, StopsOnTheKthStatusReadAndOnlyThenTakesEffect) {
  simCluster cluster;
  cluster.answerAtOnce();
  // The third status read is the one that finds the task ended: the loop below makes reads 1 and
  // 2, the call after it read 3. Reading the log or the guest between them does not count, or the
  // task would end inside the loop.
  cluster.mustControl({"set", "reads", "qmstart", "3"});
  cluster.mustControl({"set", "loglen", "qmstart", "10"});
  std::string upid = cluster.startTask("create", "/nodes/pve1/qemu/103/status/start");
  EXPECT_TRUE(upid.rfind("UPID:pve1:", 0) == 0 && upid.back() == ':') << upid;
  // Type, guest ID and user stand next to each other in the UPID, so one search checks the three
  // fields and their order.
  EXPECT_NE(upid.find(":qmstart:103:root@pam:"), std::string::npos) << upid;

  std::vector<std::string> previous;
  for (int read = 1; read <= 2; ++read) {
    json s = cluster.taskStatus(upid);
    EXPECT_EQ(s["status"], "running") << "read " << read;
    EXPECT_FALSE(s.contains("exitstatus"));
    // The guest must still be stopped here: the start takes effect when the task ends, not when it
    // is requested.
    EXPECT_EQ(cluster.guestResource(103)["status"], "stopped");
    std::vector<std::string> log = cluster.taskLog(upid);
    EXPECT_GT(log.size(), previous.size()) << "the log grows while the task runs";
    // Only at the end: lines already read never change.
    EXPECT_TRUE(std::equal(previous.begin(), previous.end(), log.begin())) << "read " << read;
    // Kept for the next round, which needs more lines than this and the same ones at the front. In
    // the first round it is empty, so one line of log is enough.
    previous = log;
  }
  json s = cluster.taskStatus(upid);
  EXPECT_EQ(s["status"], "stopped");
  EXPECT_EQ(s["exitstatus"], "OK");
  EXPECT_TRUE(s["pid"].is_number_integer() && s["starttime"].is_number_integer());
  std::vector<std::string> log = cluster.taskLog(upid);
  // The set length counts the closing "TASK OK" line as well.
  EXPECT_EQ(log.size(), 10u);
  EXPECT_EQ(log.back(), "TASK OK");
  EXPECT_EQ(cluster.guestResource(103)["status"], "running");
}

TEST(taskLifecycle, LogPagesByStartAndLimit) {
  simCluster cluster;
  cluster.mustControl({"set", "loglen", "vzdump", "1500"});
  std::string upid =
      cluster.startTask("create", "/nodes/pve1/vzdump", {"--vmid", "100", "--storage", "local"});
  cluster.waitTask(upid);
  json first =
      cluster.get("/nodes/pve1/tasks/" + upid + "/log", {"--start", "0", "--limit", "1000"});
  ASSERT_EQ(first.size(), 1000u);
  EXPECT_EQ(first[0]["n"], 1);
  EXPECT_EQ(first[999]["n"], 1000);
  EXPECT_EQ(cluster.taskLog(upid, 1000).size(), 500u);
  EXPECT_EQ(cluster.taskLog(upid, 1500).size(), 0u);
  EXPECT_EQ(cluster.taskLog(upid, 0, 50).size(), 50u);
  EXPECT_EQ(cluster.taskLog(upid, 1000).back(), "TASK OK");
}

TEST(taskLifecycle, LogCanGrowByMoreThanAThousandLinesBetweenReads) {
  simCluster cluster;
  cluster.answerAtOnce();
  cluster.mustControl({"set", "reads", "vzdump", "3"});
  // Three status reads share 3601 lines, about 1200 for each if the growth is even, which puts
  // more than 1000 between two reads. The limit of 5000 used below is above the full length, so
  // the sizes compared are those of the whole log and not of a page.
  cluster.mustControl({"set", "loglen", "vzdump", "3601"});
  std::string upid =
      cluster.startTask("create", "/nodes/pve1/vzdump", {"--vmid", "100", "--storage", "local"});
  cluster.taskStatus(upid);
  size_t first = cluster.taskLog(upid, 0, 5000).size();
  // This status read is what moves the task on; without it the second log read would find nothing
  // new.
  cluster.taskStatus(upid);
  size_t second = cluster.taskLog(upid, 0, 5000).size();
  EXPECT_GT(second - first, 1000u) << first << " then " << second;
  EXPECT_EQ(cluster.taskStatus(upid)["status"], "stopped");
  EXPECT_EQ(cluster.taskLog(upid, 0, 5000).size(), 3601u);
}

TEST(taskLifecycle, FailureEndsTheLogWithTheReason) {
  simCluster cluster;
  cluster.mustControl({"set", "fail", "qmstart", "start failed: QEMU exited with code 1"});
  std::string upid = cluster.startTask("create", "/nodes/pve1/qemu/103/status/start");
  json s = cluster.waitTask(upid);
  EXPECT_EQ(s["exitstatus"], "start failed: QEMU exited with code 1");
  std::vector<std::string> log = cluster.taskLog(upid);
  // Guards the index size() - 2 below. A failed task closes its log with an empty line and then
  // the reason after "TASK ERROR: ".
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "");
  EXPECT_EQ(log.back(), "TASK ERROR: start failed: QEMU exited with code 1");
  // A failed start has no effect on the guest.
  EXPECT_EQ(cluster.guestResource(103)["status"], "stopped");
}

// The log file grows by the chunks its writer copies into it, so a read
// while the task runs may end in a line that is not whole yet; once the
// task has ended the log is whole again.
TEST(taskLifecycle, LogWrittenInChunksMayEndInAPartialLine) {
  simCluster cluster;
  cluster.answerAtOnce();
  // The task ends on the sixth status read, so the loop below collects five logs of a running
  // task, each a chance to catch a line cut short.
  cluster.mustControl({"set", "reads", "qmstart", "6"});
  cluster.mustControl({"set", "loglen", "qmstart", "8"});
  cluster.mustControl({"set", "logchunk", "qmstart", "7"});
  std::string upid = cluster.startTask("create", "/nodes/pve1/qemu/103/status/start");
  std::vector<std::vector<std::string>> seen;
  while (cluster.taskStatus(upid)["status"] == "running") seen.push_back(cluster.taskLog(upid));
  // Read after the loop has seen the task end, so this is the complete log that the earlier reads
  // are measured against.
  const std::vector<std::string> whole = cluster.taskLog(upid);
  ASSERT_EQ(whole.size(), 8u);
  EXPECT_EQ(whole.back(), "TASK OK");
  std::string wholeText;
  // A newline follows the last line too, so the character after a complete final line exists and
  // can be looked at below.
  for (const std::string& line : whole) wholeText += line + "\n";
  int partial = 0;
  for (const auto& log : seen) {
    // An empty log reads as this one line, which is not part of the log's text and would fail the
    // prefix check.
    if (log == std::vector<std::string>{"no content"}) continue;
    std::string text;
    // Newlines go between the lines but not after the last one, so the text stops exactly where
    // the read stopped.
    for (size_t i = 0; i < log.size(); ++i) text += (i ? "\n" : "") + log[i];
    EXPECT_EQ(wholeText.compare(0, text.size(), text), 0) << "a prefix of the log: " << text;
    // The next character of the full log tells whether the last line was whole. With "ab\ncd\n" in
    // full and a read of "ab" and "c", the text has 4 characters and the character at index 4 is
    // 'd', so the line is partial; after "cd" it would be the newline.
    if (!log.empty() && wholeText[text.size()] != '\n') ++partial;
  }
  EXPECT_GT(partial, 0) << "some read ends inside a line";
}

TEST(taskLifecycle, EmptyLogReadsNoContent) {
  simCluster cluster;
  cluster.mustControl({"set", "loglen", "qmstop", "0"});
  std::string upid = cluster.startTask("create", "/nodes/pve1/qemu/100/status/stop");
  cluster.waitTask(upid);
  json log = cluster.get("/nodes/pve1/tasks/" + upid + "/log", {"--start", "0", "--limit", "1000"});
  // With length 0 even the "TASK OK" line is missing, and the reader gets one placeholder line
  // instead of an empty list. Reading past the end of a log that has lines gives an empty list.
  EXPECT_EQ(log, json::parse(R"([{"n":1,"t":"no content"}])"));
}

TEST(taskLifecycle, DurationRunsOnTheWallClock) {
  simCluster cluster;
  cluster.answerAtOnce();
  // Two durations far apart: the short task can be waited for while the long one is sure to be
  // running still, however often its status is read.
  cluster.mustControl({"set", "duration", "qmstart", "3600"});
  cluster.mustControl({"set", "duration", "vzstart", "0.2"});
  std::string slow = cluster.startTask("create", "/nodes/pve1/qemu/103/status/start");
  std::string quick = cluster.startTask("create", "/nodes/pve2/lxc/203/status/start");
  EXPECT_EQ(cluster.taskStatus(slow)["status"], "running");
  EXPECT_EQ(cluster.waitTask(quick)["exitstatus"], "OK");
  EXPECT_EQ(cluster.taskStatus(slow)["status"], "running");
  json recent = cluster.get("/cluster/tasks");
  // The quick task was started later, so an order by start time alone would put it first.
  EXPECT_EQ(recent[0]["upid"], slow) << "running tasks come first";
  EXPECT_FALSE(recent[0].contains("endtime"));
}

TEST(taskLifecycle, ShutdownGivesUpAtItsTimeout) {
  simCluster cluster;
  // The guest would need far longer than the timeout of 1 passed below, so the task ends by giving
  // up. The guest keeps running, as the shutdown does not turn into a forced stop.
  cluster.mustControl({"set", "duration", "qmshutdown", "3600"});
  std::string upid =
      cluster.startTask("create", "/nodes/pve1/qemu/100/status/shutdown", {"--timeout", "1"});
  json s = cluster.waitTask(upid);
  EXPECT_EQ(s["exitstatus"], "VM quit/powerdown failed - got timeout");
  EXPECT_EQ(cluster.guestResource(100)["status"], "running");
}

TEST(taskLifecycle, BackupLocksTheGuestWhileItRuns) {
  simCluster cluster;
  cluster.answerAtOnce();
  // Two reads keep the task running until waitTask below. The guest read and the refused snapshot
  // in between are not status reads and do not bring its end closer.
  cluster.mustControl({"set", "reads", "vzdump", "2"});
  std::string upid =
      cluster.startTask("create", "/nodes/pve1/vzdump", {"--vmid", "100", "--storage", "pbs"});
  // The lock is there before the first status read, unlike the effects of a task, which show at
  // its end.
  EXPECT_EQ(cluster.guestResource(100)["lock"], "backup");
  callResult r = cluster.request("create", "/nodes/pve1/qemu/100/snapshot", {"--snapname", "x1"});
  EXPECT_EQ(r.Status, 255);
  EXPECT_EQ(r.Err, "VM is locked (backup)\n");
  cluster.waitTask(upid);
  EXPECT_FALSE(cluster.guestResource(100).contains("lock"));
}

// Returns only lines closed by a newline and drops an unfinished tail: "a\nb\nc" gives "a" and
// "b", since the search from index 4 finds no newline. Empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  return lines;
}

// Turns a JSON string into its plain text, and anything else into "". Passing false switches off
// exceptions, so a line that is not JSON, such as a log line, parses to a discarded value that is
// not a string.
std::string unquote(const std::string& line) {
  json j = json::parse(line, nullptr, false);
  return j.is_string() ? j.get<std::string>() : "";
}

// The tests here that don't call answerAtOnce run in this mode.
TEST(foregroundMode, IsTheDefaultAfterInit) {
  simCluster cluster;
  EXPECT_NE(cluster.control({"show"}).Out.find("foreground on"), std::string::npos);
}

TEST(foregroundMode, PrintsTheTaskOutputAsItIsWrittenAndTheQuotedUpidLast) {
  simCluster cluster;
  // Long enough for the first line to be read while the client is alive, and well within the limit
  // given to finishChild.
  cluster.mustControl({"set", "duration", "vzdump", "4"});
  cluster.mustControl({"set", "loglen", "vzdump", "30"});
  childProcess client = cluster.start({"pvesh", "create", "/nodes/pve1/vzdump", "--vmid", "101",
                                       "--storage", "local", "--output-format", "json"});
  // The first line arrives while the task still runs.
  std::string first;
  ASSERT_TRUE(readUntil(client.OutFd, first, "\n", 30)) << first;
  // Compared as a prefix, because the read may have brought more than the first line.
  EXPECT_EQ(first.rfind("INFO: starting new backup job: vzdump 101", 0), 0u) << first;
  EXPECT_TRUE(stillRunning(client.PID)) << "the output comes as the task writes it";
  callResult r = finishChild(client, 60);
  // What readUntil took from the pipe can't be read again by finishChild, so it is put back in
  // front before the lines are counted.
  r.Out = first + r.Out;
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  std::vector<std::string> lines = linesOf(r.Out);
  ASSERT_EQ(lines.size(), 30u);  // 29 lines of the log without "TASK OK", then the UPID
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("TASK", 0), std::string::npos);
  std::string upid = unquote(lines.back());
  EXPECT_EQ(upid.rfind("UPID:pve1:", 0), 0u) << lines.back();
  EXPECT_EQ(cluster.taskStatus(upid)["exitstatus"], "OK");
  // The closing line is in the log read through the API, though the client left it out of its
  // output.
  EXPECT_EQ(cluster.taskLog(upid).back(), "TASK OK");
}

// Describes one client run. When UPID is false, standard output must be empty and ExitStatus is
// not looked at, because the request was refused before there was a task.
struct foregroundCase {
  std::string Name;
  std::vector<std::string> Setup;  // one control command, or none
  std::vector<std::string> Argv;   // after "pvesh"
  int Status;
  std::string Err;         // standard error, exactly
  bool UPID;               // the last line of standard output is the quoted UPID
  std::string ExitStatus;  // of the task, when there is one
};

class foreground : public ::testing::TestWithParam<foregroundCase> {};

TEST_P(foreground, EndsAsARealClientDoes) {
  const foregroundCase& c = GetParam();
  simCluster cluster;
  // An empty Setup means the cluster is used as it was created.
  if (!c.Setup.empty()) cluster.mustControl(c.Setup);
  std::vector<std::string> argv = {"pvesh"};
  argv.insert(argv.end(), c.Argv.begin(), c.Argv.end());
  callResult r = cluster.tool(argv);
  EXPECT_EQ(r.Status, c.Status) << r.Err;
  EXPECT_EQ(r.Err, c.Err);
  std::vector<std::string> lines = linesOf(r.Out);
  if (!c.UPID) {
    EXPECT_EQ(r.Out, "");
    return;
  }
  ASSERT_FALSE(lines.empty());
  // The UPID is quoted in JSON output and bare in text output, so the request's own words decide
  // how it is read. This variable hides the json type for the rest of the function.
  bool json = std::find(argv.begin(), argv.end(), "json") != argv.end();
  std::string upid = json ? unquote(lines.back()) : lines.back();
  // Stops here if the last line is something else, as the status lookup below needs a real UPID.
  ASSERT_EQ(upid.rfind("UPID:", 0), 0u) << r.Out;
  EXPECT_EQ(cluster.taskStatus(upid)["exitstatus"], c.ExitStatus);
}

// Two kinds of failure are kept apart. One that happens inside the task gives client status 0, the
// reason on standard error and a UPID; one that refuses the request gives a non-zero status and no
// UPID. Starting a running guest falls on different sides: a VM fails in its task, a container is
// refused.
const std::vector<foregroundCase> foregroundCases = {
    {"task failure",
     {"set", "fail", "qmstart", "start failed: QEMU exited with code 1"},
     {"create", "/nodes/pve1/qemu/103/status/start", "--output-format", "json"},
     0,
     "start failed: QEMU exited with code 1\n",
     true,
     "start failed: QEMU exited with code 1"},
    {"VM already running",
     {},
     {"create", "/nodes/pve1/qemu/100/status/start", "--output-format", "json"},
     0,
     "VM 100 already running\n",
     true,
     "VM 100 already running"},
    {"warnings",
     {"set", "warnings", "vzdump", "2"},
     {"create", "/nodes/pve1/vzdump", "--vmid", "101", "--storage", "local", "--output-format",
      "json"},
     0,
     "Task finished with 2 warning(s)!\n",
     true,
     "WARNINGS: 2"},
    {"text output", {}, {"create", "/nodes/pve1/qemu/103/status/start"}, 0, "", true, "OK"},
    {"container already running",
     {},
     {"create", "/nodes/pve1/lxc/101/status/start", "--output-format", "json"},
     255,
     "CT 101 already running\n",
     false,
     ""},
    {"shutdown of a paused VM",
     {"set", "status", "103", "paused"},
     {"create", "/nodes/pve1/qemu/103/status/shutdown", "--output-format", "json"},
     255,
     "VM is paused - cannot shutdown\n",
     false,
     ""},
    {"locked guest",
     {},
     {"create", "/nodes/pve1/qemu/104/status/start", "--output-format", "json"},
     255,
     "VM is locked (backup)\n",
     false,
     ""},
    {"guest that does not exist",
     {},
     {"create", "/nodes/pve1/qemu/777/status/start", "--output-format", "json"},
     2,
     "Configuration file 'nodes/pve1/qemu-server/777.conf' does not exist\n",
     false,
     ""},
};

INSTANTIATE_TEST_SUITE_P(demo, foreground, ::testing::ValuesIn(foregroundCases),
                         [](const auto& info) {
                           std::string n = info.param.Name;
                           // Test names may hold only letters, digits and underscores, so "VM
                           // already running" becomes "VM_already_running". Names must still
                           // differ after this. The cast is needed because isalnum is undefined
                           // for negative char values.
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Check runs twice on the same cluster, so it has to read without changing anything and hold both
// times. A value in Params that ends in '*' stands for a volume and is replaced before the request
// is sent.
struct effectCase {
  std::string Name;
  std::string Method;
  std::string Path;
  std::vector<std::string> Params;
  std::string ExitStatus;  // of the task
  std::function<void(const simCluster&)> Check;
};

class effects : public ::testing::TestWithParam<effectCase> {};

// The cases don't build on each other, since the test makes a new cluster for each. For a task
// that is meant to fail, Check shows that the guest or the snapshot list is as it was.
const std::vector<effectCase> effectCases = {
    {"start",
     "create",
     "/nodes/pve1/qemu/103/status/start",
     {},
     "OK",
     [](const simCluster& c) { EXPECT_EQ(c.guestResource(103)["status"], "running"); }},
    {"stop",
     "create",
     "/nodes/pve1/lxc/101/status/stop",
     {},
     "OK",
     [](const simCluster& c) { EXPECT_EQ(c.guestResource(101)["status"], "stopped"); }},
    {"shutdown",
     "create",
     "/nodes/pve1/qemu/100/status/shutdown",
     {"--timeout", "60"},
     "OK",
     [](const simCluster& c) { EXPECT_EQ(c.guestResource(100)["status"], "stopped"); }},
    {"reboot",
     "create",
     "/nodes/pve1/lxc/102/status/reboot",
     {},
     "OK",
     [](const simCluster& c) { EXPECT_EQ(c.guestResource(102)["status"], "running"); }},
    {"resume",
     "create",
     "/nodes/pve2/qemu/200/status/resume",
     {},
     "OK",
     [](const simCluster& c) { EXPECT_EQ(c.guestResource(200)["status"], "running"); }},
    {"live migration",
     "create",
     "/nodes/pve1/qemu/100/migrate",
     {"--target", "pve2", "--online", "1", "--with-local-disks", "1"},
     "OK",
     [](const simCluster& c) {
       // Being listed on pve2 is not enough: the configuration must also be gone from pve1, where
       // reading it now ends with status 2.
       json g = c.guestResource(100);
       EXPECT_EQ(g["node"], "pve2");
       EXPECT_EQ(g["status"], "running");
       EXPECT_EQ(c.request("get", "/nodes/pve1/qemu/100/config").Status, 2);
     }},
    {"container restart migration",
     "create",
     "/nodes/pve1/lxc/101/migrate",
     {"--target", "pve2", "--restart", "1"},
     "OK",
     [](const simCluster& c) { EXPECT_EQ(c.guestResource(101)["node"], "pve2"); }},
    {"migration with a host device",
     "create",
     "/nodes/pve2/qemu/202/migrate",
     {"--target", "pve1", "--online", "1"},
     "can't migrate VM which uses local devices: hostpci0",
     [](const simCluster& c) { EXPECT_EQ(c.guestResource(202)["node"], "pve2"); }},
    {"snapshot create",
     "create",
     "/nodes/pve1/qemu/100/snapshot",
     {"--snapname", "nightly"},
     "OK",
     [](const simCluster& c) {
       json list = c.get("/nodes/pve1/qemu/100/snapshot");
       EXPECT_EQ(names(list), (std::vector<std::string>{"before-upgrade", "clean-install",
                                                        "current", "nightly"}));
       // The new snapshot goes between the last one and "current": nightly takes before-upgrade as
       // its parent, and current now points to nightly.
       for (const json& s : list) {
         if (s["name"] == "nightly") {
           EXPECT_EQ(s["parent"], "before-upgrade");
         }
         if (s["name"] == "current") {
           EXPECT_EQ(s["parent"], "nightly");
         }
       }
     }},
    {"snapshot create under a used name",
     "create",
     "/nodes/pve1/qemu/100/snapshot",
     {"--snapname", "clean-install"},
     "snapshot name 'clean-install' already used",
     [](const simCluster& c) { EXPECT_EQ(c.get("/nodes/pve1/qemu/100/snapshot").size(), 3u); }},
    {"rollback",
     "create",
     "/nodes/pve1/qemu/100/snapshot/clean-install/rollback",
     {},
     "OK",
     [](const simCluster& c) {
       // The guest was running before; the rollback leaves it stopped, with the snapshot it went
       // back to as its parent.
       EXPECT_EQ(c.guestResource(100)["status"], "stopped");
       EXPECT_EQ(c.get("/nodes/pve1/qemu/100/config")["parent"], "clean-install");
     }},
    {"snapshot delete",
     "delete",
     "/nodes/pve1/qemu/100/snapshot/clean-install",
     {},
     "OK",
     [](const simCluster& c) {
       json list = c.get("/nodes/pve1/qemu/100/snapshot");
       EXPECT_EQ(names(list), (std::vector<std::string>{"before-upgrade", "current"}));
       for (const json& s : list) {
         if (s["name"] == "before-upgrade") {
           // Its parent was the deleted snapshot. The key must be missing, not left pointing at a
           // name that is gone.
           EXPECT_FALSE(s.contains("parent"));
         }
       }
     }},
    {"backup to a directory",
     "create",
     "/nodes/pve1/vzdump",
     {"--vmid", "102", "--storage", "local", "--mode", "snapshot", "--compress", "zstd"},
     "OK",
     [](const simCluster& c) {
       // Counted rather than just found, so that a backup written a second time would show as 2.
       int found = 0;
       for (const json& v : c.get("/nodes/pve1/storage/local/content", {"--content", "backup"})) {
         std::string id = v["volid"];
         // ".tar.zst" has 8 characters; the size check keeps size() - 8 from wrapping below zero.
         if (id.find("local:backup/vzdump-lxc-102-") == 0 && id.size() > 8 &&
             id.substr(id.size() - 8) == ".tar.zst")
           ++found;
       }
       EXPECT_EQ(found, 1);
     }},
    {"backup to the backup server",
     "create",
     "/nodes/pve1/vzdump",
     {"--vmid", "103", "--storage", "pbs", "--mode", "stop", "--compress", "0"},
     "OK",
     [](const simCluster& c) {
       // Asked through pve2 although the backup ran on pve1: the storage shows the same content
       // from both nodes. A size of 1 also means that guest 103 had no backup there before.
       json list =
           c.get("/nodes/pve2/storage/pbs/content", {"--content", "backup", "--vmid", "103"});
       ASSERT_EQ(list.size(), 1u);
       EXPECT_EQ(list[0]["volid"].get<std::string>().rfind("pbs:backup/vm/103/", 0), 0u);
     }},
    {"backup of a locked guest",
     "create",
     "/nodes/pve1/vzdump",
     {"--vmid", "104", "--storage", "local"},
     "job errors",
     [](const simCluster& c) { EXPECT_EQ(c.guestResource(104)["lock"], "backup"); }},
    {"restore to a new ID",
     "create",
     "/nodes/pve1/lxc",
     {"--vmid", "150", "--ostemplate", "pbs:backup/ct/101/*", "--restore", "1", "--storage",
      "local-lvm"},
     "OK",
     [](const simCluster& c) {
       // The guest did not exist before. Its name comes out of the archive of guest 101, and the
       // lock must be gone once the restore has ended.
       json g = c.guestResource(150);
       EXPECT_EQ(g["name"], "db01");
       EXPECT_EQ(g["type"], "lxc");
       EXPECT_EQ(g["status"], "stopped");
       EXPECT_FALSE(g.contains("lock"));
     }},
    {"restore over an existing guest",
     "create",
     "/nodes/pve1/qemu",
     {"--vmid", "103", "--archive", "pbs:backup/vm/100/*", "--storage", "local-lvm", "--force",
      "1"},
     "OK",
     [](const simCluster& c) {
       // The name is replaced by the one in the archive of guest 100, while the pool belongs to ID
       // 103 and stays.
       json g = c.guestResource(103);
       EXPECT_EQ(g["name"], "web01");
       EXPECT_EQ(g["pool"], "dev") << "the ID keeps its pool";
     }},
    {"restore of the wrong archive kind",
     "create",
     "/nodes/pve1/qemu",
     {"--vmid", "151", "--archive", "pbs:backup/ct/101/*"},
     "unable to restore VM 151 - archive '*' is not a VM backup",
     [](const simCluster& c) { EXPECT_TRUE(c.guestResource(151).is_null()); }},
};

// The backup server's time stamps are made when the preset is; these cases
// name them by prefix and the test puts in the real volume ID.
std::string resolveVolume(const simCluster& c, const std::string& pattern) {
  std::string prefix = pattern.substr(0, pattern.size() - 1);
  for (const json& v : c.get("/nodes/pve1/storage/pbs/content", {"--content", "backup"}))
    if (v["volid"].get<std::string>().rfind(prefix, 0) == 0) return v["volid"];
  return pattern;
}

// Works on its own copy of the case, because the parameter list is shared and const.
effectCase withVolumes(const simCluster& c, effectCase e) {
  for (std::string& p : e.Params)
    if (!p.empty() && p.back() == '*') p = resolveVolume(c, p);
  // Must come after the parameters are resolved, since it puts the real volume ID between the
  // quotes of the expected message. It works for one "pbs:" parameter per case: for a second one
  // find would return npos and replace would throw.
  if (e.ExitStatus.find("'*'") != std::string::npos) {
    for (const std::string& p : e.Params)
      if (p.rfind("pbs:", 0) == 0) e.ExitStatus.replace(e.ExitStatus.find('*'), 1, p);
  }
  return e;
}

TEST_P(effects, AppliedOnceWhenFirstObserved) {
  simCluster cluster;
  // Needs the cluster to exist already, as the volume IDs differ from one cluster to the next.
  effectCase c = withVolumes(cluster, GetParam());
  // With one read for each type, the first status read below finds the task ended, so no waiting
  // is needed.
  cluster.mustControl({"set", "reads", "all", "1"});
  std::string upid = cluster.startTask(c.Method, c.Path, c.Params);
  json status = cluster.taskStatus(upid);
  EXPECT_EQ(status["status"], "stopped");
  EXPECT_EQ(status["exitstatus"], c.ExitStatus);
  c.Check(cluster);
  // Reading again must not apply the effect a second time.
  cluster.taskStatus(upid);
  // The same check again: a snapshot or backup made twice, for example, would no longer match the
  // expected list or count.
  c.Check(cluster);
}

// Case names contain spaces, which test names can't, so "live migration" runs as "live_migration".
INSTANTIATE_TEST_SUITE_P(demo, effects, ::testing::ValuesIn(effectCases), [](const auto& info) {
  std::string n = info.param.Name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

}  // namespace
}  // namespace simtest

// What following a task, a run-and-wait and a bulk run ask of the cluster on
// a real node (the simulator's foreground mode): each pvesh is a whole
// interpreter of the platform's API there, so the reads a flow makes while
// a task runs, and at its end, are counted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::EndsWith;
using testing::HasSubstr;

class followCallsTest : public consoleTest {};

// Reads of one task's log and status, by their path's last part.
long countReads(const consoleRun& run, const std::string& leaf) {
  return std::count_if(run.SimCalls.begin(), run.SimCalls.end(), [&](const argv& c) {
    return c.size() > 2 && c[0] == "pvesh" && c[1] == "get" &&
           c[2].find("/tasks/UPID:") != std::string::npos && c[2].size() > leaf.size() &&
           c[2].compare(c[2].size() - leaf.size(), leaf.size(), leaf) == 0;
  });
}

// The task's whole log as the cluster keeps it, read after the run.
std::vector<std::string> wholeLog(const consoleRun& run, const std::string& upid) {
  const std::string node = upid.substr(5, upid.find(':', 5) - 5);
  consoleOptions read;
  read.Program = std::string(SIM_BIN_DIR) + "/pvesh";
  read.Args = {
      "get", "/nodes/" + node + "/tasks/" + upid + "/log", "--limit", "0", "--output-format",
      "json"};
  read.Environment["TARNFOLD_SIM_DIR"] = run.SimulatorDirectory;
  const consoleRun answer = runConsole(read);
  std::vector<std::string> lines;
  const nlohmann::json entries = nlohmann::json::parse(answer.Stdout, nullptr, false);
  if (!entries.is_array()) return lines;
  for (const auto& e : entries) lines.push_back(e.value("t", ""));
  return lines;
}

// The UPID of the one task the run saw end.
std::string endedUPID(const consoleRun& run) {
  for (const std::string& event : run.ActionLog) {
    const size_t at = event.find(" ended: ");
    if (event.rfind("task: UPID:", 0) == 0 && at != std::string::npos)
      return event.substr(6, at - 6);
  }
  return "";
}

// What the follower printed of the log: the lines between the stop hint and
// the "Task finished" line.
std::vector<std::string> shownLog(const consoleRun& run) {
  const std::string hint = "(the task keeps running on its node).\n\n";
  const size_t from = run.Stdout.find(hint);
  const size_t to = run.Stdout.rfind("\n\nTask finished: ");
  std::vector<std::string> lines;
  if (from == std::string::npos || to == std::string::npos || to < from) return lines;
  std::istringstream text(run.Stdout.substr(from + hint.size(), to - from - hint.size() + 1));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

demoRun backupOf(const std::string& id, const std::string& node, std::vector<argv> sim) {
  std::vector<argv> all = {{"set", "foreground", "on"}};
  all.insert(all.end(), sim.begin(), sim.end());
  return demoRun()
      .unshuffled()
      .sim(all)
      .fromMainMenu("backup")
      .answers({expectTitle("Select guest", "ok " + id),
                expectTitle("Backup storage (" + node + ")", "ok local"),
                expectTitle("Backup mode", "ok snapshot"), expectTitle("Compression", "ok zstd"),
                expectTitle("Confirm", "yes")})
      .input("\n")
      .expectingExit(0);
}

// On this node the request's own output is followed: the log and the status
// are read once each, at the end. From another node the output comes only
// with the answer: the log is read once a pass, the status once at the end.
// Either way every line of the log is shown once, in order, and the same
// end.
TEST_F(followCallsTest, AFollowedBackupReadsTheClusterOnlyAsItsNodeRequires) {
  const struct {
    const char* Name;
    std::string ID, Node;
    long MinLogReads, MaxLogReads;
  } cases[] = {
      // 6 s of backup: 2 s before the task is looked for, then a pass each
      // 2 s, and the rest once it has ended.
      {"thisNode", "100", "pve1", 1, 1},
      {"otherNode", "201", "pve2", 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const consoleRun run =
        backupOf(c.ID, c.Node,
                 {{"set", "duration", "vzdump", "6"}, {"set", "loglen", "vzdump", "300"}})
            .run();
    const std::string upid = endedUPID(run);
    ASSERT_THAT(upid, HasSubstr(":vzdump:" + c.ID + ":")) << run.report();
    EXPECT_EQ(countReads(run, "/status"), 1) << run.report();
    EXPECT_GE(countReads(run, "/log"), c.MinLogReads) << run.report();
    EXPECT_LE(countReads(run, "/log"), c.MaxLogReads) << run.report();
    const std::vector<std::string> log = wholeLog(run, upid);
    ASSERT_EQ(log.size(), 300u);
    EXPECT_EQ(log.back(), "TASK OK");
    EXPECT_EQ(shownLog(run), log) << run.report();
    EXPECT_THAT(run.Stdout, EndsWith("\nTask finished: OK\nPress Enter to return to the menu..."));
  }
}

// A task that has ended with most of its long log unread: the rest comes in
// one read, so its end is on the screen within one pass of the task's end.
TEST_F(followCallsTest, TheRestOfALongLogIsReadAtOnceWhenTheTaskHasEnded) {
  const consoleRun run =
      backupOf("201", "pve2",
               {{"set", "duration", "vzdump", "4"}, {"set", "loglen", "vzdump", "100000"}})
          .set(&consoleOptions::Timeout, std::chrono::seconds(120))
          .run();
  const std::string upid = endedUPID(run);
  ASSERT_FALSE(upid.empty()) << run.report();
  // The passes while it ran (at most three in 4 s), then the rest at once.
  EXPECT_LE(countReads(run, "/log"), 4);
  const argv& last = *std::find_if(run.SimCalls.rbegin(), run.SimCalls.rend(), [](const argv& c) {
    return c.size() > 2 && c[2].size() > 4 && c[2].compare(c[2].size() - 4, 4, "/log") == 0;
  });
  EXPECT_THAT(last, testing::Contains("--limit"));
  EXPECT_EQ(*(std::find(last.begin(), last.end(), "--limit") + 1), "0");
  const std::vector<std::string> shown = shownLog(run);
  ASSERT_EQ(shown.size(), 100000u);
  EXPECT_EQ(shown.back(), "TASK OK");
}

// Run-and-wait of a task with a long log shows its last 1,000 lines, where a
// failure gives its reason, after a line that says how many came before.
TEST_F(followCallsTest, RunAndWaitShowsTheEndOfALongLog) {
  const consoleRun run =
      demoRun()
          .unshuffled()
          .sim({{"set", "foreground", "on"},
                {"set", "duration", "qmstart", "1"},
                {"set", "loglen", "qmstart", "5000"},
                {"set", "fail", "qmstart", "start failed: QEMU exited with code 1"}})
          .fromMainMenu("vms")
          .answers({expectTitle("Virtual Machines (QEMU) - whole cluster", "ok start"),
                    expectTitle("Select guest", "ok 103"), expectTitle("Confirm", "yes")})
          .expectingExit(0)
          .run();
  const auto viewer = std::find_if(run.Dialogs.begin(), run.Dialogs.end(),
                                   [](const dialogCall& d) { return d.Kind == "textbox"; });
  ASSERT_NE(viewer, run.Dialogs.end()) << run.report();
  std::vector<std::string> lines;
  std::istringstream text(viewer->Textbox);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 1003u) << viewer->Textbox;
  EXPECT_EQ(lines[0], "[... the first 4000 lines of the log left out ...]");
  EXPECT_EQ(lines[1000], "TASK ERROR: start failed: QEMU exited with code 1");
  EXPECT_EQ(lines[1002], "Result: start failed: QEMU exited with code 1");
}

// A bulk run of ten guests on a real node: four requests run within its
// first second, the next starts as one ends; each task's status is read once
// at its end, no log of a task that ended well, and the pool flow reads the
// cluster's resources once for the picker and the run.
TEST_F(followCallsTest, ABulkRunStartsFourRequestsAtOnceAndReadsNoLogOfATaskThatEndedOK) {
  const std::vector<std::tuple<std::string, int, std::string>> guests = {
      {"qemu", 100, "pve1"}, {"lxc", 101, "pve1"},  {"lxc", 102, "pve1"}, {"qemu", 103, "pve1"},
      {"lxc", 105, "pve1"},  {"qemu", 200, "pve2"}, {"lxc", 201, "pve2"}, {"qemu", 202, "pve2"},
      {"lxc", 203, "pve2"},  {"qemu", 1000, "pve2"}};
  nlohmann::json members = nlohmann::json::array();
  for (const auto& [type, id, node] : guests)
    members.push_back({{"type", type},
                       {"vmid", id},
                       {"node", node},
                       {"name", "g" + std::to_string(id)},
                       {"status", "running"},
                       {"pool", "prod"},
                       {"template", 0}});
  const std::string setup = "\"$SIM\" fault add reply '" + members.dump() +
                            "' -- pvesh get /cluster/resources\n" + "\"$SIM\" fault add reply '" +
                            nlohmann::json{{"members", members}}.dump() +
                            "' -- pvesh get /pools/prod\n";
  // Notes when each request starts, and the most that run at once.
  const std::string countingPvesh =
      "case \"$1\" in\n"
      "  create)\n"
      "    exec 9>>\"$TMPDIR/count.lock\"\n"
      "    flock 9; date +%s%N >> \"$TMPDIR/starts\"\n"
      "    n=$(( $(cat \"$TMPDIR/running\" 2>/dev/null || echo 0) + 1 ))\n"
      "    echo $n > \"$TMPDIR/running\"\n"
      "    [ $n -le $(cat \"$TMPDIR/most\" 2>/dev/null || echo 0) ] || echo $n > \"$TMPDIR/most\"\n"
      "    flock -u 9\n"
      "    \"$SIM_PVESH\" \"$@\"; status=$?\n"
      "    flock 9; echo $(( $(cat \"$TMPDIR/running\") - 1 )) > \"$TMPDIR/running\"; flock -u 9\n"
      "    exit $status ;;\n"
      "esac\n"
      "exec \"$SIM_PVESH\" \"$@\"\n";
  const consoleRun run =
      demoRun()
          .sim({{"set", "foreground", "on"}, {"set", "duration", "all", "3"}})
          .shellFirst(setup)
          .fromMainMenu("pools")
          .answers({expectTitle("Resource Pools", "ok snapshot"),
                    expectTitle("Select pool", "ok prod"),
                    expectTitle("Snapshot name", "ok nightly"), expectTitle("Confirm", "yes")})
          .input("\n")
          .wrappedPvesh(countingPvesh)
          .set(&consoleOptions::Timeout, std::chrono::seconds(120))
          .expectingExit(0)
          .run();

  EXPECT_THAT(run.Stdout, HasSubstr("\nFinished: 10 succeeded, 0 failed.\n")) << run.report();
  std::ifstream startsFile(run.TemporaryDirectory + "/starts");
  std::vector<long long> starts;
  for (long long t = 0; startsFile >> t;) starts.push_back(t);
  ASSERT_EQ(starts.size(), 10u) << run.report();
  std::sort(starts.begin(), starts.end());
  EXPECT_LT(starts[3] - starts[0], 1000000000LL) << "four requests within the first second";
  std::ifstream most(run.TemporaryDirectory + "/most");
  int highest = 0;
  most >> highest;
  EXPECT_EQ(highest, 4);
  EXPECT_EQ(countReads(run, "/status"), 10) << run.report();
  EXPECT_EQ(countReads(run, "/log"), 0) << run.report();
  EXPECT_EQ(
      std::count_if(run.SimCalls.begin(), run.SimCalls.end(),
                    [](const argv& c) { return c.size() > 2 && c[2] == "/cluster/resources"; }),
      1)
      << run.report();
}

}  // namespace
}  // namespace tarnfold::flowkit

// Task tracking and the two task runners against the cluster simulator,
// driven one library operation at a time through the test driver: how often
// a task's status is read, where the reads go, how the log is paged, what the
// viewer shows for each kind of answer, and the exact terminal output of
// following a task.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/flowkit.h"

namespace tarnfold::flowkit {
namespace {

using nlohmann::json;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

class taskFlowTest : public consoleTest {};

// ---- running the driver against a simulated task ---------------------------

// Stands for the UPID of the task that the set-up started.
const std::string upidArg = "@UPID@";
const std::string startVM103 = "/nodes/pve1/qemu/103/status/start";

// Task flows of the answer-at-once platform, pinned on purpose; the rows
// that stand for a real node switch the simulator back in their set-up.
const demoRun taskDemo = demoRun().answerAtOnce();

struct taskScenario {
  // Shell lines run first, inside the run's namespace with the simulator's
  // tools on PATH; "$SIM" is the simulator's control command, and
  // start_task PATH [PARAMS] sends one request and keeps its UPID.
  std::string Setup;
  // Driver commands run one after the other; upidArg is replaced.
  std::vector<std::string> Command, ThenCommand, LastCommand;
  std::string Node = "pve1";  // the driver's local node
  // Standard input, time-out, stand-in tools and the driver's lowered limits
  // (its environment).
  demoRun Demo = taskDemo;
};

struct taskRun {
  consoleRun Run;
  std::string UPID;                  // of the task the set-up started
  std::vector<std::string> FullLog;  // its whole log after the driver ended
};

// The placeholder for the task's UPID stays a shell variable.
std::string shellQuoted(const std::string& arg) {
  return arg == upidArg ? "\"$upid\"" : shellQuote(arg);
}

constexpr const char* fullLogLimit = "100000";

taskRun runTaskScenario(const taskScenario& s) {
  std::string script =
      "set -e\n"
      "upid=\n"
      "start_task() {\n"
      "  upid=$(pvesh create \"$@\" --output-format json | tr -d '\"')\n"
      "  printf %s \"$upid\" > \"$TMPDIR/upid\"\n"
      "}\n" +
      s.Setup +
      "\n\"$SIM\" calls clear\n"
      "set +e\n"
      "status=0\n";
  for (const auto* command : {&s.Command, &s.ThenCommand, &s.LastCommand}) {
    if (command->empty()) continue;
    script += "\"$DRIVER\"";
    for (const auto& arg : *command) script += " " + shellQuoted(arg);
    script += " || status=$?\n";
  }
  // A task the driver started itself is the simulator's newest.
  script +=
      std::string(
          "if [ -z \"$upid\" ]; then\n"
          "  upid=$(\"$SIM\" tasks | tail -n 1 | sed -n 's/.*\"upid\":\"\\([^\"]*\\)\".*/\\1/p')\n"
          "  [ -z \"$upid\" ] || printf %s \"$upid\" > \"$TMPDIR/upid\"\n"
          "fi\n"
          "if [ -n \"$upid\" ]; then\n"
          "  node=$(printf %s \"$upid\" | cut -d: -f2)\n"
          "  pvesh get \"/nodes/$node/tasks/$upid/log\" --start 0 --limit ") +
      fullLogLimit +
      " --output-format json > \"$TMPDIR/fulllog.json\" 2>/dev/null\n"
      "fi\n"
      "exit $status\n";

  taskRun r;
  r.Run = s.Demo.env("DRIVER_NODE", s.Node).script(script).run();
  r.UPID = readFile(r.Run.TemporaryDirectory + "/upid");
  const std::string full = readFile(r.Run.TemporaryDirectory + "/fulllog.json");
  if (!r.UPID.empty()) {
    json entries = json::parse(full, nullptr, false);
    EXPECT_TRUE(entries.is_array()) << full << r.Run.report();
    if (entries.is_array())
      for (const auto& e : entries) r.FullLog.push_back(e.value("t", ""));
  }
  return r;
}

// The simulator calls the driver made (the set-up's are cleared, the final
// full log read is left out).
std::vector<std::vector<std::string>> taskCalls(const consoleRun& run) {
  std::vector<std::vector<std::string>> calls;
  for (const auto& call : run.SimCalls)
    if (std::find(call.begin(), call.end(), fullLogLimit) == call.end()) calls.push_back(call);
  return calls;
}

// Reads of a task path ending in `leaf` ("/status" or "/log").
int countCalls(const std::vector<std::vector<std::string>>& calls, const std::string& leaf) {
  int n = 0;
  for (const auto& call : calls)
    if (call.size() >= 3 && call[1] == "get" && call[2].size() >= leaf.size() &&
        call[2].compare(call[2].size() - leaf.size(), leaf.size(), leaf) == 0 &&
        call[2].find("/tasks/") != std::string::npos)
      ++n;
  return n;
}

json driverJSON(const consoleRun& run) {
  json j = json::parse(run.Stdout, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << run.report();
  return j;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// ---- waitTask -----------------------------------------------------------------

struct waitCase {
  const char* Name;
  std::string Controls;  // tarnfold-sim settings before the task starts
  int Seconds;           // the time-out given to waitTask
  int StatusReads;       // exactly this many, or at least this many when AtLeast
  bool AtLeast;
  json Expected;  // status, exitstatus and error of the result
};
void PrintTo(const waitCase& c, std::ostream* os) { *os << c.Name; }

class waitTaskTest : public taskFlowTest, public testing::WithParamInterface<waitCase> {};

TEST_P(waitTaskTest, PollsUntilStoppedOrTheDeadline) {
  const waitCase& c = GetParam();
  taskScenario s;
  s.Setup = c.Controls + "\n\"$SIM\" set loglen qmstart 3\nstart_task " + startVM103;
  s.Command = {"wait-task", upidArg, std::to_string(c.Seconds)};
  const taskRun r = runTaskScenario(s);
  const json result = driverJSON(r.Run);

  EXPECT_EQ(result["status"], c.Expected["status"]);
  EXPECT_EQ(result["exitstatus"], c.Expected["exitstatus"]);
  EXPECT_EQ(result["error"], c.Expected["error"]) << "the read failure must not surface";
  // The log is the whole (short) log as the task shows it at the end, lines
  // joined by single line feeds with none after the last.
  EXPECT_EQ(result["log"], joined(r.FullLog));

  const auto calls = taskCalls(r.Run);
  const int reads = countCalls(calls, "/status");
  if (c.AtLeast)
    EXPECT_GE(reads, c.StatusReads) << r.Run.report();
  else
    EXPECT_EQ(reads, c.StatusReads) << r.Run.report();
  // One log read, after the last status read.
  ASSERT_FALSE(calls.empty());
  EXPECT_THAT(calls.back(),
              ElementsAre("pvesh", "get", "/nodes/pve1/tasks/" + r.UPID + "/log", "--start", "0",
                          "--limit", "1000", "--output-format", "json"));
  EXPECT_EQ(countCalls(calls, "/log"), 1);
}

const std::string statusReadsFail =
    "\"$SIM\" fault add fail 2 --stderr 'proxy loop detected' -- pvesh get "
    "'/nodes/*/tasks/*/status'";

INSTANTIATE_TEST_SUITE_P(
    cases, waitTaskTest,
    testing::Values(
        // Ended before the wait begins: one status read, no second poll.
        waitCase{"alreadyStopped",
                 "\"$SIM\" set duration qmstart 0",
                 600,
                 1,
                 false,
                 {{"status", "stopped"}, {"exitstatus", "OK"}, {"error", nullptr}}},
        waitCase{"severalPolls",
                 "\"$SIM\" set reads qmstart 4",
                 600,
                 4,
                 false,
                 {{"status", "stopped"}, {"exitstatus", "OK"}, {"error", nullptr}}},
        waitCase{"failure",
                 "\"$SIM\" set reads qmstart 2\n\"$SIM\" set fail qmstart 'start failed: QEMU "
                 "exited with code 1'",
                 600,
                 2,
                 false,
                 {{"status", "stopped"},
                  {"exitstatus", "start failed: QEMU exited with code 1"},
                  {"error", nullptr}}},
        // Every read fails: the result is the time-out after the deadline, not
        // the read's error, and the last poll's (empty) record.
        waitCase{"statusReadsAllFail",
                 statusReadsFail,
                 2,
                 2,
                 true,
                 {{"status", ""},
                  {"exitstatus", ""},
                  {"error",
                   "task status still unknown after 2s, it cannot be read: proxy loop detected "
                   "(see Cluster > Recent tasks)"}}},
        waitCase{"stillRunningAtTheDeadline",
                 "\"$SIM\" set duration qmstart 600",
                 1,
                 2,
                 true,
                 {{"status", "running"},
                  {"exitstatus", ""},
                  {"error", "task still running after 1s (see Cluster > Recent tasks)"}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- where the reads go ---------------------------------------------------------

TEST_F(taskFlowTest, ReadsGoToTheUPIDsNodeOrElseTheLocalNode) {
  const struct {
    std::string UPID;
    std::string Node;
  } cases[] = {
      {"UPID:pve2:00001000:00002000:6B285035:qmstart:200:root@pam:", "pve2"},
      {"UPID::00001000:00002000:6B285035:qmstart:200:root@pam:", "pve3"},
      {"UPID:pve2.example.com:00001000:00002000:6B285035:qmstart:200:root@pam:", "pve3"},
      {"UPID:", "pve3"},
      {"UPIDpve2", "pve3"},
  };
  for (const auto& c : cases) {
    taskScenario s;
    s.Node = "pve3";  // the local node as start-up found it
    s.Command = {"task-state", c.UPID};
    s.ThenCommand = {"task-log", c.UPID, "7"};
    const taskRun r = runTaskScenario(s);
    const auto calls = taskCalls(r.Run);
    const std::string base = "/nodes/" + c.Node + "/tasks/" + c.UPID;
    EXPECT_THAT(
        calls, ElementsAre(ElementsAre("pvesh", "get", base + "/status", "--output-format", "json"),
                           ElementsAre("pvesh", "get", base + "/log", "--start", "7", "--limit",
                                       "1000", "--output-format", "json")))
        << c.UPID;
  }
}

// ---- paging ------------------------------------------------------------------------

TEST_F(taskFlowTest, ALongLogIsReadInPagesAndWaitTaskShowsTheFirstPage) {
  taskScenario s;
  s.Setup =
      "\"$SIM\" set duration qmstart 0\n\"$SIM\" set loglen qmstart 1500\nstart_task " + startVM103;
  s.Command = {"task-log", upidArg, "0"};
  s.ThenCommand = {"task-log", upidArg, "1000"};
  s.LastCommand = {"wait-task", upidArg, "600"};
  const taskRun r = runTaskScenario(s);
  ASSERT_EQ(r.FullLog.size(), 1500u);

  std::vector<json> docs;
  std::istringstream out(r.Run.Stdout);
  for (std::string line; std::getline(out, line);) docs.push_back(json::parse(line));
  ASSERT_EQ(docs.size(), 3u) << r.Run.report();
  const std::vector<std::string> first = docs[0], second = docs[1];
  EXPECT_EQ(first, std::vector<std::string>(r.FullLog.begin(), r.FullLog.begin() + 1000));
  EXPECT_EQ(second, std::vector<std::string>(r.FullLog.begin() + 1000, r.FullLog.end()));
  EXPECT_EQ(second.back(), "TASK OK");
  EXPECT_EQ(docs[2]["log"], joined(first));
  EXPECT_EQ(docs[2]["error"], nullptr);
}

// ---- run-and-wait ------------------------------------------------------------------

struct viewerCase {
  const char* Name;
  std::string Setup;
  std::vector<std::string> Request;  // method, path, params
  std::string Text;                  // the whole viewer text
};
void PrintTo(const viewerCase& c, std::ostream* os) { *os << c.Name; }

class runAndWaitTest : public taskFlowTest, public testing::WithParamInterface<viewerCase> {};

TEST_P(runAndWaitTest, ShowsTheOutcomeInTheViewer) {
  const viewerCase& c = GetParam();
  taskScenario s;
  s.Setup = c.Setup;
  s.Command = {"run-and-wait", "Start VM 103"};
  s.Command.insert(s.Command.end(), c.Request.begin(), c.Request.end());
  const taskRun r = runTaskScenario(s);

  ASSERT_EQ(r.Run.Dialogs.size(), 1u) << r.Run.report();
  const dialogCall& view = r.Run.Dialogs[0];
  EXPECT_EQ(view.Kind, "textbox");
  EXPECT_EQ(view.Title, "Start VM 103");
  EXPECT_EQ(view.Textbox, c.Text);
  // The screen is cleared and says what is waited for, so an earlier screen
  // does not stay up for the whole wait.
  EXPECT_EQ(r.Run.Stdout,
            "\033[2J\033[HWaiting for Start VM 103 to finish; the result will follow.\n");
  ASSERT_FALSE(r.Run.ActionLog.empty());
  EXPECT_EQ(r.Run.ActionLog[0],
            "api: pvesh create /nodes/pve1/qemu/103/status/start "
            "--output-format json");
}

const std::vector<std::string> startRequest = {"create", "/nodes/pve1/qemu/103/status/start"};

INSTANTIATE_TEST_SUITE_P(
    cases, runAndWaitTest,
    testing::Values(
        viewerCase{"success", "\"$SIM\" set reads qmstart 2\n\"$SIM\" set loglen qmstart 1",
                   startRequest, "TASK OK\n\nResult: OK\n"},
        viewerCase{"failure",
                   "\"$SIM\" set reads qmstart 2\n\"$SIM\" set loglen qmstart 2\n"
                   "\"$SIM\" set fail qmstart 'start failed: QEMU exited with code 1'",
                   startRequest,
                   "\nTASK ERROR: start failed: QEMU exited with code 1\n\n"
                   "Result: start failed: QEMU exited with code 1\n"},
        viewerCase{"null", "\"$SIM\" fault add reply null -- pvesh create", startRequest,
                   "Completed (no task returned).\n"},
        viewerCase{"empty", "\"$SIM\" fault add empty -- pvesh create", startRequest,
                   "Completed (no task returned).\n"},
        viewerCase{"otherText", "\"$SIM\" fault add reply '\"queued for later\"' -- pvesh create",
                   startRequest, "Completed (no task returned).\nqueued for later\n"},
        viewerCase{"almostATask",
                   "\"$SIM\" fault add reply '\"UPID:pve1 started\"' -- pvesh create", startRequest,
                   "Completed (no task returned).\nUPID:pve1 started\n"},
        viewerCase{"requestFails",
                   "\"$SIM\" fault add fail 2 --stderr 'VM 103 is locked (backup)' -- pvesh create",
                   startRequest, "Request failed:\nVM 103 is locked (backup)\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- run-and-follow: answers without a task -------------------------------------

class startTaskAnswerTest : public taskFlowTest, public testing::WithParamInterface<viewerCase> {};

TEST_P(startTaskAnswerTest, ShowsTheAnswerInTheViewerWithoutFollowing) {
  const viewerCase& c = GetParam();
  taskScenario s;
  s.Setup = c.Setup;
  s.Command = {"run-and-follow", "Migrate VM 103"};
  s.Command.insert(s.Command.end(), c.Request.begin(), c.Request.end());
  const taskRun r = runTaskScenario(s);

  ASSERT_EQ(r.Run.Dialogs.size(), 1u) << r.Run.report();
  EXPECT_EQ(r.Run.Dialogs[0].Title, "Migrate VM 103");
  EXPECT_EQ(r.Run.Dialogs[0].Textbox, c.Text);
  EXPECT_EQ(r.Run.Stdout, "\n[driver: runner returned]\n") << "nothing is followed";
  EXPECT_EQ(countCalls(taskCalls(r.Run), "/status"), 0);
}

const std::vector<std::string> migrateRequest = {"create", "/nodes/pve1/qemu/103/migrate",
                                                 "--target", "pve2"};

INSTANTIATE_TEST_SUITE_P(
    cases, startTaskAnswerTest,
    testing::Values(
        viewerCase{"null", "\"$SIM\" fault add reply null -- pvesh create", migrateRequest,
                   "Unexpected response (no task ID):\nnull\n"},
        viewerCase{"empty", "\"$SIM\" fault add empty -- pvesh create", migrateRequest,
                   "Unexpected response (no task ID):\n\n"},
        viewerCase{"otherText", "\"$SIM\" fault add reply '\"queued for later\"' -- pvesh create",
                   migrateRequest, "Unexpected response (no task ID):\nqueued for later\n"},
        viewerCase{"requestFails",
                   "\"$SIM\" fault add fail 2 --stderr 'VM 103 is locked (backup)' -- pvesh create",
                   migrateRequest, "Request failed:\nVM 103 is locked (backup)\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- run-and-follow: the terminal ---------------------------------------------------

std::string followHeader(const std::string& title, const std::string& upid) {
  return "\033[2J\033[H=== " + title + " ===\nTask: " + upid +
         "\nPress Ctrl-C to stop following (the task keeps running on its node).\n\n";
}

std::string linesOf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// The simulator numbers a running task's progress lines against the lines
// shown so far ("step 3 of 4"), and the finished log against its full
// length, so a line is compared without the total.
std::string withoutTotal(const std::string& line) {
  size_t of = line.rfind(" of ");
  return of == std::string::npos ? line : line.substr(0, of);
}

const std::string finishedOK =
    "\nTask finished: OK\nPress Enter to return to the menu...\n[driver: runner returned]\n";

struct followCase {
  const char* Name;
  std::string Controls;
  size_t LogLines;
};
void PrintTo(const followCase& c, std::ostream* os) { *os << c.Name; }

class followTaskTest : public taskFlowTest, public testing::WithParamInterface<followCase> {};

// Every line of the log appears exactly once and in order, also when more
// than a page of lines arrives between two passes and when more than a page
// is left when the task stops.
TEST_P(followTaskTest, PrintsEveryLogLineOnceThenTheResult) {
  const followCase& c = GetParam();
  taskScenario s;
  s.Setup = c.Controls;
  s.Command = {"run-and-follow", "Start VM 103", "create", "/nodes/pve1/qemu/103/status/start"};
  s.Demo = s.Demo.input("\n");
  s.Demo = s.Demo.set(&consoleOptions::Timeout, std::chrono::seconds(120));
  const taskRun r = runTaskScenario(s);
  ASSERT_EQ(r.FullLog.size(), c.LogLines) << r.Run.report();
  EXPECT_EQ(r.Run.Exit, 0);
  EXPECT_TRUE(r.Run.Dialogs.empty());

  const std::string& out = r.Run.Stdout;
  const std::string head = followHeader("Start VM 103", r.UPID);
  ASSERT_EQ(out.substr(0, head.size()), head) << r.Run.report();
  ASSERT_GE(out.size(), head.size() + finishedOK.size());
  ASSERT_EQ(out.substr(out.size() - finishedOK.size()), finishedOK) << r.Run.report();
  std::vector<std::string> printed;
  std::istringstream body(out.substr(head.size(), out.size() - head.size() - finishedOK.size()));
  for (std::string line; std::getline(body, line);) printed.push_back(line);
  ASSERT_EQ(printed.size(), r.FullLog.size()) << "every line exactly once";
  for (size_t i = 0; i < printed.size(); ++i)
    ASSERT_EQ(withoutTotal(printed[i]), withoutTotal(r.FullLog[i])) << "line " << i;
}

INSTANTIATE_TEST_SUITE_P(
    cases, followTaskTest,
    testing::Values(
        followCase{"shortTask", "\"$SIM\" set reads qmstart 3\n\"$SIM\" set loglen qmstart 6", 6},
        // 1124 new lines per pass while it runs, and 1500 left at the end.
        followCase{"logGrowsByMoreThanAPagePerPass",
                   "\"$SIM\" set reads qmstart 4\n\"$SIM\" set loglen qmstart 4500", 4500},
        followCase{"alreadyStoppedWithALongLog",
                   "\"$SIM\" set duration qmstart 0\n\"$SIM\" set loglen qmstart 2500", 2500}),
    [](const auto& info) { return std::string(info.param.Name); });

// The log grows by 7 bytes at a time, so most reads while the task runs end
// inside a line: every line is still printed once, and whole.
TEST_F(taskFlowTest, ALogWrittenInOddChunksIsShownInWholeLines) {
  taskScenario s;
  s.Setup =
      "\"$SIM\" set reads qmstart 6\n\"$SIM\" set loglen qmstart 12\n"
      "\"$SIM\" set logchunk qmstart 7";
  s.Command = {"run-and-follow", "Start VM 103", "create", "/nodes/pve1/qemu/103/status/start"};
  s.Demo = s.Demo.input("\n");
  const taskRun r = runTaskScenario(s);
  ASSERT_EQ(r.FullLog.size(), 12u) << r.Run.report();
  EXPECT_EQ(r.Run.Stdout, followHeader("Start VM 103", r.UPID) + linesOf(r.FullLog) + finishedOK)
      << r.Run.report();
}

TEST_F(taskFlowTest, FollowingAFailedTaskEndsWithItsFailureText) {
  taskScenario s;
  s.Setup =
      "\"$SIM\" set reads qmstart 2\n\"$SIM\" set loglen qmstart 3\n"
      "\"$SIM\" set fail qmstart 'start failed: QEMU exited with code 1'";
  s.Command = {"run-and-follow", "Start VM 103", "create", "/nodes/pve1/qemu/103/status/start"};
  s.Demo = s.Demo.input("\n");
  const taskRun r = runTaskScenario(s);
  EXPECT_EQ(r.Run.Stdout, followHeader("Start VM 103", r.UPID) + linesOf(r.FullLog) +
                              "\nTask finished: start failed: QEMU exited with code 1\n"
                              "Press Enter to return to the menu...\n[driver: runner returned]\n");
}

// A log line can carry text written inside a guest; printed raw it could
// clear the screen, retitle the terminal or make it answer. Title and exit
// status come from the cluster too.
TEST_F(taskFlowTest, HostileClusterTextIsPrintedEscaped) {
  taskScenario s;
  s.Setup =
      "\"$SIM\" set reads qmstart 1\n\"$SIM\" set loglen qmstart 1\n"
      "\"$SIM\" set fail qmstart \"$(printf 'boom\\033]0;owned\\007')\"\n"
      "\"$SIM\" fault add --once reply "
      "'[{\"n\":1,\"t\":\"\\u001b[2J\\u001b[Hfake prompt\"},"
      "{\"n\":2,\"t\":\"\\u001b]0;owned\\u0007\\u001b[c\"},"
      "{\"n\":3,\"t\":\"50%\\r100% \\b\\u009b6n\\u007f\\tdone\"},"
      // The last line of a read is held back as possibly partial; the task
      // has ended by the next read, which finds nothing there.
      "{\"n\":4,\"t\":\"held back\"}]' -- pvesh get "
      "'/nodes/*/tasks/*/log'\n"
      "start_task " +
      startVM103;
  const std::string title = "Backup \x1b[31mweb01\x1b[0m";
  s.Command = {"follow-task", title, upidArg};
  s.Demo = s.Demo.input("\n");
  const taskRun r = runTaskScenario(s);
  EXPECT_EQ(r.Run.Stdout, "\033[2J\033[H=== Backup \\x1b[31mweb01\\x1b[0m ===\nTask: " + r.UPID +
                              "\nPress Ctrl-C to stop following (the task keeps running on its "
                              "node).\n\n"
                              "\\x1b[2J\\x1b[Hfake prompt\n"
                              "\\x1b]0;owned\\x07\\x1b[c\n"
                              "50%\\x0d100% \\x08\\u009b6n\\x7f\tdone\n"
                              "\nTask finished: boom\\x1b]0;owned\\x07\n"
                              "Press Enter to return to the menu...\n[driver: runner returned]\n");
}

// ---- a platform that runs the task inside the request --------------------------
//
// A real node's pvesh returns only when the task has ended, with the task's
// output before the quoted UPID and a failure inside the task told only on
// standard error and in the task status.

const std::string foreground = "\"$SIM\" set foreground on\n";

struct foregroundWaitCase {
  const char* Name;
  std::string Setup;
  std::string Text;  // "{log}" stands for the task's whole log
};
void PrintTo(const foregroundWaitCase& c, std::ostream* os) { *os << c.Name; }

class foregroundRunAPITaskTest : public taskFlowTest,
                                 public testing::WithParamInterface<foregroundWaitCase> {};

TEST_P(foregroundRunAPITaskTest, ShowsTheTasksLogResultAndReason) {
  const foregroundWaitCase& c = GetParam();
  taskScenario s;
  s.Setup = foreground + c.Setup;
  s.Command = {"run-and-wait", "Start VM 103", "create", startVM103};
  const taskRun r = runTaskScenario(s);

  ASSERT_EQ(r.Run.Dialogs.size(), 1u) << r.Run.report();
  std::string expected = c.Text;
  const size_t at = expected.find("{log}");
  if (at != std::string::npos) expected.replace(at, 5, joined(r.FullLog));
  EXPECT_EQ(r.Run.Dialogs[0].Textbox, expected) << r.Run.report();
  EXPECT_EQ(r.Run.Stdout,
            "\033[2J\033[HWaiting for Start VM 103 to finish; the result will follow.\n");
}

INSTANTIATE_TEST_SUITE_P(
    cases, foregroundRunAPITaskTest,
    testing::Values(
        foregroundWaitCase{"success",
                           "\"$SIM\" set duration qmstart 1\n\"$SIM\" set loglen qmstart 3",
                           "{log}\n\nResult: OK\n"},
        // The request itself succeeds; the task's status says it failed.
        foregroundWaitCase{"failureInsideTheTask",
                           "\"$SIM\" set duration qmstart 1\n\"$SIM\" set loglen qmstart 3\n"
                           "\"$SIM\" set fail qmstart 'start failed: QEMU exited with code 1'",
                           "{log}\n\nResult: start failed: QEMU exited with code 1\n"},
        // What standard error adds to the exit status is shown with it.
        foregroundWaitCase{"warnings",
                           "\"$SIM\" set duration qmstart 1\n\"$SIM\" set warnings qmstart 2",
                           "{log}\n\nResult: WARNINGS: 2\nTask finished with 2 warning(s)!\n"},
        // A check before the task fails the request itself.
        foregroundWaitCase{"refusedBeforeTheTask", "\"$SIM\" set lock 103 backup",
                           "Request failed:\nVM is locked (backup)\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The request runs as long as its task, far past the limit of a request that
// starts no task (lowered here to one second): it is not killed, and the
// task finishes well.
TEST_F(taskFlowTest, ARequestLongerThanTheRequestLimitIsNotKilled) {
  for (const std::string runner : {"run-and-wait", "run-and-follow"}) {
    SCOPED_TRACE(runner);
    taskScenario s;
    s.Setup = foreground + "\"$SIM\" set duration qmstart 4\n\"$SIM\" set loglen qmstart 3";
    s.Command = {runner, "Start VM 103", "create", startVM103};
    s.Demo = s.Demo.input("\n");
    s.Demo = s.Demo.env("DRIVER_REQUEST_LIMIT", "1");
    const taskRun r = runTaskScenario(s);
    EXPECT_EQ(r.Run.Exit, 0) << r.Run.report();
    EXPECT_EQ(finishedTaskStatus(r.Run, r.UPID), "OK") << r.Run.report();
    if (runner == "run-and-wait") {
      ASSERT_EQ(r.Run.Dialogs.size(), 1u) << r.Run.report();
      EXPECT_EQ(r.Run.Dialogs[0].Textbox, joined(r.FullLog) + "\n\nResult: OK\n");
    } else {
      EXPECT_THAT(r.Run.Stdout, HasSubstr("\nTask finished: OK\n")) << r.Run.report();
    }
    EXPECT_THAT(r.Run.Stdout, Not(HasSubstr("signal: killed")));
  }
}

// Past the wait the viewer says the task is still running, with its UPID;
// the request is left running and the task finishes on its own.
TEST_F(taskFlowTest, ATaskStillRunningAfterTheWaitIsLeftRunning) {
  taskScenario s;
  s.Setup = foreground + "\"$SIM\" set duration qmstart 6\n\"$SIM\" set loglen qmstart 4";
  s.Command = {"run-and-wait", "Start VM 103", "create", startVM103};
  s.Demo = s.Demo.env("DRIVER_TASK_WAIT", "2");
  const taskRun r = runTaskScenario(s);
  ASSERT_EQ(r.Run.Dialogs.size(), 1u) << r.Run.report();
  ASSERT_FALSE(r.UPID.empty());
  EXPECT_THAT(r.Run.Dialogs[0].Textbox,
              EndsWith("\n\ntask still running after 2s (see Cluster > Recent tasks)\nTask: " +
                       r.UPID + "\n"));
  EXPECT_THAT(r.Run.ActionLog,
              ElementsAre(HasSubstr("api: pvesh create " + startVM103),
                          "task: " + r.UPID + " still running, no longer followed"));
  EXPECT_EQ(finishedTaskStatus(r.Run, r.UPID), "OK") << "the request was not killed";
}

// The wait counts from sending: a request that takes most of it to answer
// leaves its task only the rest, not a whole wait more.
TEST_F(taskFlowTest, RunAndWaitCountsItsLimitFromSending) {
  taskScenario s;
  s.Setup =
      "\"$SIM\" set duration qmstart 600\n\"$SIM\" fault add delay 3 -- pvesh create " + startVM103;
  s.Command = {"run-and-wait", "Start VM 103", "create", startVM103};
  s.Demo = s.Demo.env("DRIVER_TASK_WAIT", "4");
  const taskRun r = runTaskScenario(s);
  ASSERT_EQ(r.Run.Dialogs.size(), 1u) << r.Run.report();
  EXPECT_THAT(r.Run.Dialogs[0].Textbox,
              EndsWith("\n\ntask still running after 4s (see Cluster > Recent tasks)\nTask: " +
                       r.UPID + "\n"));
  // Polls a second apart from the answer at 3 s: past 4 s after one or two.
  EXPECT_LE(countCalls(taskCalls(r.Run), "/status"), 3) << r.Run.report();
}

// Followed live through the API once the node's task list shows the task:
// the same screen as for a platform that answers at once.
TEST_F(taskFlowTest, ARunningRequestsTaskIsFoundAndFollowedLive) {
  taskScenario s;
  s.Setup = foreground + "\"$SIM\" set duration qmstart 4\n\"$SIM\" set loglen qmstart 30";
  s.Command = {"run-and-follow", "Start VM 103", "create", startVM103};
  s.Demo = s.Demo.input("\n");
  const taskRun r = runTaskScenario(s);
  ASSERT_EQ(r.FullLog.size(), 30u) << r.Run.report();
  const std::string head = followHeader("Start VM 103", r.UPID);
  const std::string& out = r.Run.Stdout;
  ASSERT_EQ(out.substr(0, head.size()), head) << r.Run.report();
  ASSERT_GE(out.size(), head.size() + finishedOK.size());
  ASSERT_EQ(out.substr(out.size() - finishedOK.size()), finishedOK) << r.Run.report();
  std::vector<std::string> printed;
  std::istringstream body(out.substr(head.size(), out.size() - head.size() - finishedOK.size()));
  for (std::string line; std::getline(body, line);) printed.push_back(line);
  ASSERT_EQ(printed.size(), r.FullLog.size()) << "every line exactly once";
  for (size_t i = 0; i < printed.size(); ++i)
    EXPECT_EQ(withoutTotal(printed[i]), withoutTotal(r.FullLog[i])) << "line " << i;
  const auto calls = taskCalls(r.Run);
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& call) {
    return call == pvesh("get", "/nodes/pve1/tasks",
                         {"--source", "active", "--typefilter", "qmstart", "--vmid", "103"});
  })) << r.Run.report();
}

// When the task never shows up in the task list, the request's own output is
// shown as it arrives, and every line still appears once; a request run on
// another node hands its output back at its end, glued into one JSON string,
// and that too is shown line by line, once.
struct unlistedCase {
  const char* Name;
  std::string Node, Type, Path, Title;
};
void PrintTo(const unlistedCase& c, std::ostream* os) { *os << c.Name; }

class unlistedRequestTest : public taskFlowTest,
                            public testing::WithParamInterface<unlistedCase> {};

TEST_P(unlistedRequestTest, ShowsTheRequestsOwnOutputOnce) {
  const unlistedCase& c = GetParam();
  taskScenario s;
  s.Setup = foreground + "\"$SIM\" set duration " + c.Type + " 4\n\"$SIM\" set loglen " + c.Type +
            " 12\n"
            "\"$SIM\" fault add fail 255 --stderr 'proxy loop' -- pvesh get '/nodes/*/tasks'";
  s.Command = {"run-and-follow", c.Title, "create", c.Path};
  s.Demo = s.Demo.input("\n");
  s.Demo = s.Demo.env("DRIVER_FIND_TASK", "1");
  const taskRun r = runTaskScenario(s);
  ASSERT_EQ(r.FullLog.size(), 12u) << r.Run.report();
  const std::string head =
      "\033[2J\033[H=== " + c.Title + " ===\nWaiting for the task to start on node " + c.Node +
      "...\n"
      "Press Ctrl-C to stop following (the task keeps running on its node).\n\n"
      "The task did not appear in the task list of node " +
      c.Node +
      "; waiting for the request to end. "
      "Its output:\n";
  const std::string& out = r.Run.Stdout;
  ASSERT_EQ(out.substr(0, head.size()), head) << r.Run.report();
  ASSERT_GE(out.size(), head.size() + finishedOK.size());
  ASSERT_EQ(out.substr(out.size() - finishedOK.size()), finishedOK) << r.Run.report();
  std::vector<std::string> printed;
  std::istringstream body(out.substr(head.size(), out.size() - head.size() - finishedOK.size()));
  for (std::string line; std::getline(body, line);) printed.push_back(line);
  ASSERT_EQ(printed.size(), r.FullLog.size()) << r.Run.report();
  for (size_t i = 0; i < printed.size(); ++i)
    EXPECT_EQ(withoutTotal(printed[i]), withoutTotal(r.FullLog[i])) << "line " << i;
}

INSTANTIATE_TEST_SUITE_P(
    cases, unlistedRequestTest,
    testing::Values(unlistedCase{"onTheLocalNode", "pve1", "qmstart", startVM103, "Start VM 103"},
                    unlistedCase{"onAnotherNode", "pve2", "vzstart",
                                 "/nodes/pve2/lxc/203/status/start", "Start CT 203"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Ctrl-C while following reaches the console only: the request has a
// session of its own, so the task finishes well afterwards.
TEST_F(taskFlowTest, CtrlCWhileFollowingStopsOnlyTheFollowing) {
  taskScenario s;
  s.Setup = foreground + "\"$SIM\" set duration qmstart 5\n\"$SIM\" set loglen qmstart 5";
  s.Command = {"run-and-follow", "Start VM 103", "create", startVM103};
  s.Demo = s.Demo.input("\n");
  // Sends the interrupt to its caller when the task is looked for in the
  // node's list, as Ctrl-C on the terminal would reach the console: on a
  // real node nothing else is read while the request's output is followed.
  s.Demo = s.Demo.wrappedPvesh(
      "case \"$1 $2\" in\n"
      "  'get '*/tasks)\n"
      "    kill -INT $PPID ;;\n"
      "esac\n"
      "exec \"$SIM_PVESH\" \"$@\"\n");
  const taskRun r = runTaskScenario(s);
  EXPECT_EQ(r.Run.Exit, 0) << r.Run.report();
  EXPECT_THAT(r.Run.Stdout, HasSubstr("\nStopped following. The task is still running.\n"
                                      "Press Enter to return to the menu...\n"
                                      "[driver: runner returned]\n"));
  EXPECT_THAT(r.Run.ActionLog,
              ElementsAre(HasSubstr("api: pvesh create " + startVM103),
                          "task: " + r.UPID + " still running, no longer followed"));
  EXPECT_EQ(finishedTaskStatus(r.Run, r.UPID), "OK") << r.Run.report();
}

// ---- status reads that fail ------------------------------------------------------
//
// A failed read says nothing of the task. Where the request ran the task
// inside it (a real node), the request's end is the task's end: the task
// ended and its status is unknown. Where the platform answered at once, the
// console says the status cannot be read and keeps trying within the wait.

struct unreadableCase {
  const char* Name;
  std::string Runner;   // run-and-wait or run-and-follow
  std::string Setup;    // the platform and the task
  std::string Screen;   // the end of standard output; {upid} for the UPID
  std::string View;     // the end of the viewer's text, if there is one
  std::string LastLog;  // the last action-log event
};
void PrintTo(const unreadableCase& c, std::ostream* os) { *os << c.Name; }

class unreadableStatusTest : public taskFlowTest,
                             public testing::WithParamInterface<unreadableCase> {};

std::string withUPID(std::string text, const std::string& upid) {
  for (size_t at; (at = text.find("{upid}")) != std::string::npos;) text.replace(at, 6, upid);
  return text;
}

TEST_P(unreadableStatusTest, IsNotTakenForARunningTask) {
  const unreadableCase& c = GetParam();
  taskScenario s;
  s.Setup = c.Setup + "\n" + statusReadsFail;
  s.Command = {c.Runner, "Start VM 103", "create", startVM103};
  s.Demo = s.Demo.input("\n").env("DRIVER_TASK_WAIT", "3");
  const taskRun r = runTaskScenario(s);
  ASSERT_FALSE(r.UPID.empty()) << r.Run.report();
  EXPECT_THAT(r.Run.Stdout, EndsWith(withUPID(c.Screen, r.UPID))) << r.Run.report();
  if (c.View.empty()) {
    EXPECT_TRUE(r.Run.Dialogs.empty()) << r.Run.report();
  } else {
    ASSERT_EQ(r.Run.Dialogs.size(), 1u) << r.Run.report();
    EXPECT_THAT(r.Run.Dialogs[0].Textbox, EndsWith(withUPID(c.View, r.UPID)));
  }
  ASSERT_FALSE(r.Run.ActionLog.empty());
  EXPECT_EQ(r.Run.ActionLog.back(), withUPID(c.LastLog, r.UPID)) << r.Run.report();
  EXPECT_THAT(r.Run.ActionLog, Not(testing::Contains(HasSubstr("still running"))));
}

const std::string driverReturned =
    "Press Enter to return to the menu...\n[driver: runner returned]\n";

INSTANTIATE_TEST_SUITE_P(
    cases, unreadableStatusTest,
    testing::Values(
        unreadableCase{
            "waitOnARealNode", "run-and-wait",
            foreground + "\"$SIM\" set duration qmstart 2\n\"$SIM\" set loglen qmstart 3",
            "\033[2J\033[HWaiting for Start VM 103 to finish; the result will follow.\n",
            "\n\nResult: ended; status unknown: proxy loop detected\n",
            "task: {upid} ended; status unknown: proxy loop detected"},
        unreadableCase{"waitOnAPlatformThatAnswersAtOnce", "run-and-wait",
                       "\"$SIM\" set duration qmstart 1",
                       "Waiting for Start VM 103 to finish; the result will follow.\n"
                       "The task's status cannot be read (proxy loop detected); still trying for "
                       "up to 3s.\n",
                       "\n\ntask status still unknown after 3s, it cannot be read: proxy loop "
                       "detected (see Cluster > Recent tasks)\nTask: {upid}\n",
                       "task: {upid} status unknown, no longer followed: proxy loop detected"},
        unreadableCase{
            "followOnARealNode", "run-and-follow",
            foreground + "\"$SIM\" set duration qmstart 3\n\"$SIM\" set loglen qmstart 4",
            "TASK OK\n\nTask ended; status unknown: proxy loop detected\n" + driverReturned, "",
            "task: {upid} ended; status unknown: proxy loop detected"},
        unreadableCase{"followOnAPlatformThatAnswersAtOnce", "run-and-follow",
                       "\"$SIM\" set duration qmstart 1",
                       "(the task keeps running on its node).\n\n"
                       "\nThe task's status cannot be read (proxy loop detected); still trying.\n"
                       "\ntask status still unknown after 3s, it cannot be read: proxy loop "
                       "detected (see Cluster > Recent tasks)\nStopped following.\n" +
                           driverReturned,
                       "", "task: {upid} status unknown, no longer followed: proxy loop detected"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- a request whose output could not be kept -----------------------------------
//
// The request writes into a full temporary directory, so its UPID never
// reaches the file and it ends without one: its task is looked up in the
// node's task list before anything is concluded.

struct lostOutputCase {
  const char* Name;
  std::string Runner;
  std::string Setup;
  std::string View;     // {upid}: the task's
  std::string LastLog;  // the last action-log event
};
void PrintTo(const lostOutputCase& c, std::ostream* os) { *os << c.Name; }

class lostOutputTest : public taskFlowTest, public testing::WithParamInterface<lostOutputCase> {};

const std::string outcomeUnknown =
    "The request ended without a task ID in its output, which could not be kept whole (is the "
    "temporary directory full?), and no task of it was found in the task list of node pve1: the "
    "outcome is unknown.\n";

TEST_P(lostOutputTest, LooksTheTaskUpBeforeConcludingAnything) {
  const lostOutputCase& c = GetParam();
  taskScenario s;
  s.Setup = "\"$SIM\" set duration qmstart 0\n\"$SIM\" set loglen qmstart 1\n" + c.Setup;
  s.Command = {c.Runner, "Start VM 103", "create", startVM103};
  // The request meets a full file system; the task-list read, made only
  // after it, finds room again, so the result can be shown.
  s.Demo = s.Demo.input("\n")
               .set(&consoleOptions::TemporaryDirectory, temporaryDirectory::small)
               .wrappedPvesh(
                   "case \"$1 $2\" in\n"
                   "  'create '*) dd if=/dev/zero of=\"$TMPDIR/filler\" bs=4096 2>/dev/null ;;\n"
                   "  'get /nodes/pve1/tasks') rm -f \"$TMPDIR/filler\" ;;\n"
                   "esac\n"
                   "exec \"$SIM_PVESH\" \"$@\"\n");
  const taskRun r = runTaskScenario(s);
  ASSERT_EQ(r.Run.Dialogs.size(), 1u) << r.Run.report();
  std::string upid;
  for (const std::string& event : r.Run.ActionLog)
    if (event.rfind("task: UPID:", 0) == 0) upid = event.substr(6, event.find(' ', 6) - 6);
  EXPECT_EQ(r.Run.Dialogs[0].Textbox, withUPID(c.View, upid)) << r.Run.report();
  ASSERT_FALSE(r.Run.ActionLog.empty());
  EXPECT_EQ(r.Run.ActionLog.back(), withUPID(c.LastLog, upid)) << r.Run.report();
}

INSTANTIATE_TEST_SUITE_P(
    cases, lostOutputTest,
    testing::Values(lostOutputCase{"waitFindsTheTask", "run-and-wait", "",
                                   "TASK OK\n\nResult: OK\n", "task: {upid} ended: OK"},
                    lostOutputCase{"waitCannotFindIt", "run-and-wait",
                                   "\"$SIM\" fault add fail 255 --stderr 'proxy loop' -- pvesh get "
                                   "'/nodes/*/tasks'",
                                   outcomeUnknown,
                                   "task: pvesh create " + startVM103 +
                                       " --output-format json ended, the outcome is unknown"},
                    lostOutputCase{"followCannotFindIt", "run-and-follow",
                                   "\"$SIM\" fault add fail 255 --stderr 'proxy loop' -- pvesh get "
                                   "'/nodes/*/tasks'",
                                   outcomeUnknown,
                                   "task: pvesh create " + startVM103 +
                                       " --output-format json ended, the outcome is unknown"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The line shown while run-and-wait waits carries the title, which may hold
// cluster text: it is escaped like everything the console prints itself.
TEST_F(taskFlowTest, TheWaitNoticePrintsTheTitleEscaped) {
  taskScenario s;
  s.Setup = "\"$SIM\" set duration qmstart 0";
  s.Command = {"run-and-wait", "Start \x1b]0;owned\x07web", "create", startVM103};
  const taskRun r = runTaskScenario(s);
  EXPECT_EQ(r.Run.Stdout,
            "\033[2J\033[HWaiting for Start \\x1b]0;owned\\x07web to finish; the result will "
            "follow.\n");
}

}  // namespace
}  // namespace tarnfold::flowkit

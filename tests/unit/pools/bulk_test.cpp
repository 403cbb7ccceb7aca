// The pool picker and the bulk actions on a pool, in-process: the pools
// offered with their member counts, the targets each action takes, the
// confirmation and its default, a bulk run's report, and that nothing is sent
// without a Yes.
#include "pools/bulk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "os/timings.h"
#include "pools/pools.h"
#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testkit::cancel;
using testkit::cannedCommands;
using testkit::cannedTask;
using testkit::choose;
using testkit::consoleSession;
using testkit::no;
using testkit::onTerminal;
using testkit::scriptedAnswer;
using testkit::scriptedDialogs;
using testkit::startedTask;
using testkit::yes;

// The IDs are deliberately out of order (prod, dev, staging, lab), so a sorted menu shows that the
// picker did the sorting. In the raw literal, \n stays as a backslash and an n, which the JSON
// parser turns into a line break inside the prod comment. The last two pools carry no comment
// field at all.
const std::string poolsAnswer =
    R"([{"poolid":"prod","comment":"Production services\nOn call: ops team"},)"
    R"({"poolid":"dev","comment":"Development and test machines"},)"
    R"({"poolid":"staging"},{"poolid":"lab"}])";

// Builds one JSON object for the inventory by plain concatenation, with no escaping: an argument
// holding a quote or a backslash would break the document. The template key is written only for
// templates, while a guest in no pool still gets a pool key with an empty value, as 104 does
// below.
std::string entry(int id, const std::string& type, const std::string& name, const std::string& node,
                  const std::string& status, const std::string& pool, bool isTemplate = false) {
  return R"({"type":")" + type + R"(","vmid":)" + std::to_string(id) + R"(,"name":")" + name +
         R"(","node":")" + node + R"(","status":")" + status + R"(","pool":")" + pool + R"(")" +
         (isTemplate ? R"(,"template":1})" : "}");
}

std::string listOf(const std::vector<std::string>& entries) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "]";
}

// dev: a stopped VM, a paused VM and a stopped container; lab: two running
// guests and a template; prod: running guests; staging: none; 104 in none.
const std::vector<std::string> devEntries = {
    entry(103, "qemu", "build-agent", "pve1", "stopped", "dev"),
    entry(200, "qemu", "win-test", "pve2", "paused", "dev"),
    entry(203, "lxc", "dns", "pve2", "stopped", "dev")};
const std::vector<std::string> labEntries = {
    entry(105, "lxc", "proxy", "pve1", "running", "lab"),
    entry(202, "qemu", "gpu-worker", "pve2", "running", "lab"),
    entry(9001, "lxc", "alpine-ct-template", "pve2", "stopped", "lab", true)};
const std::vector<std::string> prodEntries = {
    entry(100, "qemu", "web01", "pve1", "running", "prod"),
    entry(101, "lxc", "db01", "pve1", "running", "prod")};

std::vector<std::string> allEntries() {
  std::vector<std::string> all;
  for (const auto* list : {&devEntries, &labEntries, &prodEntries})
    all.insert(all.end(), list->begin(), list->end());
  all.push_back(entry(104, "qemu", "legacy-erp", "pve1", "stopped", ""));
  return all;
}

// The pool read: the pool's members, with a storage among them as a real
// pool may hold.
std::string poolAnswer(const std::vector<std::string>& members) {
  std::vector<std::string> withStorage = members;
  withStorage.push_back(
      R"({"id":"storage/pve1/local","node":"pve1","storage":"local","type":"storage"})");
  return R"({"comment":"","members":)" + listOf(withStorage) + "}";
}

struct poolTest : testing::Test {
  consoleSession Session;
  cannedCommands Commands;
  poolTest() {
    Commands.read("/pools", poolsAnswer);
    Commands.read("/cluster/resources", listOf(allEntries()));
    Commands.read("/pools/dev", poolAnswer(devEntries));
    Commands.read("/pools/lab", poolAnswer(labEntries));
    Commands.read("/pools/prod", poolAnswer(prodEntries));
    Commands.read("/pools/staging", R"({"members":[]})");
  }
};

TEST_F(poolTest, ThePickerOffersEveryPoolByIDWithItsMemberCount) {
  scriptedDialogs dialogs({choose("lab")});
  std::optional<result<std::vector<guest>>> inventory;
  std::optional<std::string> p = pickPool(inventory);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "lab");
  // The inventory the counts came from is handed on, so the run reads it once.
  ASSERT_TRUE(inventory && *inventory);
  EXPECT_FALSE((*inventory)->empty());
  ASSERT_THAT(dialogs.summaries(), ElementsAre("menu \"Select pool\""));
  EXPECT_EQ(dialogs.shown()[0].text(), "Resource pool:");
  // The template counts in lab; the empty staging reads "0 guests".
  EXPECT_THAT(
      dialogs.shown()[0].items(),
      ElementsAre("dev", "3 guests - Development and test machines", "lab", "3 guests", "prod",
                  "2 guests - Production services On call: ops team", "staging", "0 guests"));
  EXPECT_THAT(Session.actionLog(), IsEmpty());
}

TEST(poolPicker, ExplainsWhyNoPoolCanBeChosen) {
  struct {
    const char* Name;
    std::string Pools;  // empty: the read fails
    std::string Title, Text;
  } cases[] = {
      {"NoPools", "[]", "No pools", "No resource pools are defined in this cluster."},
      {"PoolReadFails", "", "Error", "Could not list pools:\npool list unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    if (c.Pools.empty())
      commands.readFails("/pools", "exit status 2", "pool list unavailable");
    else
      commands.read("/pools", c.Pools);
    scriptedDialogs dialogs({yes()});
    std::optional<result<std::vector<guest>>> inventory;
    EXPECT_FALSE(pickPool(inventory));
    ASSERT_THAT(dialogs.summaries(), ElementsAre("msgbox \"" + c.Title + "\""));
    EXPECT_EQ(dialogs.shown()[0].text(), c.Text);
  }
}

// A failed inventory read shows every pool as empty rather than hiding them.
TEST(poolPicker, AnUnreadableInventoryCountsNoMembers) {
  consoleSession session;
  cannedCommands commands;
  commands.read("/pools", R"([{"poolid":"dev"},{"poolid":"lab"}])");
  commands.readFails("/cluster/resources", "exit status 2", "no quorum");
  scriptedDialogs dialogs({cancel()});
  std::optional<result<std::vector<guest>>> inventory;
  EXPECT_FALSE(pickPool(inventory));
  // The failed read is handed on too, so the caller does not try it again.
  ASSERT_TRUE(inventory);
  EXPECT_FALSE(*inventory);
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_THAT(dialogs.shown()[0].items(), ElementsAre("dev", "0 guests", "lab", "0 guests"));
}

struct targetCase {
  const char* Name;
  bulkAction Action;
  std::string Pool;
  std::string Question;
  bool DefaultNo;
};

// GoogleTest finds this overload through the namespace of targetCase, so the two must stay
// together. Without it, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const targetCase& c, std::ostream* os) { *os << c.Name; }

struct poolTargets : poolTest, testing::WithParamInterface<targetCase> {};

TEST_P(poolTargets, AsksAboutTheQualifyingMembersAndDecliningSendsNothing) {
  const targetCase& c = GetParam();
  std::vector<scriptedAnswer> answers = {choose(c.Pool)};
  if (c.Action == bulkAction::snapshot) answers.push_back(choose("nightly"));
  answers.push_back(no());
  scriptedDialogs dialogs(answers);
  const std::string screen = onTerminal([&] { poolAction(c.Action); });

  std::vector<std::string> expected = {"menu \"Select pool\""};
  if (c.Action == bulkAction::snapshot) expected.push_back("inputbox \"Snapshot name\"");
  expected.push_back("yesno \"Confirm\"");
  ASSERT_EQ(dialogs.summaries(), expected);
  EXPECT_EQ(dialogs.shown().back().text(), c.Question);
  EXPECT_EQ(dialogs.shown().back().defaultNo(), c.DefaultNo);
  EXPECT_THAT(Commands.requests(), IsEmpty());
  EXPECT_THAT(Session.actionLog(), IsEmpty());
  EXPECT_EQ(screen, "") << "nothing is printed without a run";
}

INSTANTIATE_TEST_SUITE_P(
    cases, poolTargets,
    testing::Values(
        // The paused 200 is left out.
        targetCase{"StartTakesStoppedGuests", bulkAction::start, "dev",
                   "Start these 2 guests in pool 'dev'?\n\n  103 build-agent [VM] on pve1\n  203 "
                   "dns [CT] on pve2\n\nRuns: pvesh create /nodes/pve1/qemu/103/status/start and 1 "
                   "more like it",
                   false},
        // The template 9001 is stopped, but a template is never started.
        targetCase{"ShutdownTakesRunningGuests", bulkAction::shutdown, "lab",
                   "Gracefully shut down these 2 guests in pool 'lab'?\n\n  105 proxy [CT] on "
                   "pve1\n  202 gpu-worker [VM] on pve2\n\nRuns: pvesh create "
                   "/nodes/pve1/lxc/105/status/shutdown --timeout 60 and 1 more like it",
                   true},
        targetCase{"SnapshotTakesEveryStatus", bulkAction::snapshot, "dev",
                   "Snapshot 'nightly' on these 3 guests in pool 'dev'?\n\n  103 build-agent [VM] "
                   "on pve1\n  200 win-test [VM] on pve2\n  203 dns [CT] on pve2\n\nRuns: pvesh "
                   "create /nodes/pve1/qemu/103/snapshot --snapname nightly and 2 more like it",
                   true},
        targetCase{"SnapshotSkipsTemplates", bulkAction::snapshot, "lab",
                   "Snapshot 'nightly' on these 2 guests in pool 'lab'?\n\n  105 proxy [CT] on "
                   "pve1\n  202 gpu-worker [VM] on pve2\n\nRuns: pvesh create "
                   "/nodes/pve1/lxc/105/snapshot --snapname nightly and 1 more like it",
                   true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(poolTest, WithoutTargetsItExplainsAndAsksNothingMore) {
  struct {
    bulkAction Action;
    std::string Pool;
  } cases[] = {{bulkAction::start, "prod"},
               {bulkAction::shutdown, "dev"},  // stopped and paused are no targets
               {bulkAction::snapshot, "staging"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pool);
    scriptedDialogs dialogs({choose(c.Pool), yes()});
    poolAction(c.Action);
    ASSERT_THAT(dialogs.summaries(),
                ElementsAre("menu \"Select pool\"", "msgbox \"Nothing to do\""));
    EXPECT_EQ(dialogs.shown()[1].text(), "No guests in pool '" + c.Pool + "' match this action.");
  }
  EXPECT_THAT(Commands.requests(), IsEmpty());
  EXPECT_THAT(Session.actionLog(), IsEmpty());
}

TEST_F(poolTest, CancellingTheSnapshotNameSendsNothing) {
  scriptedDialogs dialogs({choose("dev"), cancel()});
  poolAction(bulkAction::snapshot);
  EXPECT_THAT(dialogs.summaries(),
              ElementsAre("menu \"Select pool\"", "inputbox \"Snapshot name\""));
  EXPECT_THAT(Commands.requests(), IsEmpty());
  EXPECT_THAT(Session.actionLog(), IsEmpty());
}

// The program's timings with a task wait of `wait`.
programTimings withTaskWait(std::chrono::milliseconds wait) {
  programTimings t = timings();
  t.TaskWait = wait;
  return t;
}

// Only node, type and guest ID vary, which is enough to keep the tasks in one test apart. The same
// string has to be used for starting a task and for its end, since that links the two.
std::string upidOf(const std::string& node, const std::string& type, int id) {
  return "UPID:" + node + ":0000A1B2:0001C3D4:65B0C0DE:" + type + ":" + std::to_string(id) +
         ":root@pam:";
}

// A refused request and a failed task both count; the run goes on.
TEST_F(poolTest, ABulkRunReportsEveryGuestAndTheSummary) {
  Commands.task({"create", "/nodes/pve1/qemu/103/snapshot", "--snapname", "nightly"},
                cannedTask{"", "VM 103 is locked (backup)\n", 255});
  const std::string upid200 = upidOf("pve2", "qmsnapshot", 200);
  const std::string upid203 = upidOf("pve2", "vzsnapshot", 203);
  Commands.task({"create", "/nodes/pve2/qemu/200/snapshot", "--snapname", "nightly"},
                startedTask(upid200));
  Commands.task({"create", "/nodes/pve2/lxc/203/snapshot", "--snapname", "nightly"},
                startedTask(upid203));
  Commands.endedTask(upid200, "OK", {"TASK OK"});
  Commands.endedTask(upid203, "snapshot feature is not available", {"TASK ERROR"});
  scriptedDialogs dialogs({choose("dev"), choose("nightly"), yes()});
  const std::string screen = onTerminal([] { poolAction(bulkAction::snapshot); });

  EXPECT_EQ(screen,
            "\033[2J\033[H=== Snapshot 'nightly' on pool dev ===\n\n"
            "[1/3] 103 build-agent [VM] on pve1: requesting...\n"
            "      FAILED: VM 103 is locked (backup)\n"
            "[2/3] 200 win-test [VM] on pve2: requesting...\n"
            "[3/3] 203 dns [CT] on pve2: requesting...\n"
            "\nWaiting for tasks to finish...\n"
            "  200 win-test [VM] on pve2: OK\n"
            "  203 dns [CT] on pve2: FAILED (snapshot feature is not available)\n"
            "\nFinished: 1 succeeded, 2 failed.\n"
            "\nFailed: 103 build-agent [VM] on pve1: VM 103 is locked (backup)\n"
            "Failed: 203 dns [CT] on pve2: snapshot feature is not available\n"
            "Press Enter to return to the menu...");
  EXPECT_THAT(Session.actionLog(),
              ElementsAre("bulk: Snapshot 'nightly' on pool dev (3 guests)",
                          "api: pvesh create /nodes/pve1/qemu/103/snapshot --snapname nightly "
                          "--output-format json",
                          "api: pvesh create /nodes/pve2/qemu/200/snapshot --snapname nightly "
                          "--output-format json",
                          "api: pvesh create /nodes/pve2/lxc/203/snapshot --snapname nightly "
                          "--output-format json",
                          // Sent side by side; the refusal is read in its turn.
                          "api failed: guest 103: VM 103 is locked (backup)",
                          "task: " + upid200 + " ended: OK",
                          "task: " + upid203 + " ended: snapshot feature is not available",
                          "bulk: Snapshot 'nightly' on pool dev: 1 succeeded, 2 failed"));
  EXPECT_EQ(Commands.requests().size(), 3u);
  EXPECT_THAT(Commands.unmatched(), ElementsAre());
}

// A guest of a node that has been silent for minutes, as the resource list
// and the pool read give it: its place, no state, and no pool.
std::string silentEntry(int id, const std::string& type, const std::string& node) {
  return R"({"id":")" + type + "/" + std::to_string(id) + R"(","vmid":)" + std::to_string(id) +
         R"(,"node":")" + node + R"(","type":")" + type + R"(","status":"unknown"})";
}

// The members come from the pool itself: a guest of a silent node that the
// resource list no longer puts in the pool is named in the confirmation as
// left out, and so is every such guest whatever the action; an HA-managed
// guest's forced stop is named in a shutdown's.
TEST(poolMembersFromThePool, TheConfirmationNamesWhatIsLeftOutAndWhatHAForces) {
  const std::string ha100 =
      R"({"type":"qemu","vmid":100,"name":"web01","node":"pve1","status":"running",)"
      R"("pool":"prod","hastate":"started"})";
  const std::string ha101 =
      R"({"type":"lxc","vmid":101,"name":"db01","node":"pve1","status":"running",)"
      R"("pool":"prod","hastate":"started"})";
  struct {
    const char* Name;
    bulkAction Action;
    std::vector<std::string> Resources, Members;
    std::string Dialog, Text;
  } cases[] = {
      {"OneSilentMember",
       bulkAction::shutdown,
       {labEntries[0], labEntries[1], silentEntry(300, "qemu", "pve3")},
       {labEntries[0], labEntries[1], silentEntry(300, "qemu", "pve3")},
       "yesno \"Confirm\"",
       "Gracefully shut down these 2 guests in pool 'lab'?\n\n  105 proxy [CT] on pve1\n"
       "  202 gpu-worker [VM] on pve2\n\n1 guest on offline node pve3 is left out:\n"
       "  300 [VM] on pve3\n\nRuns: pvesh create /nodes/pve1/lxc/105/status/shutdown --timeout 60 "
       "and 1 more like it"},
      // Even where the resource list still names the pool, a member without
      // a state is not tried: not even a snapshot, which takes every status.
      {"SilentMembersOnTwoNodes",
       bulkAction::snapshot,
       {labEntries[0], silentEntry(301, "lxc", "pve3"),
        R"({"id":"qemu/401","vmid":401,"node":"pve4","type":"qemu","status":"unknown",)"
        R"("pool":"lab"})"},
       {labEntries[0], silentEntry(301, "lxc", "pve3"), silentEntry(401, "qemu", "pve4")},
       "yesno \"Confirm\"",
       "Snapshot 'nightly' on these 1 guests in pool 'lab'?\n\n  105 proxy [CT] on pve1\n\n"
       "2 guests on offline nodes pve3 and pve4 are left out:\n  301 [CT] on pve3\n"
       "  401 [VM] on pve4\n\nRuns: pvesh create /nodes/pve1/lxc/105/snapshot --snapname nightly"},
      {"NothingElseToDo",
       bulkAction::start,
       {prodEntries[0], silentEntry(300, "qemu", "pve3")},
       {prodEntries[0], silentEntry(300, "qemu", "pve3")},
       "msgbox \"Nothing to do\"",
       "No guests in pool 'lab' match this action.\n\n1 guest on offline node pve3 is left "
       "out:\n  300 [VM] on pve3"},
      // The pool read carries no HA state; the resource list does.
      {"HAManagedMembers",
       bulkAction::shutdown,
       {ha100, ha101, labEntries[1]},
       {prodEntries[0], prodEntries[1], labEntries[1]},
       "yesno \"Confirm\"",
       "Gracefully shut down these 3 guests in pool 'lab'?\n\n  100 web01 [VM] on pve1\n"
       "  101 db01 [CT] on pve1\n  202 gpu-worker [VM] on pve2\n\n"
       "2 of these guests are managed by HA: the HA manager powers them off if they have not "
       "shut down when the 60 seconds pass.\n  100 web01 [VM] on pve1\n  101 db01 [CT] on pve1"
       "\n\nRuns: pvesh create /nodes/pve1/qemu/100/status/shutdown --timeout 60 and 2 more like "
       "it"},
      {"OneHAManagedMember",
       bulkAction::shutdown,
       {ha100, labEntries[1]},
       {prodEntries[0], labEntries[1]},
       "yesno \"Confirm\"",
       "Gracefully shut down these 2 guests in pool 'lab'?\n\n  100 web01 [VM] on pve1\n"
       "  202 gpu-worker [VM] on pve2\n\n"
       "1 of these guests is managed by HA: the HA manager powers it off if it has not shut "
       "down when the 60 seconds pass.\n  100 web01 [VM] on pve1\n\nRuns: pvesh create "
       "/nodes/pve1/qemu/100/status/shutdown --timeout 60 and 1 more like it"},
      // Only a shutdown is forced by the HA manager.
      {"HAManagedSnapshot",
       bulkAction::snapshot,
       {ha100},
       {prodEntries[0]},
       "yesno \"Confirm\"",
       "Snapshot 'nightly' on these 1 guests in pool 'lab'?\n\n  100 web01 [VM] on pve1\n\nRuns: "
       "pvesh create /nodes/pve1/qemu/100/snapshot --snapname nightly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    commands.read("/pools", R"([{"poolid":"lab"}])");
    commands.read("/cluster/resources", listOf(c.Resources));
    commands.read("/pools/lab", poolAnswer(c.Members));
    std::vector<scriptedAnswer> answers = {choose("lab")};
    if (c.Action == bulkAction::snapshot) answers.push_back(choose("nightly"));
    answers.push_back(no());
    scriptedDialogs dialogs(answers);
    poolAction(c.Action);
    ASSERT_EQ(dialogs.summaries().back(), c.Dialog);
    EXPECT_EQ(dialogs.shown().back().text(), c.Text);
    EXPECT_THAT(commands.requests(), IsEmpty());
    EXPECT_THAT(commands.unmatched(), IsEmpty());
  }
}

TEST(poolMembersFromThePool, AnUnreadablePoolIsExplainedAndNothingSent) {
  struct {
    const char* Name;
    std::string Answer;  // empty: the read fails
    std::string Text;
  } cases[] = {
      {"ReadFails", "", "Could not read pool 'lab':\npool 'lab' does not exist"},
      {"MembersNotAList", R"({"members":{"vmid":100}})",
       "Could not read pool 'lab':\npool members: expected a list"},
      {"MemberOfTheWrongKind", R"({"members":[{"vmid":"100","type":"qemu"}]})",
       "Could not read pool 'lab':\npool members: element 1 does not fit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    commands.read("/pools", R"([{"poolid":"lab"}])");
    commands.read("/cluster/resources", listOf(labEntries));
    if (c.Answer.empty())
      commands.readFails("/pools/lab", "exit status 2", "pool 'lab' does not exist");
    else
      commands.read("/pools/lab", c.Answer);
    scriptedDialogs dialogs({choose("lab"), yes()});
    poolAction(bulkAction::shutdown);
    ASSERT_THAT(dialogs.summaries(), ElementsAre("menu \"Select pool\"", "msgbox \"Error\""));
    EXPECT_EQ(dialogs.shown()[1].text(), c.Text);
    EXPECT_THAT(commands.requests(), IsEmpty());
  }
}

// A member that could not be tried is named in the report and counted as not
// done; the summary of a run without one keeps its form.
TEST(poolMembersFromThePool, ABulkRunCountsTheLeftOutAsNotDone) {
  consoleSession session;
  cannedCommands commands;
  commands.read("/pools", R"([{"poolid":"lab"}])");
  commands.read("/cluster/resources", listOf({labEntries[0], silentEntry(300, "qemu", "pve3")}));
  commands.read("/pools/lab", poolAnswer({labEntries[0], silentEntry(300, "qemu", "pve3")}));
  const std::string upid = upidOf("pve1", "vzshutdown", 105);
  commands.task({"create", "/nodes/pve1/lxc/105/status/shutdown", "--timeout", "60"},
                startedTask(upid));
  commands.endedTask(upid, "OK", {"TASK OK"});
  scriptedDialogs dialogs({choose("lab"), yes()});
  const std::string screen = onTerminal([] { poolAction(bulkAction::shutdown); });
  EXPECT_EQ(screen,
            "\033[2J\033[H=== Gracefully shut down pool lab ===\n\n"
            "[1/1] 105 proxy [CT] on pve1: requesting...\n"
            "\nWaiting for tasks to finish...\n"
            "  105 proxy [CT] on pve1: OK\n"
            "  300 [VM] on pve3: not done (node pve3 is offline)\n"
            "\nFinished: 1 succeeded, 0 failed, 1 not done.\n"
            "Press Enter to return to the menu...");
  EXPECT_THAT(commands.requests(),
              ElementsAre("pvesh create /nodes/pve1/lxc/105/status/shutdown --timeout 60 "
                          "--output-format json"));
  EXPECT_THAT(commands.unmatched(), IsEmpty());
}

// Warnings are a success with something to say: the line keeps the exit
// status and the summary counts them, which it leaves out when there were
// none.
TEST(bulkRunJudging, ATaskWithWarningsCountsAsSucceeded) {
  struct {
    const char* Name;
    std::string Status103, Status203;
    std::string Lines, Summary;
    std::string Failed;  // the failed lines repeated after the summary
  } cases[] = {
      {"OneWithWarnings", "WARNINGS: 3", "OK",
       "  103 build-agent [VM] on pve1: OK (WARNINGS: 3)\n  203 dns [CT] on pve2: OK\n",
       "Finished: 2 succeeded (1 with warnings), 0 failed.", ""},
      {"WarningsAndAFailure", "WARNINGS: 1", "unexpected status",
       "  103 build-agent [VM] on pve1: OK (WARNINGS: 1)\n"
       "  203 dns [CT] on pve2: FAILED (unexpected status)\n",
       "Finished: 1 succeeded (1 with warnings), 1 failed.",
       "\nFailed: 203 dns [CT] on pve2: unexpected status\n"},
      {"NotACount", "WARNINGS: many", "OK",
       "  103 build-agent [VM] on pve1: FAILED (WARNINGS: many)\n  203 dns [CT] on pve2: OK\n",
       "Finished: 1 succeeded, 1 failed.",
       "\nFailed: 103 build-agent [VM] on pve1: WARNINGS: many\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    commands.read("/pools", poolsAnswer);
    commands.read("/cluster/resources", listOf(allEntries()));
    commands.read("/pools/dev", poolAnswer(devEntries));
    const std::string upid103 = upidOf("pve1", "qmstart", 103);
    const std::string upid203 = upidOf("pve2", "vzstart", 203);
    commands.task({"create", "/nodes/pve1/qemu/103/status/start"}, startedTask(upid103));
    commands.task({"create", "/nodes/pve2/lxc/203/status/start"}, startedTask(upid203));
    commands.endedTask(upid103, c.Status103, {"TASK WARNINGS"});
    commands.endedTask(upid203, c.Status203, {"TASK OK"});
    scriptedDialogs dialogs({choose("dev"), yes()});
    const std::string screen = onTerminal([] { poolAction(bulkAction::start); });
    EXPECT_EQ(screen,
              "\033[2J\033[H=== Start pool dev ===\n\n"
              "[1/2] 103 build-agent [VM] on pve1: requesting...\n"
              "[2/2] 203 dns [CT] on pve2: requesting...\n"
              "\nWaiting for tasks to finish...\n" +
                  c.Lines + "\n" + c.Summary + "\n" + c.Failed +
                  "Press Enter to return to the menu...");
    EXPECT_THAT(session.actionLog(),
                testing::Contains("task: " + upid103 + " ended: " + c.Status103));
  }
}

// A request still running when its wait runs out is reported as such and
// counted as failed, after one wait of the limit; the run goes on.
TEST(bulkRunJudging, ARequestStillRunningAtItsLimitCountsAsFailed) {
  consoleSession session;
  cannedCommands commands;
  commands.read("/pools", poolsAnswer);
  commands.read("/cluster/resources", listOf(allEntries()));
  commands.read("/pools/dev", poolAnswer(devEntries));
  const scopedTimings lowered(withTaskWait(std::chrono::seconds(2)));
  const std::string upid203 = upidOf("pve2", "vzstart", 203);
  commands.task({"create", "/nodes/pve1/qemu/103/status/start"}, cannedTask{"", "", 0, 8});
  commands.task({"create", "/nodes/pve2/lxc/203/status/start"}, startedTask(upid203));
  commands.endedTask(upid203, "OK", {"TASK OK"});
  commands.read("/nodes/pve1/tasks", "[]",
                {"--source", "active", "--typefilter", "qmstart", "--vmid", "103"});
  scriptedDialogs dialogs({choose("dev"), yes()});
  const std::string screen = onTerminal([] { poolAction(bulkAction::start); });
  EXPECT_EQ(screen,
            "\033[2J\033[H=== Start pool dev ===\n\n"
            "[1/2] 103 build-agent [VM] on pve1: requesting...\n"
            "[2/2] 203 dns [CT] on pve2: requesting...\n"
            "\nWaiting for tasks to finish...\n"
            "  103 build-agent [VM] on pve1: task still running after 2s (see Cluster > Recent "
            "tasks)\n"
            "  203 dns [CT] on pve2: OK\n"
            "\nFinished: 1 succeeded, 1 failed.\n"
            "\nFailed: 103 build-agent [VM] on pve1: task still running after 2s (see Cluster > "
            "Recent tasks)\n"
            "Press Enter to return to the menu...");
  EXPECT_THAT(session.actionLog(),
              testing::Contains("task: pvesh create /nodes/pve1/qemu/103/status/start "
                                "--output-format json still running, no longer followed"));
}

// The same in milliseconds, for a request whose task the node lists: it is
// left running under its UPID, counted as failed, and never cancelled.
// (20 ms is "0s" in the texts that name the limit.)
TEST(bulkRunJudging, ARequestRunningPastTheTaskWaitIsLeftRunningUnderItsTask) {
  consoleSession session;
  cannedCommands commands;
  const std::vector<std::string> members = {
      entry(103, "qemu", "build-agent", "pve1", "stopped", "one")};
  commands.read("/pools", R"([{"poolid":"one"}])");
  commands.read("/cluster/resources", listOf(members));
  commands.read("/pools/one", poolAnswer(members));
  programTimings t = testkit::briskTimings();
  t.TaskWait = std::chrono::milliseconds(20);
  const scopedTimings lowered(t);
  const std::string upid103 = testkit::upidStartedNow("pve1", "qmstart", 103);
  commands.task({"create", "/nodes/pve1/qemu/103/status/start"}, testkit::heldTask("", upid103));
  commands.read("/nodes/pve1/tasks", testkit::taskListOf(upid103),
                {"--source", "active", "--typefilter", "qmstart", "--vmid", "103"});
  scriptedDialogs dialogs({choose("one"), yes()});
  const std::string screen = onTerminal([] { poolAction(bulkAction::start); });
  EXPECT_EQ(screen,
            "\033[2J\033[H=== Start pool one ===\n\n"
            "[1/1] 103 build-agent [VM] on pve1: requesting...\n"
            "\nWaiting for tasks to finish...\n"
            "  103 build-agent [VM] on pve1: task still running after 0s (see Cluster > Recent "
            "tasks)\n"
            "\nFinished: 0 succeeded, 1 failed.\n"
            "\nFailed: 103 build-agent [VM] on pve1: task still running after 0s (see Cluster > "
            "Recent tasks)\n"
            "Press Enter to return to the menu...");
  EXPECT_THAT(session.actionLog(),
              testing::Contains("task: " + upid103 + " still running, no longer followed"));
  EXPECT_THAT(commands.requests(),
              ElementsAre("pvesh create /nodes/pve1/qemu/103/status/start --output-format json"));
}

// At most four requests run at once; a guest queued behind them is sent when
// a slot frees, and its wait counts from then, not from the run's start.
TEST(bulkRunJudging, AQueuedRequestsWaitCountsFromItsOwnSending) {
  consoleSession session;
  cannedCommands commands;
  std::vector<std::string> members;
  for (int id = 110; id < 115; ++id)
    members.push_back(entry(id, "qemu", "vm" + std::to_string(id), "pve1", "stopped", "big"));
  commands.read("/pools", R"([{"poolid":"big"}])");
  commands.read("/cluster/resources", listOf(members));
  commands.read("/pools/big", poolAnswer(members));
  const scopedTimings lowered(withTaskWait(std::chrono::seconds(4)));
  // Each request runs for 3 s, as a real node's runs for as long as its
  // task: the fifth is sent at about 3 s and ends at about 6 s, after its
  // line has settled, past a wait counted from the run's start but well
  // within its own.
  for (int id = 110; id < 115; ++id) {
    const std::string upid = upidOf("pve1", "qmstart", id);
    commands.task({"create", "/nodes/pve1/qemu/" + std::to_string(id) + "/status/start"},
                  cannedTask{"\"" + upid + "\"\n", "", 0, 3});
    commands.endedTask(upid, "OK", {"TASK OK"});
  }
  scriptedDialogs dialogs({choose("big"), yes()});
  const std::string screen = onTerminal([] { poolAction(bulkAction::start); });
  EXPECT_THAT(screen, testing::HasSubstr("\nFinished: 5 succeeded, 0 failed.\n")) << screen;
  EXPECT_THAT(screen, testing::Not(testing::HasSubstr("still running"))) << screen;
}

// A request that answers late in its wait leaves its task only the rest of
// that wait, not a second one.
TEST(bulkRunJudging, ALateAnswerDoesNotStartASecondWait) {
  consoleSession session;
  cannedCommands commands;
  commands.read("/pools", poolsAnswer);
  commands.read("/cluster/resources", listOf(allEntries()));
  commands.read("/pools/dev", poolAnswer(devEntries));
  const scopedTimings lowered(withTaskWait(std::chrono::seconds(4)));
  const std::string upid103 = upidOf("pve1", "qmstart", 103);
  const std::string upid203 = upidOf("pve2", "vzstart", 203);
  // 103 answers after 5 s, 3 s into its wait, and its task runs on.
  commands.task({"create", "/nodes/pve1/qemu/103/status/start"},
                cannedTask{"\"" + upid103 + "\"\n", "", 0, 5});
  commands.read("/nodes/pve1/tasks/" + upid103 + "/status", R"({"status":"running"})");
  commands.read("/nodes/pve1/tasks/" + upid103 + "/log", "[]", {"--start", "0", "--limit", "1000"});
  commands.task({"create", "/nodes/pve2/lxc/203/status/start"}, startedTask(upid203));
  commands.endedTask(upid203, "OK", {"TASK OK"});
  scriptedDialogs dialogs({choose("dev"), yes()});
  const std::string screen = onTerminal([] { poolAction(bulkAction::start); });
  EXPECT_THAT(screen, testing::HasSubstr("  103 build-agent [VM] on pve1: task still running "
                                         "after 4s (see Cluster > Recent tasks)\n"));
  const auto& calls = commands.calls();
  const auto statusReads =
      std::count(calls.begin(), calls.end(),
                 "pvesh get /nodes/pve1/tasks/" + upid103 + "/status --output-format json");
  // Polls a second apart from the answer until the wait's end: two, perhaps
  // three; a second wait would make five.
  EXPECT_GE(statusReads, 1);
  EXPECT_LE(statusReads, 3);
}

// Printed for an empty pool too, followed by "(none)". The guest row in the Members case is padded
// to these column widths.
const std::string header =
    "ID       TYPE   NAME                       STATUS     NODE             POOL\n";

// Pools in byte order, each with a table of its members; only "\n" in a
// comment becomes a blank, other control characters are shown escaped.
TEST(poolListing, ShowsEveryPoolWithItsMembers) {
  struct {
    const char* Name;
    std::string Pools;      // the /pools answer; empty: the read fails
    std::string Resources;  // empty: the read fails
    std::string Dialog, Shown;
  } cases[] = {
      {"ByteOrderAndComments",
       R"([{"poolid":"web2"},{"poolid":"Prod","comment":"one\r\ntwo\tthree"},{"poolid":"web10"}])",
       "[]", "textbox \"Resource pools\"",
       "== Prod ==  (one\\x0d two\tthree)\n" + header + "(none)\n\n" + "== web10 ==\n" + header +
           "(none)\n\n" + "== web2 ==\n" + header + "(none)\n\n"},
      {"Members", R"([{"poolid":"dev","comment":"Development"}])",
       "[" + entry(203, "lxc", "dns", "pve2", "stopped", "dev") + "," +
           entry(104, "qemu", "legacy-erp", "pve1", "stopped", "") + "]",
       "textbox \"Resource pools\"",
       "== dev ==  (Development)\n" + header +
           "203      lxc    dns                        stopped    pve2             dev\n\n"},
      // Member tables are a courtesy: an unreadable inventory shows the pools empty.
      {"InventoryUnreadable", R"([{"poolid":"dev"}])", "", "textbox \"Resource pools\"",
       "== dev ==\n" + header + "(none)\n\n"},
      {"NoPools", "[]", "[]", "textbox \"Resource pools\"", "No resource pools are defined.\n"},
      {"PoolReadFails", "", "[]", "msgbox \"Error\"",
       "Could not list pools:\npool list unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    if (c.Pools.empty())
      commands.readFails("/pools", "exit status 2", "pool list unavailable");
    else
      commands.read("/pools", c.Pools);
    if (c.Resources.empty())
      commands.readFails("/cluster/resources", "exit status 2", "no quorum");
    else
      commands.read("/cluster/resources", c.Resources);
    scriptedDialogs dialogs({yes()}, {40, 120});
    showPools();
    ASSERT_THAT(dialogs.summaries(), ElementsAre(c.Dialog));
    const testkit::shownDialog& d = dialogs.shown()[0];
    EXPECT_EQ(d.kind() == "--textbox" ? d.Textbox : d.text(), c.Shown);
    EXPECT_THAT(session.actionLog(), IsEmpty());
  }
}

}  // namespace
}  // namespace tarnfold

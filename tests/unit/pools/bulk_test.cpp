// The pool picker and the bulk actions on a pool, in-process: the pools
// offered with their member counts, the targets each action takes, the
// confirmation and its default, a bulk run's report, and that nothing is sent
// without a Yes.
#include "pools/bulk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pools/pools.h"
#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::cancel;
using testing::cannedCommands;
using testing::cannedTask;
using testing::choose;
using testing::consoleSession;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::no;
using testing::onTerminal;
using testing::scriptedAnswer;
using testing::scriptedDialogs;
using testing::startedTask;
using testing::yes;

const std::string poolsAnswer =
    R"([{"poolid":"prod","comment":"Production services\nOn call: ops team"},)"
    R"({"poolid":"dev","comment":"Development and test machines"},)"
    R"({"poolid":"staging"},{"poolid":"lab"}])";

std::string entry(int id, const std::string& type, const std::string& name, const std::string& node,
                  const std::string& status, const std::string& pool, bool isTemplate = false) {
  return R"({"type":")" + type + R"(","vmid":)" + std::to_string(id) + R"(,"name":")" + name +
         R"(","node":")" + node + R"(","status":")" + status + R"(","pool":")" + pool + R"(")" +
         (isTemplate ? R"(,"template":1})" : "}");
}

// dev: a stopped VM, a paused VM and a stopped container; lab: two running
// guests and a template; prod: running guests; staging: none; 104 in none.
const std::string clusterAnswer =
    "[" + entry(103, "qemu", "build-agent", "pve1", "stopped", "dev") + "," +
    entry(200, "qemu", "win-test", "pve2", "paused", "dev") + "," +
    entry(203, "lxc", "dns", "pve2", "stopped", "dev") + "," +
    entry(105, "lxc", "proxy", "pve1", "running", "lab") + "," +
    entry(202, "qemu", "gpu-worker", "pve2", "running", "lab") + "," +
    entry(9001, "lxc", "alpine-ct-template", "pve2", "stopped", "lab", true) + "," +
    entry(100, "qemu", "web01", "pve1", "running", "prod") + "," +
    entry(101, "lxc", "db01", "pve1", "running", "prod") + "," +
    entry(104, "qemu", "legacy-erp", "pve1", "stopped", "") + "]";

struct poolTest : ::testing::Test {
  consoleSession session;
  cannedCommands commands;
  poolTest() {
    commands.read("/pools", poolsAnswer);
    commands.read("/cluster/resources", clusterAnswer);
  }
};

TEST_F(poolTest, thePickerOffersEveryPoolByIDWithItsMemberCount) {
  scriptedDialogs dialogs({choose("lab")});
  std::optional<std::string> p = pickPool();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "lab");
  ASSERT_THAT(dialogs.summaries(), ElementsAre("menu \"Select pool\""));
  EXPECT_EQ(dialogs.shown()[0].text(), "Resource pool:");
  // The template counts in lab; the empty staging reads "0 guests".
  EXPECT_THAT(
      dialogs.shown()[0].items(),
      ElementsAre("dev", "3 guests - Development and test machines", "lab", "3 guests", "prod",
                  "2 guests - Production services On call: ops team", "staging", "0 guests"));
  EXPECT_THAT(session.actionLog(), IsEmpty());
}

TEST(poolPicker, explainsWhyNoPoolCanBeChosen) {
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
    EXPECT_FALSE(pickPool());
    ASSERT_THAT(dialogs.summaries(), ElementsAre("msgbox \"" + c.Title + "\""));
    EXPECT_EQ(dialogs.shown()[0].text(), c.Text);
  }
}

// A failed inventory read shows every pool as empty rather than hiding them.
TEST(poolPicker, anUnreadableInventoryCountsNoMembers) {
  consoleSession session;
  cannedCommands commands;
  commands.read("/pools", R"([{"poolid":"dev"},{"poolid":"lab"}])");
  commands.readFails("/cluster/resources", "exit status 2", "no quorum");
  scriptedDialogs dialogs({cancel()});
  EXPECT_FALSE(pickPool());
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

void PrintTo(const targetCase& c, std::ostream* os) { *os << c.Name; }

struct poolTargets : poolTest, ::testing::WithParamInterface<targetCase> {};

TEST_P(poolTargets, asksAboutTheQualifyingMembersAndDecliningSendsNothing) {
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
  EXPECT_THAT(commands.requests(), IsEmpty());
  EXPECT_THAT(session.actionLog(), IsEmpty());
  EXPECT_EQ(screen, "") << "nothing is printed without a run";
}

INSTANTIATE_TEST_SUITE_P(
    cases, poolTargets,
    ::testing::Values(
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

TEST_F(poolTest, withoutTargetsItExplainsAndAsksNothingMore) {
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
  EXPECT_THAT(commands.requests(), IsEmpty());
  EXPECT_THAT(session.actionLog(), IsEmpty());
}

TEST_F(poolTest, cancellingTheSnapshotNameSendsNothing) {
  scriptedDialogs dialogs({choose("dev"), cancel()});
  poolAction(bulkAction::snapshot);
  EXPECT_THAT(dialogs.summaries(),
              ElementsAre("menu \"Select pool\"", "inputbox \"Snapshot name\""));
  EXPECT_THAT(commands.requests(), IsEmpty());
  EXPECT_THAT(session.actionLog(), IsEmpty());
}

std::string upidOf(const std::string& node, const std::string& type, int id) {
  return "UPID:" + node + ":0000A1B2:0001C3D4:65B0C0DE:" + type + ":" + std::to_string(id) +
         ":root@pam:";
}

// A refused request and a failed task both count; the run goes on.
TEST_F(poolTest, aBulkRunReportsEveryGuestAndTheSummary) {
  commands.task({"create", "/nodes/pve1/qemu/103/snapshot", "--snapname", "nightly"},
                cannedTask{"", "VM 103 is locked (backup)\n", 255});
  const std::string upid200 = upidOf("pve2", "qmsnapshot", 200);
  const std::string upid203 = upidOf("pve2", "vzsnapshot", 203);
  commands.task({"create", "/nodes/pve2/qemu/200/snapshot", "--snapname", "nightly"},
                startedTask(upid200));
  commands.task({"create", "/nodes/pve2/lxc/203/snapshot", "--snapname", "nightly"},
                startedTask(upid203));
  commands.endedTask(upid200, "OK", {"TASK OK"});
  commands.endedTask(upid203, "snapshot feature is not available", {"TASK ERROR"});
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
            "Press Enter to return to the menu...");
  EXPECT_THAT(session.actionLog(),
              ElementsAre("bulk: Snapshot 'nightly' on pool dev (3 guests)",
                          "api: pvesh create /nodes/pve1/qemu/103/snapshot --snapname nightly "
                          "--output-format json",
                          "api failed: VM 103 is locked (backup)",
                          "api: pvesh create /nodes/pve2/qemu/200/snapshot --snapname nightly "
                          "--output-format json",
                          "api: pvesh create /nodes/pve2/lxc/203/snapshot --snapname nightly "
                          "--output-format json",
                          "task: " + upid200 + " ended: OK",
                          "task: " + upid203 + " ended: snapshot feature is not available"));
  EXPECT_EQ(commands.requests().size(), 3u);
  EXPECT_THAT(commands.unmatched(), ElementsAre());
}

const std::string header =
    "ID       TYPE   NAME                       STATUS     NODE             POOL\n";

// Pools in byte order, each with a table of its members; only "\n" in a
// comment becomes a blank, other control characters are shown escaped.
TEST(poolListing, showsEveryPoolWithItsMembers) {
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
    const testing::shownDialog& d = dialogs.shown()[0];
    EXPECT_EQ(d.kind() == "--textbox" ? d.Textbox : d.text(), c.Shown);
    EXPECT_THAT(session.actionLog(), IsEmpty());
  }
}

}  // namespace
}  // namespace tarnfold

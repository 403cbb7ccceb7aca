// Every pvesh call of every flow, each broken in turn by the simulator's fault
// rules: a non-zero exit with a message, an empty answer, an answer that is
// not JSON, a value of the wrong kind and, where the time limit is short
// enough for a test run, a hang. Each run goes from the main menu to the call
// and checks that the failure is shown the way that flow reports failures,
// that nothing is sent after it, and that the flow returns to its menu.
//
// Demo cluster (local node pve1; pve2 online, pve3 offline): VM 100 web01 on
// pve1 running, with snapshots clean-install and before-upgrade; VM 103
// stopped; backup storages local and pbs on pve1.
#include <fnmatch.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

enum class fault { fails, empty, notJSON, wrongKind, hangs };

const char* faultName(fault f) {
  switch (f) {
    case fault::fails:
      return "Fails";
    case fault::empty:
      return "Empty";
    case fault::notJSON:
      return "NotJSON";
    case fault::wrongKind:
      return "WrongKind";
    case fault::hangs:
      return "Hangs";
  }
  return "";
}

const std::string failureText = "500 injected failure";
const std::string notJSONText = "<html>502 Bad Gateway</html>\n";

// The simulator's rule for `f` on the call whose whole argument vector is
// `call` (shell globs allowed), for every such call or only the first.
std::vector<std::string> ruleFor(fault f, const argv& call, bool once = false) {
  argv rule;
  if (once) rule.push_back("--once");
  switch (f) {
    case fault::fails:
      rule.insert(rule.end(), {"fail", "255", "--stderr", failureText});
      break;
    case fault::empty:
      rule.push_back("empty");
      break;
    case fault::notJSON:
      rule.insert(rule.end(), {"nonjson", notJSONText});
      break;
    case fault::wrongKind:
      rule.push_back("wrongkind");
      break;
    case fault::hangs:
      rule.push_back("hang");
      break;
  }
  rule.push_back("--");
  rule.insert(rule.end(), call.begin(), call.end());
  return faultAdd(rule);
}

// How a flow reports the failure of the call.
enum class shows {
  errorBox,       // a message box: Title, the text Prefix followed by the read's error
  jsonView,       // the JSON viewer: the error, or the raw answer after "Could not format JSON:"
  errorView,      // a text view titled Title with the read's error
  waitRequest,    // run-and-wait: the viewer titled Title
  followRequest,  // run-and-follow: the viewer titled Title
};

struct walkCase {
  std::string Name;
  // {dialog title, answer} from the main menu on, up to the call.
  std::vector<std::pair<std::string, std::string>> Steps;
  argv Call;  // the call's whole argument vector
  shows Shows;
  std::string Title;
  std::string Prefix;  // errorBox only
  std::string Menu;    // the menu the flow returns to
  std::vector<fault> Faults = {fault::fails, fault::empty, fault::notJSON, fault::wrongKind};
};

const std::string vmMenu = "Virtual Machines (QEMU) - whole cluster";
const std::string snapshotMenu = "100 web01 [VM] on pve1 snapshots";
const std::string poolsMenu = "Resource Pools";
const std::string clusterMenu = "Cluster and Node";
const std::string resourcesMenu = "Cluster Resources";

using step = std::pair<std::string, std::string>;
const step toVMs = {mainMenuTitle, "ok vms"};
const step pickVM100 = {"Select guest", "ok 100"};
const step pickVM103 = {"Select guest", "ok 103"};
const step yes = {"Confirm", "yes"};

// Every walk starts on the demo cluster with the warning closed. Requests
// answer at once with their UPID here, which is what the walk breaks; how a
// request waits for its task is the task tests' concern.
const demoRun walkStart = demoRun().unshuffled().instantTasks().answerAtOnce().afterWarning();

// The answers of the steps, each for the dialog it names.
std::vector<std::string> stepAnswers(const std::vector<step>& steps) {
  std::vector<std::string> answers;
  for (const auto& [title, answer] : steps) answers.push_back(expectTitle(title, answer));
  return answers;
}

const argv resources = pvesh("get", "/cluster/resources");
const argv nodes = pvesh("get", "/nodes");

std::vector<walkCase> walk() {
  const std::string vm = "/nodes/pve1/qemu/100";
  const std::string vm103 = "/nodes/pve1/qemu/103";
  std::vector<walkCase> cases = {
      // Guest menu.
      {"ListGuests",
       {toVMs, {vmMenu, "ok list"}},
       resources,
       shows::errorBox,
       "Error",
       "Could not list guests:\n",
       vmMenu,
       {fault::fails, fault::empty, fault::notJSON, fault::wrongKind, fault::hangs}},
      {"PickGuest",
       {toVMs, {vmMenu, "ok status"}},
       resources,
       shows::errorBox,
       "Error",
       "Could not list guests:\n",
       vmMenu},
      {"GuestStatus",
       {toVMs, {vmMenu, "ok status"}, pickVM100},
       pvesh("get", vm + "/status/current"),
       shows::errorView,
       "VM 100 status",
       "",
       vmMenu,
       // A key/value map, like the settings view's: a value of the other
       // kind is no failure.
       {fault::fails, fault::empty, fault::notJSON}},
      {"GuestConfig",
       {toVMs, {vmMenu, "ok config"}, pickVM100},
       pvesh("get", vm + "/config"),
       shows::jsonView,
       "VM 100 configuration",
       "",
       vmMenu},
      {"GuestSettings",
       {toVMs, {vmMenu, "ok resources"}, pickVM100},
       pvesh("get", vm + "/config"),
       shows::errorView,
       "100 web01 [VM] on pve1 CPU/memory",
       "",
       vmMenu,
       // The settings view reads a key/value map, which takes any value of
       // the swapped key: the wrong kind is no failure there.
       {fault::fails, fault::empty, fault::notJSON}},
      // Unlock reads the lock first; the demo's VM 104 holds a stale one.
      {"UnlockConfig",
       {toVMs, {vmMenu, "ok unlock"}, {"Select guest", "ok 104"}},
       pvesh("get", "/nodes/pve1/qemu/104/config"),
       shows::errorBox,
       "Error",
       "Could not read the configuration of VM 104:\n",
       vmMenu,
       // A key/value map takes the swapped key: the wrong kind is no failure.
       {fault::fails, fault::empty, fault::notJSON}},
      {"Unlock",
       {toVMs, {vmMenu, "ok unlock"}, {"Select guest", "ok 104"}, yes},
       {"pvesh", "set", "/nodes/pve1/qemu/104/config", "--delete", "lock"},
       shows::waitRequest,
       "Unlock VM 104",
       "",
       vmMenu,
       // The request's own answer is empty, which the wrong kind leaves as it is.
       {fault::fails, fault::notJSON}},
      {"Start",
       {toVMs, {vmMenu, "ok start"}, pickVM103, yes},
       pvesh("create", vm103 + "/status/start"),
       shows::waitRequest,
       "Start VM 103",
       "",
       vmMenu},
      {"Shutdown",
       {toVMs, {vmMenu, "ok shutdown"}, pickVM100, yes},
       pvesh("create", vm + "/status/shutdown", {"--timeout", "60"}),
       shows::waitRequest,
       "Shutdown VM 100",
       "",
       vmMenu},
      {"Reboot",
       {toVMs, {vmMenu, "ok reboot"}, pickVM100, yes},
       pvesh("create", vm + "/status/reboot"),
       shows::waitRequest,
       "Reboot VM 100",
       "",
       vmMenu},
      {"Stop",
       {toVMs, {vmMenu, "ok stop"}, pickVM100, yes},
       pvesh("create", vm + "/status/stop"),
       shows::waitRequest,
       "Stop VM 100",
       "",
       vmMenu},
      {"MigrateNodes",
       {toVMs, {vmMenu, "ok migrate"}, pickVM100},
       nodes,
       shows::errorBox,
       "Error",
       "Could not list nodes:\n",
       vmMenu},
      {"MigratePreconditions",
       {toVMs, {vmMenu, "ok migrate"}, pickVM100},
       pvesh("get", vm + "/migrate"),
       shows::errorBox,
       "Error",
       "Could not read the migration preconditions of 100 web01 [VM] on pve1:\n",
       vmMenu},
      {"Migrate",
       {toVMs, {vmMenu, "ok migrate"}, pickVM100, yes},
       pvesh("create", vm + "/migrate",
             {"--target", "pve2", "--online", "1", "--with-local-disks", "1"}),
       shows::followRequest,
       "Migrate VM 100",
       "",
       vmMenu},
      // Snapshots of VM 100.
      {"SnapshotList",
       {toVMs, {vmMenu, "ok snapshots"}, pickVM100, {snapshotMenu, "ok list"}},
       pvesh("get", vm + "/snapshot"),
       shows::errorView,
       snapshotMenu,
       "",
       snapshotMenu},
      {"SnapshotPick",
       {toVMs, {vmMenu, "ok snapshots"}, pickVM100, {snapshotMenu, "ok rollback"}},
       pvesh("get", vm + "/snapshot"),
       shows::errorBox,
       "Error",
       "Could not list snapshots:\n",
       snapshotMenu},
      {"SnapshotCreate",
       {toVMs,
        {vmMenu, "ok snapshots"},
        pickVM100,
        {snapshotMenu, "ok create"},
        {"Snapshot name", "ok walk1"},
        yes},
       pvesh("create", vm + "/snapshot", {"--snapname", "walk1"}),
       shows::waitRequest,
       "Create snapshot walk1",
       "",
       snapshotMenu},
      {"SnapshotRollback",
       {toVMs,
        {vmMenu, "ok snapshots"},
        pickVM100,
        {snapshotMenu, "ok rollback"},
        {"Select snapshot", "ok clean-install"},
        yes,
        {"Confirm", "ok 100"}},
       pvesh("create", vm + "/snapshot/clean-install/rollback"),
       shows::waitRequest,
       "Rollback to clean-install",
       "",
       snapshotMenu},
      {"SnapshotDelete",
       {toVMs,
        {vmMenu, "ok snapshots"},
        pickVM100,
        {snapshotMenu, "ok delete"},
        {"Select snapshot", "ok clean-install"},
        yes},
       pvesh("delete", vm + "/snapshot/clean-install"),
       shows::waitRequest,
       "Delete snapshot clean-install",
       "",
       snapshotMenu},
      // Pools.
      {"PoolsList",
       {{mainMenuTitle, "ok pools"}, {poolsMenu, "ok list"}},
       pvesh("get", "/pools"),
       shows::errorBox,
       "Error",
       "Could not list pools:\n",
       poolsMenu},
      {"PoolPick",
       {{mainMenuTitle, "ok pools"}, {poolsMenu, "ok start"}},
       pvesh("get", "/pools"),
       shows::errorBox,
       "Error",
       "Could not list pools:\n",
       poolsMenu},
      {"PoolMembers",
       {{mainMenuTitle, "ok pools"}, {poolsMenu, "ok start"}, {"Select pool", "ok dev"}},
       resources,
       shows::errorBox,
       "Error",
       "Could not list guests:\n",
       poolsMenu},
      // Backup of VM 100.
      {"BackupGuests",
       {{mainMenuTitle, "ok backup"}},
       resources,
       shows::errorBox,
       "Error",
       "Could not list guests:\n",
       mainMenuTitle},
      {"BackupStorages",
       {{mainMenuTitle, "ok backup"}, pickVM100},
       pvesh("get", "/nodes/pve1/storage", {"--content", "backup", "--enabled", "1"}),
       shows::errorBox,
       "Storage error",
       "Could not list backup storage on pve1:\n",
       mainMenuTitle},
      {"Backup",
       {{mainMenuTitle, "ok backup"},
        pickVM100,
        {"Backup storage (pve1)", "ok local"},
        {"Backup mode", "ok snapshot"},
        {"Compression", "ok zstd"},
        yes},
       pvesh("create", "/nodes/pve1/vzdump",
             {"--vmid", "100", "--storage", "local", "--mode", "snapshot", "--compress", "zstd",
              "--remove", "0"}),
       shows::followRequest,
       "Backup 100 web01 [VM] on pve1",
       "",
       mainMenuTitle},
      // Restore to the free ID 150 on pve1.
      {"RestoreNodes",
       {{mainMenuTitle, "ok restore"}, {"Enter ID", "ok 150"}},
       nodes,
       shows::errorBox,
       "Error",
       "Could not list nodes:\n",
       mainMenuTitle},
      {"RestoreStorages",
       {{mainMenuTitle, "ok restore"}, {"Enter ID", "ok 150"}, {"Select node", "ok pve1"}},
       pvesh("get", "/nodes/pve1/storage", {"--content", "backup", "--enabled", "1"}),
       shows::errorBox,
       "Storage error",
       "Could not list backup storage on pve1:\n",
       mainMenuTitle},
      // The newest backup on local is of container 101.
      {"RestoreContainerStorages",
       {{mainMenuTitle, "ok restore"},
        {"Enter ID", "ok 150"},
        {"Select node", "ok pve1"},
        {"Backup storage (pve1)", "ok local"},
        {"Select backup", "ok 1"}},
       pvesh("get", "/nodes/pve1/storage", {"--content", "rootdir", "--enabled", "1"}),
       shows::errorBox,
       "Storage error",
       "Could not list container storage on pve1:\n",
       mainMenuTitle},
      {"Restore",
       {{mainMenuTitle, "ok restore"},
        {"Enter ID", "ok 150"},
        {"Select node", "ok pve1"},
        {"Backup storage (pve1)", "ok local"},
        {"Select backup", "ok 1"},
        {"Target storage", "ok local-lvm"},
        yes},
       {"pvesh", "create", "/nodes/pve1/*"},
       shows::followRequest,
       "Restore ID 150",
       "",
       mainMenuTitle},
      // Reports.
      {"Overview",
       {{mainMenuTitle, "ok cluster"}, {clusterMenu, "ok overview"}},
       resources,
       shows::errorBox,
       "Error",
       "Could not read cluster resources:\n",
       clusterMenu},
      {"NodeList",
       {{mainMenuTitle, "ok cluster"}, {clusterMenu, "ok nodes"}},
       nodes,
       shows::errorView,
       "Cluster nodes",
       "",
       clusterMenu},
      {"NodeStatusNodes",
       {{mainMenuTitle, "ok cluster"}, {clusterMenu, "ok nodestatus"}},
       nodes,
       shows::errorBox,
       "Error",
       "Could not list nodes:\n",
       clusterMenu},
      {"NodeStatus",
       {{mainMenuTitle, "ok cluster"}, {clusterMenu, "ok nodestatus"}, {"Select node", "ok pve1"}},
       pvesh("get", "/nodes/pve1/status"),
       shows::errorView,
       "Node pve1 status",
       "",
       clusterMenu,
       {fault::fails, fault::empty, fault::notJSON}},
      {"ClusterTasks",
       {{mainMenuTitle, "ok cluster"}, {clusterMenu, "ok tasks"}},
       pvesh("get", "/cluster/tasks"),
       shows::jsonView,
       "Recent cluster tasks",
       "",
       clusterMenu},
      {"ResourcesJSON",
       {{mainMenuTitle, "ok resources"}, {resourcesMenu, "ok vm"}},
       pvesh("get", "/cluster/resources", {"--type", "vm"}),
       shows::jsonView,
       "Cluster vm resources",
       "",
       resourcesMenu},
  };
  return cases;
}

struct walkParam {
  walkCase Case;
  fault Fault;
};

void PrintTo(const walkParam& p, std::ostream* os) { *os << p.Case.Name << faultName(p.Fault); }

std::vector<walkParam> walkParams() {
  std::vector<walkParam> out;
  for (const walkCase& c : walk())
    for (fault f : c.Faults) out.push_back({c, f});
  return out;
}

bool isRequest(const argv& call) { return call.size() > 1 && call[1] != "get"; }

// Whether the call's first arguments match the patterns, as the simulator's
// fault rules match them.
bool matchesCall(const argv& patterns, const argv& call) {
  if (call.size() < patterns.size()) return false;
  for (std::size_t i = 0; i < patterns.size(); ++i)
    if (::fnmatch(patterns[i].c_str(), call[i].c_str(), 0) != 0) return false;
  return true;
}

// What the view or box must say for fault `f`.
void expectShown(const walkCase& c, fault f, const dialogCall& d) {
  const bool box = c.Shows == shows::errorBox;
  ASSERT_EQ(d.summary(), (box ? "msgbox \"" : "textbox \"") + c.Title + "\"");
  const std::string& text = box ? d.Text : d.Textbox;
  switch (c.Shows) {
    case shows::errorBox:
      if (f == fault::fails) {
        EXPECT_EQ(text, c.Prefix + failureText);
      } else {
        EXPECT_THAT(text, testing::StartsWith(c.Prefix));
      }
      EXPECT_GT(text.size(), c.Prefix.size());
      break;
    case shows::errorView:
      if (f == fault::fails) {
        EXPECT_EQ(text, failureText + "\n");
      }
      EXPECT_THAT(text, testing::EndsWith("\n"));
      EXPECT_GT(text.size(), 1u);
      break;
    case shows::jsonView:
      if (f == fault::fails) {
        EXPECT_EQ(text, failureText + "\n");
      } else if (f == fault::wrongKind) {
        // Still JSON, so it is shown formatted.
        EXPECT_THAT(text, testing::Not(testing::HasSubstr("Could not format JSON")));
        EXPECT_FALSE(text.empty());
      } else {
        EXPECT_THAT(text, testing::StartsWith("Could not format JSON:\n"));
        if (f == fault::notJSON) {
          EXPECT_THAT(text, testing::EndsWith("\n\n" + notJSONText));
        }
      }
      break;
    case shows::waitRequest:
    case shows::followRequest: {
      const bool wait = c.Shows == shows::waitRequest;
      const std::string noTask =
          wait ? "Completed (no task returned).\n" : "Unexpected response (no task ID):\n";
      switch (f) {
        case fault::fails:
          EXPECT_EQ(text, "Request failed:\n" + failureText + "\n");
          break;
        case fault::empty:
          EXPECT_EQ(text, wait ? noTask : noTask + "\n");
          break;
        case fault::notJSON:
          EXPECT_EQ(text, noTask + "<html>502 Bad Gateway</html>\n");
          break;
        case fault::wrongKind:  // the quoted UPID turned into the number 42
          EXPECT_EQ(text, noTask + "42\n");
          break;
        case fault::hangs:
          EXPECT_THAT(text, testing::StartsWith("Request failed:\n"));
          break;
      }
      break;
    }
  }
}

class faultWalkTest : public consoleTest, public testing::WithParamInterface<walkParam> {};

TEST_P(faultWalkTest, ShowsTheFailureSendsNothingMoreAndReturnsToItsMenu) {
  const walkCase& c = GetParam().Case;
  const fault f = GetParam().Fault;

  demoRun walk = walkStart.sim({ruleFor(f, c.Call)}).answers(stepAnswers(c.Steps));
  // The menu the flow returns to is the first dialog after the failure; it
  // and everything after it get Esc, which unwinds to the end.
  if (f == fault::hangs) walk = walk.set(&consoleOptions::Timeout, std::chrono::seconds(150));
  const consoleRun run = walk.run();
  ASSERT_EQ(run.Exit, 0) << run.report();

  const std::size_t shownAt = 1 + c.Steps.size();
  ASSERT_GT(run.Dialogs.size(), shownAt + 1) << run.report();
  expectShown(c, f, run.Dialogs[shownAt]);
  EXPECT_EQ(run.Dialogs[shownAt + 1].summary(), "menu \"" + c.Menu + "\"") << run.report();

  // Nothing is sent after the broken call (the last of its kind: the pool
  // picker reads the guests too, and goes on without them). A broken read
  // is the last call of all; after a broken request the console may still look at the
  // node's task list, but it asks after no task of its own, since it has
  // none.
  const auto last = std::find_if(run.SimCalls.rbegin(), run.SimCalls.rend(),
                                 [&](const argv& call) { return matchesCall(c.Call, call); });
  ASSERT_NE(last, run.SimCalls.rend()) << run.report();
  const auto broken = last.base() - 1;
  if (!isRequest(c.Call)) {
    EXPECT_EQ(broken + 1, run.SimCalls.end()) << run.report();
  }
  for (auto after = broken + 1; after != run.SimCalls.end(); ++after) {
    EXPECT_FALSE(isRequest(*after)) << run.report();
    EXPECT_FALSE(matchesCall({"pvesh", "get", "/nodes/*/tasks/*"}, *after)) << run.report();
  }
  const auto sent = requests(run);
  EXPECT_EQ(sent.size(), isRequest(c.Call) ? 1u : 0u) << run.report();
}

INSTANTIATE_TEST_SUITE_P(everyCall, faultWalkTest, testing::ValuesIn(walkParams()),
                         [](const testing::TestParamInfo<walkParam>& info) {
                           return info.param.Case.Name + faultName(info.param.Fault);
                         });

// Reads that a flow goes on from when they fail: the
// next free ID is only a suggestion, an unreadable inventory counts the ID
// as free, an unreadable backup listing on this node leads to typing a path,
// the pool listing shows no members, and a task whose status or log read
// fails once is still followed to its end.
struct goesOnCase {
  std::string Name;
  std::vector<step> Steps;
  argv Call;
  bool Once;  // only the first matching call is broken
  std::vector<fault> Faults;
  std::string Next;      // the dialog that follows the failed read
  std::string NextEnds;  // how its text (or viewed file) ends; empty: not checked
  std::string Stdout;    // what the terminal must show; empty: not checked
  std::size_t Requests;  // requests sent in the whole run
};

const argv taskStatus = {"pvesh", "get", "/nodes/pve1/tasks/*/status"};
const argv taskLog = {"pvesh", "get", "/nodes/pve1/tasks/*/log"};
const std::vector<fault> allButHangs = {fault::fails, fault::empty, fault::notJSON,
                                        fault::wrongKind};

std::vector<goesOnCase> goesOn() {
  const std::vector<step> restore150 = {{mainMenuTitle, "ok restore"},
                                        {"Enter ID", "ok 150"},
                                        {"Select node", "ok pve1"},
                                        {"Backup storage (pve1)", "ok local"}};
  const std::vector<step> start103 = {toVMs, {vmMenu, "ok start"}, pickVM103, yes};
  const std::vector<step> migrate100 = {toVMs, {vmMenu, "ok migrate"}, pickVM100, yes};
  return {
      // The 15-second limit of the next-ID query fits a test run.
      {"RestoreNextID",
       {{mainMenuTitle, "ok restore"}},
       {"pvesh", "get", "/cluster/nextid"},
       false,
       {fault::fails, fault::empty, fault::notJSON, fault::wrongKind, fault::hangs},
       "inputbox \"Enter ID\"",
       "Enter the target VMID / container ID:",
       "",
       0},
      {"RestoreInventory",
       {{mainMenuTitle, "ok restore"}, {"Enter ID", "ok 100"}},
       resources,
       false,
       allButHangs,
       "menu \"Select node\"",
       "",
       "",
       0},
      {"RestoreArchives", restore150,
       pvesh("get", "/nodes/pve1/storage/local/content", {"--content", "backup"}), false,
       allButHangs, "msgbox \"No backups listed\"",
       "No backups were found on 'local'. You can enter an archive path manually.", "", 0},
      {"PoolsListInventory",
       {{mainMenuTitle, "ok pools"}, {poolsMenu, "ok list"}},
       resources,
       false,
       allButHangs,
       "textbox \"Resource pools\"",
       "",
       "",
       0},
      {"WaitTaskStatus", start103, taskStatus, true, allButHangs, "textbox \"Start VM 103\"",
       "\nResult: OK\n", "", 1},
      {"WaitTaskLog", start103, taskLog, false, allButHangs, "textbox \"Start VM 103\"",
       "\nResult: OK\n", "", 1},
      {"FollowTaskStatus", migrate100, taskStatus, true, allButHangs, "menu \"" + vmMenu + "\"", "",
       "\nTask finished: OK\n", 1},
      {"FollowTaskLog", migrate100, taskLog, true, allButHangs, "menu \"" + vmMenu + "\"", "",
       "\nTask finished: OK\n", 1},
      {"BulkTaskStatus",
       {{mainMenuTitle, "ok pools"}, {poolsMenu, "ok start"}, {"Select pool", "ok dev"}, yes},
       taskStatus,
       true,
       allButHangs,
       "menu \"" + poolsMenu + "\"",
       "",
       "\nFinished: 2 succeeded, 0 failed.\n",
       2},
  };
}

struct goesOnParam {
  goesOnCase Case;
  fault Fault;
};

void PrintTo(const goesOnParam& p, std::ostream* os) { *os << p.Case.Name << faultName(p.Fault); }

std::vector<goesOnParam> goesOnParams() {
  std::vector<goesOnParam> out;
  for (const goesOnCase& c : goesOn())
    for (fault f : c.Faults) out.push_back({c, f});
  return out;
}

class faultGoesOnTest : public consoleTest, public testing::WithParamInterface<goesOnParam> {};

TEST_P(faultGoesOnTest, TheFlowGoesOnFromTheFailedRead) {
  const goesOnCase& c = GetParam().Case;
  const fault f = GetParam().Fault;

  demoRun walk = walkStart.sim({ruleFor(f, c.Call, c.Once)}).answers(stepAnswers(c.Steps));
  if (f == fault::hangs) walk = walk.set(&consoleOptions::Timeout, std::chrono::seconds(90));
  const consoleRun run = walk.run();
  ASSERT_EQ(run.Exit, 0) << run.report();

  const std::size_t nextAt = 1 + c.Steps.size();
  ASSERT_GT(run.Dialogs.size(), nextAt) << run.report();
  const dialogCall& next = run.Dialogs[nextAt];
  EXPECT_EQ(next.summary(), c.Next) << run.report();
  if (!c.NextEnds.empty()) {
    EXPECT_THAT(next.Kind == "textbox" ? next.Textbox : next.Text, testing::EndsWith(c.NextEnds));
  }
  if (!c.Stdout.empty()) {
    EXPECT_THAT(run.Stdout, testing::HasSubstr(c.Stdout));
  }
  EXPECT_TRUE(std::any_of(run.SimCalls.begin(), run.SimCalls.end(), [&](const argv& call) {
    return matchesCall(c.Call, call);
  })) << run.report();
  EXPECT_EQ(requests(run).size(), c.Requests) << run.report();
}

INSTANTIATE_TEST_SUITE_P(everyCall, faultGoesOnTest, testing::ValuesIn(goesOnParams()),
                         [](const testing::TestParamInfo<goesOnParam>& info) {
                           return info.param.Case.Name + faultName(info.param.Fault);
                         });

// The bulk pool actions send one request per member and go on after a
// failed one: the first request of each run is broken, and the run reports
// it on its line and in the summary, sends the others and returns to the
// pools menu.
struct bulkCase {
  std::string Name;
  std::vector<step> Steps;  // from the main menu to the confirmation
  argv Call;                // every request of the run matches it
  std::string FirstGuest;   // the first target's progress line
  std::size_t Targets;
};

std::vector<bulkCase> bulk() {
  return {
      {"PoolStart",
       {{mainMenuTitle, "ok pools"}, {poolsMenu, "ok start"}, {"Select pool", "ok dev"}, yes},
       {"pvesh", "create", "/nodes/*/status/start"},
       "[1/2] 103 build-agent [VM] on pve1: requesting...\n",
       2},
      {"PoolShutdown",
       {{mainMenuTitle, "ok pools"}, {poolsMenu, "ok shutdown"}, {"Select pool", "ok prod"}, yes},
       {"pvesh", "create", "/nodes/*/status/shutdown", "--timeout", "60"},
       "[1/4] 100 web01 [VM] on pve1: requesting...\n",
       4},
      {"PoolSnapshot",
       {{mainMenuTitle, "ok pools"},
        {poolsMenu, "ok snapshot"},
        {"Select pool", "ok prod"},
        {"Snapshot name", "ok walk1"},
        yes},
       {"pvesh", "create", "/nodes/*/snapshot", "--snapname", "walk1"},
       "[1/4] 100 web01 [VM] on pve1: requesting...\n",
       4},
  };
}

struct bulkParam {
  bulkCase Case;
  fault Fault;
};

void PrintTo(const bulkParam& p, std::ostream* os) { *os << p.Case.Name << faultName(p.Fault); }

std::vector<bulkParam> bulkParams() {
  std::vector<bulkParam> out;
  for (const bulkCase& c : bulk())
    for (fault f : allButHangs) out.push_back({c, f});
  return out;
}

class faultBulkTest : public consoleTest, public testing::WithParamInterface<bulkParam> {};

TEST_P(faultBulkTest, TheRunReportsTheFailedRequestAndGoesOn) {
  const bulkCase& c = GetParam().Case;
  const fault f = GetParam().Fault;

  demoRun walk = walkStart.sim({ruleFor(f, c.Call, true)}).answers(stepAnswers(c.Steps));
  const consoleRun run = walk.run();
  ASSERT_EQ(run.Exit, 0) << run.report();

  // A failed request is a failed target; any answer that is no task
  // identifier counts as done.
  const bool failedRequest = f == fault::fails;
  // The requests go out side by side, so the one the fault meets first may
  // be any of them: its outcome is told under its own request line, once.
  const std::string outcome =
      (failedRequest ? "      FAILED: " + failureText : std::string("      done")) + "\n";
  EXPECT_THAT(run.Stdout, testing::HasSubstr(": requesting...\n" + outcome)) << run.report();
  EXPECT_EQ(run.Stdout.find(outcome), run.Stdout.rfind(outcome)) << run.report();
  EXPECT_THAT(run.Stdout, testing::HasSubstr(c.FirstGuest)) << run.report();
  const std::size_t failed = failedRequest ? 1 : 0;
  EXPECT_THAT(run.Stdout,
              testing::HasSubstr("\nFinished: " + std::to_string(c.Targets - failed) +
                                 " succeeded, " + std::to_string(failed) + " failed.\n"));
  const std::size_t backAt = 1 + c.Steps.size();
  ASSERT_GT(run.Dialogs.size(), backAt) << run.report();
  EXPECT_EQ(run.Dialogs[backAt].summary(), "menu \"" + poolsMenu + "\"") << run.report();
  const auto sent = requests(run);
  EXPECT_EQ(sent.size(), c.Targets) << run.report();
  for (const argv& r : sent) EXPECT_TRUE(matchesCall(c.Call, r)) << run.report();
}

INSTANTIATE_TEST_SUITE_P(everyCall, faultBulkTest, testing::ValuesIn(bulkParams()),
                         [](const testing::TestParamInfo<bulkParam>& info) {
                           return info.param.Case.Name + faultName(info.param.Fault);
                         });

}  // namespace
}  // namespace tarnfold::flowkit

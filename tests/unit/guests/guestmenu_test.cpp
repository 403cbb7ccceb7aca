// The guest menu of one kind, in-process: the actions it offers, that the
// guest is picked after the action, and the unlock flow with its
// confirmation, its two ways of removing a lock and its refusals.
#include "guests/guestmenu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/clusterfiles.h"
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
using testkit::yes;

// Dialogs are compared in the form summaries() gives them: the kind of dialog, then its title in
// quotes.
const std::string vmMenu = "menu \"Virtual Machines (QEMU) - whole cluster\"";
const std::string ctMenu = "menu \"Containers (LXC) - whole cluster\"";
const std::string picker = "menu \"Select guest\"";

// Each kind has one guest on pve1, the session's node, and one on pve2, so every flow can be tried
// on the own node and on another, and a picker that mixes the kinds would show it.
const std::string cluster =
    R"([{"type":"qemu","vmid":104,"name":"legacy-erp","node":"pve1","status":"stopped"},)"
    R"({"type":"qemu","vmid":202,"name":"gpu-worker","node":"pve2","status":"running"},)"
    R"({"type":"lxc","vmid":101,"name":"db01","node":"pve1","status":"running"},)"
    R"({"type":"lxc","vmid":201,"name":"monitoring","node":"pve2","status":"running"}])";

// The ssh commands expected below take pve2's address from here, not its name.
const std::string members =
    R"([{"type":"cluster","name":"demo"},{"type":"node","name":"pve1","ip":"10.10.10.11"},)"
    R"({"type":"node","name":"pve2","ip":"10.10.10.12"}])";

// The state every menu test starts from: a session on pve1, the cluster's answers and a cluster
// file system of its own. A test that needs other answers, or a call list for each round, puts a
// second cannedCommands in an inner scope.
struct guestMenuTest : testing::Test {
  consoleSession Session{"pve1"};
  cannedCommands Commands;
  testkit::scopedClusterFiles ClusterFiles;
  // Each guest gets an empty list of active tasks, because an unlock reads that list before it
  // offers to remove the lock. Without these answers the unlock tests would not reach the
  // confirmation.
  guestMenuTest() {
    Commands.read("/cluster/resources", cluster);
    Commands.read("/cluster/status", members);
    ClusterFiles.addKnownHosts("pve2");
    for (const auto& [node, id] :
         {std::pair{"pve1", "104"}, {"pve2", "202"}, {"pve1", "101"}, {"pve2", "201"}})
      Commands.read(std::string("/nodes/") + node + "/tasks", "[]",
                    {"--source", "active", "--vmid", id});
  }
  // "{FILES}" in a text stands for the cluster file system's place.
  std::string inCluster(std::string text) const {
    // 7 is the length of "{FILES}". The search starts over after each replacement, so several
    // places in one text are filled, and it ends because the root does not hold the mark itself.
    for (size_t at; (at = text.find("{FILES}")) != std::string::npos;)
      text.replace(at, 7, ClusterFiles.root());
    return text;
  }
};

// The one cancel answers the menu itself, so the dialog list also shows that leaving asks for no
// confirmation.
TEST_F(guestMenuTest, OffersEveryActionAndAsksForNoGuestToLeave) {
  scriptedDialogs dialogs({cancel()});
  guestMenu(kindVM, {});
  ASSERT_THAT(dialogs.summaries(), ElementsAre(vmMenu));
  EXPECT_EQ(dialogs.shown()[0].text(), "Choose an action:");
  // The items alternate between the tag that choose() answers with and the label shown beside it.
  // A new action needs both here, in menu order.
  EXPECT_THAT(dialogs.shown()[0].items(),
              ElementsAre("list", "List all (every node)", "status", "Show status", "config",
                          "Show full configuration", "resources", "Show CPU / memory settings",
                          "start", "Start", "shutdown", "Gracefully shut down (60s timeout)",
                          "reboot", "Reboot", "stop", "Force stop (like pulling the power)",
                          "suspend", "Suspend (pause, memory kept)", "resume",
                          "Resume a paused or suspended VM", "migrate", "Migrate to another node",
                          "snapshots", "Snapshots", "unlock", "Unlock", "back", "Back"));
  // Opening the menu reads nothing; the cluster is asked only once an action is chosen.
  EXPECT_THAT(Commands.calls(), IsEmpty());
}

// The guest is picked after the action; a cancelled pick asks nothing more.
TEST_F(guestMenuTest, ACancelledPickerReturnsToTheMenuWithoutACall) {
  // "list" is not among them, as it shows its table without picking a guest.
  for (const char* action :
       {"status", "config", "resources", "start", "stop", "migrate", "snapshots", "unlock"}) {
    SCOPED_TRACE(action);
    // Made anew in each round, so calls() holds that round's reads alone; the fixture's session is
    // shared, and its log is checked once after the loop.
    cannedCommands reads;
    reads.read("/cluster/resources", cluster);
    // The second cancel is for the menu, which comes back after the cancelled picker.
    scriptedDialogs dialogs({choose(action), cancel(), cancel()});
    guestMenu(kindCT, {});
    EXPECT_THAT(dialogs.summaries(), ElementsAre(ctMenu, picker, ctMenu));
    EXPECT_EQ(dialogs.shown()[1].text(), "Select a container:");
    // The list holds four guests, and the container menu offers the two of its own kind.
    EXPECT_THAT(dialogs.shown()[1].tags(), ElementsAre("101", "201"));
    EXPECT_THAT(reads.calls(), ElementsAre("pvesh get /cluster/resources --output-format json"));
  }
  EXPECT_THAT(Session.actionLog(), IsEmpty());
}

// The leading question mark ends the question "Unlock ... on pve1". Where a note on the lock
// stands between the question and this warning, substr(1) takes the mark off.
const std::string unlockWarning =
    "?\n\nOnly do this after confirming no task is still running for it.";

// An empty lock leaves the key out of the configuration altogether, as for a guest that is not
// locked; "backup" gives {"memory":"4096","lock":"backup"}. The text goes into the JSON unescaped,
// so it must hold no quotes.
void lockOf(cannedCommands& commands, const std::string& path, const std::string& lock) {
  commands.read(path, lock.empty() ? R"({"memory":"4096"})"
                                   : R"({"memory":"4096","lock":")" + lock + R"("})");
}

// One locked guest and all that its unlock must show and log. Question and Log may hold "{FILES}",
// which the test body fills in, because the values are made before the fixture that knows the
// place. Name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must differ in each case.
struct unlockCase {
  const char* Name;
  const guestKind* Kind;
  std::string ID;
  std::string ConfigPath;
  std::string Lock;
  std::string Question;
  std::string Title;
  std::string View;
  std::vector<std::string> Log;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// unlockCase; a failing case is then printed by its name instead of its bytes.
void PrintTo(const unlockCase& c, std::ostream* os) { *os << c.Name; }

// The base is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
struct guestUnlock : guestMenuTest, testing::WithParamInterface<unlockCase> {};

// A VM's lock goes through the API with the lock check skipped (the platform
// refuses otherwise); a container's with the platform's `pct unlock` on its
// node, through ssh at the node's cluster address when that is another node.
TEST_P(guestUnlock, RemovesTheLockAfterADestructiveConfirmation) {
  const unlockCase& c = GetParam();
  lockOf(Commands, c.ConfigPath, c.Lock);
  // The answer holds plain text and no UPID, which is why the view starts with "Completed (no task
  // returned)." and then repeats the text.
  Commands.task({"set", c.ConfigPath, "--delete", "lock", "--skiplock", "1"},
                cannedTask{"update VM " + c.ID + ": -delete lock -skiplock 1\n", {}, 0});
  // The answers for all the ways to unlock are set in each case, whether used or not. Which one
  // ran is told by the action log, compared as a whole below.
  Commands.answer({"pct", "unlock", c.ID}, {});
  // ssh connects to the address but looks the host key up under the node's name, through
  // HostKeyAlias, in that node's own file; GlobalKnownHostsFile=none keeps other keys out.
  // BatchMode stops ssh from asking for a password, and "-e none" turns its escape character off.
  Commands.answer({"ssh", "-e", "none", "-o", "BatchMode=yes", "-o", "HostKeyAlias=pve2", "-o",
                   inCluster("UserKnownHostsFile={FILES}/nodes/pve2/ssh_known_hosts"), "-o",
                   "GlobalKnownHostsFile=none", "-o", "ConnectTimeout=10", "root@10.10.10.12", "--",
                   "pct", "unlock", c.ID},
                  {});
  // The first yes confirms the unlock and the second closes the view of the result; the cancel
  // then leaves the menu.
  scriptedDialogs dialogs({choose("unlock"), choose(c.ID), yes(), yes(), cancel()});
  onTerminal([&] { guestMenu(*c.Kind, {}); });

  // Kinds are told apart by address, so a case must point at kindVM or kindCT themselves and not
  // at a copy.
  const std::string menu = c.Kind == &kindVM ? vmMenu : ctMenu;
  ASSERT_THAT(dialogs.summaries(),
              ElementsAre(menu, picker, "yesno \"Confirm\"", "textbox \"" + c.Title + "\"", menu));
  EXPECT_EQ(dialogs.shown()[2].text(), inCluster(c.Question));
  // The question opens on No, so that pressing Enter without reading it does not remove a lock.
  EXPECT_TRUE(dialogs.shown()[2].defaultNo());
  EXPECT_EQ(dialogs.shown()[3].Textbox, c.View);
  std::vector<std::string> log;
  // The places are filled in a copy, since the parameter is const.
  for (const std::string& line : c.Log) log.push_back(inCluster(line));
  EXPECT_EQ(Session.actionLog(), log);
  EXPECT_THAT(Commands.unmatched(), IsEmpty());
}

// Each kind is tried on pve1 and on pve2. For a VM only the node in the API path changes, while a
// container goes from a plain pct to one run through ssh. The views differ too: the VM's shows the
// output of the request, the container's a sentence of the console's own that names the lock. The
// log ends with the lock that was removed in all four.
INSTANTIATE_TEST_SUITE_P(
    cases, guestUnlock,
    testing::Values(
        unlockCase{"LockedVM",
                   &kindVM,
                   "104",
                   "/nodes/pve1/qemu/104/config",
                   "backup",
                   "Unlock 104 legacy-erp [VM] on pve1" + unlockWarning +
                       "\n\nRuns: pvesh set /nodes/pve1/qemu/104/config --delete lock --skiplock 1",
                   "Unlock VM 104",
                   "Completed (no task returned).\nupdate VM 104: -delete lock -skiplock 1\n",
                   {"api: pvesh set /nodes/pve1/qemu/104/config --delete lock --skiplock 1 "
                    "--output-format json",
                    "unlocked: 104 (lock was backup)"}},
        unlockCase{"LockedVMOnAnotherNode",
                   &kindVM,
                   "202",
                   "/nodes/pve2/qemu/202/config",
                   "snapshot",
                   "Unlock 202 gpu-worker [VM] on pve2" + unlockWarning +
                       "\n\nRuns: pvesh set /nodes/pve2/qemu/202/config --delete lock --skiplock 1",
                   "Unlock VM 202",
                   "Completed (no task returned).\nupdate VM 202: -delete lock -skiplock 1\n",
                   {"api: pvesh set /nodes/pve2/qemu/202/config --delete lock --skiplock 1 "
                    "--output-format json",
                    "unlocked: 202 (lock was snapshot)"}},
        unlockCase{"LockedContainer",
                   &kindCT,
                   "101",
                   "/nodes/pve1/lxc/101/config",
                   "backup",
                   "Unlock 101 db01 [CT] on pve1" + unlockWarning + "\n\nRuns: pct unlock 101",
                   "Unlock Container 101",
                   "Container 101 unlocked (the lock was backup).\n",
                   {"command: pct unlock 101", "unlocked: 101 (lock was backup)"}},
        unlockCase{"LockedContainerOnAnotherNode",
                   &kindCT,
                   "201",
                   "/nodes/pve2/lxc/201/config",
                   "migrate",
                   "Unlock 201 monitoring [CT] on pve2" + unlockWarning +
                       "\n\nRuns: ssh -e none -o BatchMode=yes -o HostKeyAlias=pve2 -o "
                       "UserKnownHostsFile={FILES}/nodes/pve2/ssh_known_hosts -o "
                       "GlobalKnownHostsFile=none -o ConnectTimeout=10 root@10.10.10.12 -- pct "
                       "unlock 201",
                   "Unlock Container 201",
                   "Container 201 unlocked (the lock was migrate).\n",
                   {"command: ssh -e none -o BatchMode=yes -o HostKeyAlias=pve2 -o "
                    "UserKnownHostsFile={FILES}/nodes/pve2/ssh_known_hosts -o "
                    "GlobalKnownHostsFile=none -o ConnectTimeout=10 root@10.10.10.12 -- pct "
                    "unlock 201",
                    "unlocked: 201 (lock was migrate)"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Both ways out lead back to the menu: a No to the question, and a guest whose configuration has
// no lock, for which the question is not asked at all.
TEST_F(guestMenuTest, AnUnlockThatIsDeclinedOrNeedlessSendsNothing) {
  struct {
    const char* Name;
    std::string Lock;
    std::vector<std::string> Dialogs;  // between the picker and the menu again
  } cases[] = {
      {"Declined", "backup", {"yesno \"Confirm\""}},
      {"NotLocked", "", {"msgbox \"Not locked\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    lockOf(Commands, "/nodes/pve1/lxc/101/config", c.Lock);
    // The same answers fit both cases: no() declines the question, or just closes the "Not locked"
    // message.
    scriptedDialogs dialogs({choose("unlock"), choose("101"), no(), cancel()});
    guestMenu(kindCT, {});
    std::vector<std::string> expected = {ctMenu, picker};
    // What a case expects is put between the fixed start (menu, picker) and the menu that comes
    // back.
    expected.insert(expected.end(), c.Dialogs.begin(), c.Dialogs.end());
    expected.push_back(ctMenu);
    EXPECT_EQ(dialogs.summaries(), expected);
    if (c.Lock.empty()) {
      EXPECT_EQ(dialogs.shown()[2].text(),
                "101 db01 [CT] on pve1 is not locked; there is nothing to unlock.");
    }
  }
  EXPECT_THAT(Commands.requests(), IsEmpty());
  // Reads are allowed here, changes are not. rfind with position 0 can match only at the very
  // start, so this asks whether the call begins with "pvesh get ".
  for (const std::string& call : Commands.calls())
    EXPECT_EQ(call.rfind("pvesh get ", 0), 0u) << call;
  EXPECT_THAT(Session.actionLog(), IsEmpty());
}

// A lock held by a task that still runs is not offered for removal: the
// console names the task and sends nothing.
TEST_F(guestMenuTest, AnUnlockWhileATaskRunsIsNotOffered) {
  // The type is the sixth field between the colons, "vzdump", which the second case below relies
  // on. The start is not taken from the UPID in the same way: that case expects no "started" in
  // its text.
  const std::string upid = "UPID:pve2:0000A1B2:0001C3D4:6790A0B0:vzdump:201:root@pam:";
  struct {
    const char* Name;
    std::string Tasks;  // the node's running tasks of the guest; empty: the read fails
    std::string Title, Text;
  } cases[] = {
      {"BackupRunning",
       R"([{"upid":")" + upid +
           R"(","type":"vzdump","id":"201","starttime":1737531568,)"
           R"("status":"RUNNING"}])",
       "Task still running",
       "A task of 201 monitoring [CT] on pve2 is still running:\nvzdump " + upid +
           ", started 2025-01-22 07:39:28\n\nIts lock (backup) is kept while the task runs. Wait "
           "for the task to end, or stop the task, then unlock it if the lock is left."},
      // The type comes from the UPID when the entry leaves it out.
      {"EntryWithoutTypeOrStart", R"([{"upid":")" + upid + R"("}])", "Task still running",
       "A task of 201 monitoring [CT] on pve2 is still running:\nvzdump " + upid +
           "\n\nIts lock (backup) is kept while the task runs. Wait for the task to end, or "
           "stop the task, then unlock it if the lock is left."},
      {"TaskListUnreadable", "", "Error",
       "Could not read the running tasks of Container 201:\n500 Can't connect to pve2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Stands in for the fixture's answers, in which guest 201 has no running task and the unlock
    // would be offered.
    cannedCommands local;
    local.read("/cluster/resources", cluster);
    lockOf(local, "/nodes/pve2/lxc/201/config", "backup");
    const std::vector<std::string> params = {"--source", "active", "--vmid", "201"};
    // A task list that cannot be read stops the unlock just as a running task does; it is not
    // taken for an empty list.
    if (c.Tasks.empty())
      local.readFails("/nodes/pve2/tasks", "exit status 255", "500 Can't connect to pve2", params);
    else
      local.read("/nodes/pve2/tasks", c.Tasks, params);
    // The start is shown in local time; the test's zone is UTC.
    const char* zone = std::getenv("TZ");
    // The value is copied before setenv, which may change or free what getenv pointed to. The
    // pointer is still needed afterwards, to tell a zone that was not set from an empty one. In
    // UTC the start 1737531568 lies 27568 seconds into its day, and 7 * 3600 + 39 * 60 + 28 gives
    // the 07:39:28 of the text.
    const std::string savedZone = zone ? zone : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The yes only closes the message; as no question is open, it must not count as a
    // confirmation.
    scriptedDialogs dialogs({choose("unlock"), choose("201"), yes(), cancel()});
    guestMenu(kindCT, {});
    if (zone)
      ::setenv("TZ", savedZone.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    // This stands after the zone is put back, because a failed ASSERT leaves the test at once and
    // would otherwise hand UTC on to the tests that follow.
    ASSERT_THAT(dialogs.summaries(),
                ElementsAre(ctMenu, picker, "msgbox \"" + c.Title + "\"", ctMenu));
    EXPECT_EQ(dialogs.shown()[2].text(), c.Text);
    // Nothing was sent, every command asked for had its answer, and the log stays empty, since a
    // refused unlock is not an action.
    EXPECT_THAT(local.requests(), IsEmpty());
    EXPECT_THAT(local.unmatched(), IsEmpty());
    EXPECT_THAT(Session.actionLog(), IsEmpty());
  }
}

// A lock left by a half-done operation is explained in the confirmation,
// with what to check first; it still opens on No.
TEST_F(guestMenuTest, AHalfDoneLockIsExplainedBeforeTheUnlock) {
  // The note stands between the question and the general warning. Each Question therefore writes
  // its own question mark and adds the warning from its second character on; the last case has no
  // note and takes the warning whole.
  struct {
    const char* Name;
    const guestKind* Kind;
    std::string ID, ConfigPath, Lock, Question;
  } cases[] = {
      {"Create", &kindVM, "104", "/nodes/pve1/qemu/104/config", "create",
       "Unlock 104 legacy-erp [VM] on pve1?\n\nThe lock 'create' means the guest is being "
       "created or restored, or that its creation or restore stopped half-way: its disks may be "
       "incomplete. Check its configuration and disks (and the task log of the restore) before "
       "using it." +
           unlockWarning.substr(1) +
           "\n\nRuns: pvesh set /nodes/pve1/qemu/104/config --delete lock --skiplock 1"},
      {"Destroyed", &kindVM, "104", "/nodes/pve1/qemu/104/config", "destroyed",
       "Unlock 104 legacy-erp [VM] on pve1?\n\nThe lock 'destroyed' means the guest was being "
       "removed and the removal did not finish: some of its disks may already be gone. Check "
       "which of its disks still exist before using it again." +
           unlockWarning.substr(1) +
           "\n\nRuns: pvesh set /nodes/pve1/qemu/104/config --delete lock --skiplock 1"},
      {"Clone", &kindCT, "101", "/nodes/pve1/lxc/101/config", "clone",
       "Unlock 101 db01 [CT] on pve1?\n\nThe lock 'clone' means a clone of or into this guest "
       "did not finish: a clone's disks may be incomplete. Check that the clone's disks are "
       "whole before using it." +
           unlockWarning.substr(1) + "\n\nRuns: pct unlock 101"},
      {"Rollback", &kindVM, "202", "/nodes/pve2/qemu/202/config", "rollback",
       "Unlock 202 gpu-worker [VM] on pve2?\n\nThe lock 'rollback' means a snapshot rollback "
       "did not finish: its disks may be partly rolled back. Roll back to the snapshot again "
       "before starting it." +
           unlockWarning.substr(1) +
           "\n\nRuns: pvesh set /nodes/pve2/qemu/202/config --delete lock --skiplock 1"},
      {"MountedContainer", &kindCT, "201", "/nodes/pve2/lxc/201/config", "mounted",
       "Unlock 201 monitoring [CT] on pve2?\n\nThe lock 'mounted' means the container's file "
       "systems are mounted on pve2 (pct mount). Run 'pct unmount 201' on pve2 first: that also "
       "lifts the lock, and unlocking instead leaves them mounted." +
           unlockWarning.substr(1) +
           "\n\nRuns: ssh -e none -o BatchMode=yes -o HostKeyAlias=pve2 -o "
           "UserKnownHostsFile={FILES}/nodes/pve2/ssh_known_hosts -o GlobalKnownHostsFile=none "
           "-o ConnectTimeout=10 root@10.10.10.12 -- pct unlock 201"},
      // A lock of an operation that simply runs or ran to its end needs no note.
      {"Backup", &kindCT, "101", "/nodes/pve1/lxc/101/config", "backup",
       "Unlock 101 db01 [CT] on pve1" + unlockWarning + "\n\nRuns: pct unlock 101"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Some cases share a guest, such as 104 for "create" and "destroyed", so each round sets the
    // lock anew on the same path and needs its own to be the one read.
    lockOf(Commands, c.ConfigPath, c.Lock);
    scriptedDialogs dialogs({choose("unlock"), choose(c.ID), no(), cancel()});
    guestMenu(*c.Kind, {});
    // Menu, picker, question and menu again. The check is an ASSERT because the lines below index
    // into the list.
    ASSERT_EQ(dialogs.shown().size(), 4u);
    EXPECT_EQ(dialogs.shown()[2].summary(), "yesno \"Confirm\"");
    EXPECT_EQ(dialogs.shown()[2].text(), inCluster(c.Question));
    EXPECT_TRUE(dialogs.shown()[2].defaultNo());
  }
  // Checked once for all the rounds: each was declined, so none may have sent or logged anything.
  EXPECT_THAT(Commands.requests(), IsEmpty());
  EXPECT_THAT(Session.actionLog(), IsEmpty());
}

// A container's unlock that fails says why, in the view and in the log.
TEST_F(guestMenuTest, AFailedContainerUnlockIsShownAndLogged) {
  lockOf(Commands, "/nodes/pve1/lxc/101/config", "backup");
  // The three values are the output, the exit error and the error text. The error text is the one
  // that reaches the user; "exit status 255" appears neither in the view nor in the log.
  Commands.answer({"pct", "unlock", "101"},
                  {"", "exit status 255", "CT 101 is running a backup task"});
  // A failed unlock takes the same answers as one that works: its result is shown in the same kind
  // of view, which the second yes closes.
  scriptedDialogs dialogs({choose("unlock"), choose("101"), yes(), yes(), cancel()});
  onTerminal([] { guestMenu(kindCT, {}); });
  ASSERT_EQ(dialogs.shown().size(), 5u);
  EXPECT_EQ(dialogs.shown()[3].Textbox, "Request failed:\nCT 101 is running a backup task\n");
  // The log tells the command, its failure and then the failed unlock with the guest's ID, so
  // there is no "unlocked:" line for a lock that is still there.
  EXPECT_THAT(
      Session.actionLog(),
      ElementsAre("command: pct unlock 101", "command failed: CT 101 is running a backup task",
                  "unlock failed: 101: CT 101 is running a backup task"));
}

// The address of another node comes from the cluster: "evil@10.10.10.12"
// changed the user ssh logs in as. Only an IP address is taken; anything
// else is left for the node's name, as a missing address is.
TEST_F(guestMenuTest, AContainerOnAnotherNodeIsReachedOnlyAtAnAddressLiteral) {
  // IPv4, IPv6 and an IPv6 address with a zone ("%vmbr0") are taken as they are. Text that starts
  // like an option, an address with more after it and even a proper host name are not, and all of
  // these give "root@pve2".
  struct {
    std::string IP;
    std::string Host;  // what follows "root@"
  } cases[] = {
      {"10.10.10.12", "10.10.10.12"},     {"fd00::12", "fd00::12"},
      {"fe80::1%vmbr0", "fe80::1%vmbr0"}, {"evil@10.10.10.12", "pve2"},
      {"-oProxyCommand=sh", "pve2"},      {"10.10.10.12 -v", "pve2"},
      {"pve2.example.com", "pve2"},       {"", "pve2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.IP);
    // A session for each round, so that its log holds just the two lines of this unlock.
    consoleSession run{"pve1"};
    cannedCommands reads;
    reads.read("/cluster/resources", cluster);
    // The address is the one thing that varies. The other answers are repeated because this object
    // takes the place of the fixture's.
    reads.read("/cluster/status", R"([{"type":"node","name":"pve1","ip":"10.10.10.11"},)"
                                  R"({"type":"node","name":"pve2","ip":")" +
                                      c.IP + R"("}])");
    lockOf(reads, "/nodes/pve2/lxc/201/config", "backup");
    reads.read("/nodes/pve2/tasks", "[]", {"--source", "active", "--vmid", "201"});
    // The file goes by the node's name, so it is the same whichever host ssh connects to.
    const std::string knownHosts =
        inCluster("UserKnownHostsFile={FILES}/nodes/pve2/ssh_known_hosts");
    // Every element is one argument of its own. The host is joined to "root@" in a single element,
    // so nothing in it can become a further argument.
    const std::vector<std::string> ssh = {"ssh",
                                          "-e",
                                          "none",
                                          "-o",
                                          "BatchMode=yes",
                                          "-o",
                                          "HostKeyAlias=pve2",
                                          "-o",
                                          knownHosts,
                                          "-o",
                                          "GlobalKnownHostsFile=none",
                                          "-o",
                                          "ConnectTimeout=10",
                                          "root@" + c.Host,
                                          "--",
                                          "pct",
                                          "unlock",
                                          "201"};
    // Only the command with the expected host has an answer; one with another host would turn up
    // in unmatched().
    reads.answer(ssh, {});
    scriptedDialogs dialogs({choose("unlock"), choose("201"), yes(), yes(), cancel()});
    onTerminal([] { guestMenu(kindCT, {}); });
    EXPECT_THAT(reads.unmatched(), IsEmpty());
    EXPECT_THAT(
        run.actionLog(),
        ElementsAre("command: ssh -e none -o BatchMode=yes -o HostKeyAlias=pve2 -o " + knownHosts +
                        " -o GlobalKnownHostsFile=none -o ConnectTimeout=10 root@" + c.Host +
                        " -- pct unlock 201",
                    "unlocked: 201 (lock was backup)"));
  }
}

// The listing fits the viewer of the terminal it is shown on: from 120
// columns the full table, at 80 the pool column goes when it would leave the
// name too little room, and the first line says so.
TEST(guestListing, FitsTheTableToTheTerminal) {
  // VM 101 comes before 100 here but after it in the view, so the listing sorts by ID, and
  // container 102 must not appear. The name fills the 26 characters of its column. With the pool's
  // 23 the table is 9 + 7 + 27 + 11 + 17 + 23 = 94 wide, and the 102 columns in the note are 8
  // more than that.
  const std::string twoVMs =
      R"([{"type":"qemu","vmid":101,"name":"b","node":"pve1","status":"running"},)"
      R"({"type":"qemu","vmid":100,"name":"a-name-of-exactly-26-chars","node":"pve1",)"
      R"("status":"running","pool":"a-pool-of-23-characters"},)"
      R"({"type":"lxc","vmid":102,"name":"c","node":"pve1","status":"running"}])";
  // The terminal is given as rows, then columns. At 120 the table fits, and a VM without a pool
  // keeps the padding after its node; at 80 the node is the last column and is not padded.
  struct {
    terminalSizeResult Terminal;
    std::string View;
  } cases[] = {
      {{40, 120},
       "ID       TYPE   NAME                       STATUS     NODE             POOL\n"
       "100      qemu   a-name-of-exactly-26-chars running    pve1             "
       "a-pool-of-23-characters\n"
       "101      qemu   b                          running    pve1             \n"},
      {{24, 80},
       "POOL column left out to fit; 102 columns show it.\n"
       "ID       TYPE   NAME                       STATUS     NODE\n"
       "100      qemu   a-name-of-exactly-26-chars running    pve1\n"
       "101      qemu   b                          running    pve1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Terminal.Cols);
    consoleSession session;
    cannedCommands commands;
    commands.read("/cluster/resources", twoVMs);
    // The size goes to the scripted dialogs, which stand for the terminal the viewer opens on. The
    // yes closes the viewer.
    scriptedDialogs dialogs({choose("list"), yes(), cancel()}, c.Terminal);
    guestMenu(kindVM, {});
    ASSERT_THAT(dialogs.summaries(),
                ElementsAre(vmMenu, "textbox \"Virtual Machines (QEMU)\"", vmMenu));
    EXPECT_EQ(dialogs.shown()[1].Textbox, c.View);
    // The listing of all nodes comes from a single read of the cluster.
    EXPECT_THAT(commands.calls(), ElementsAre("pvesh get /cluster/resources --output-format json"));
  }
}

// Entries with IDs the platform does not give (-5, 5, 1000000000) were listed
// and offered, and reached requests as "--vmid -5". They are left out, and
// the listing says how many were.
TEST(guestListing, SaysHowManyEntriesItLeftOut) {
  // ID marks the place of the number. The search for it is case-sensitive, so "vmid" does not
  // match, and the number goes in without quotes, as JSON needs it.
  const std::string entry =
      R"({"type":"qemu","vmid":ID,"name":"n","node":"pve1","status":"stopped"})";
  const auto withID = [&](const std::string& id) {
    std::string e = entry;
    return e.replace(e.find("ID"), 2, id);
  };
  // The third case tries both ends of the range: 999999999 is the highest ID kept, while
  // 1000000000, 5 and -5 are dropped, which makes 3. One entry and several are worded differently,
  // and with none left out there is no note.
  struct {
    std::vector<std::string> IDs;
    std::string Note;
  } cases[] = {
      {{"100"}, ""},
      {{"100", "-5"},
       "1 entry left out: its ID is not from 100 to 999999999 or its node name is not valid.\n"},
      {{"-5", "100", "5", "1000000000", "999999999"},
       "3 entries left out: their IDs are not from 100 to 999999999 or their node names are not "
       "valid.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.IDs.size());
    consoleSession session;
    cannedCommands commands;
    std::string list = "[";
    // Only the opening bracket is there before the first entry, so a length above 1 means that a
    // comma is due.
    for (const std::string& id : c.IDs) list += (list.size() > 1 ? "," : "") + withID(id);
    // A container with a bad ID is no VM entry left out.
    list += R"(,{"type":"lxc","vmid":7,"name":"c","node":"pve1","status":"stopped"}])";
    commands.read("/cluster/resources", list);
    // After the listing is closed, "start" opens the picker on the same data, so one run checks
    // what is listed and what is offered. At 120 columns no note about a missing column comes into
    // the view.
    scriptedDialogs dialogs({choose("list"), yes(), choose("start"), cancel(), cancel()},
                            terminalSizeResult{40, 120});
    guestMenu(kindVM, {});
    ASSERT_THAT(dialogs.summaries(),
                ElementsAre(vmMenu, "textbox \"Virtual Machines (QEMU)\"", vmMenu, picker, vmMenu));
    const std::string& view = dialogs.shown()[1].Textbox;
    // Comparing from the row of 100 to the end skips the header and shows that the note comes
    // last. Only the third case has more than 3 IDs, and with them the row of 999999999; its nine
    // digits overrun the ID column of eight, so that row sits one place further right.
    EXPECT_EQ(view.substr(view.find("\n100 ")),
              "\n100      qemu   n" + std::string(26, ' ') + "stopped    pve1             \n" +
                  (c.IDs.size() > 3 ? "999999999 qemu   n" + std::string(26, ' ') +
                                          "stopped    pve1             \n"
                                    : "") +
                  c.Note);
    // The picker must leave out the same entries as the listing, or an ID that is not shown could
    // still be acted on.
    const std::vector<std::string> offered = c.IDs.size() > 3
                                                 ? std::vector<std::string>{"100", "999999999"}
                                                 : std::vector<std::string>{"100"};
    EXPECT_EQ(dialogs.shown()[3].tags(), offered);
  }
}

}  // namespace
}  // namespace tarnfold

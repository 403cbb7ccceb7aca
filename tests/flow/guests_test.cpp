// The guest menu of one kind, reached from the main menu of the real console:
// the listing, the status, configuration and CPU/memory views, unlock and the
// four power actions, against the simulated demo cluster with instant tasks.
//
// Demo guests used here (see inventory_test.cpp for the whole cluster):
//   100 qemu web01 pve1 running      101 lxc db01 pve1 running
//   103 qemu build-agent pve1 stopped   104 qemu legacy-erp pve1 stopped, locked
//   105 lxc proxy pve1 running       202 qemu gpu-worker pve2 running
//   9000 qemu debian12-template pve1 (template)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ContainsRegex;
using testing::ElementsAre;
using testing::IsEmpty;

using simCommand = std::vector<std::string>;

// U+2060, which the console writes between a backslash and an "n" in views.
const std::string wordJoiner = "\xe2\x81\xa0";

// Used in two ways: expectTitle ties an answer to this title, and menuOf turns it into the summary
// line that the dialog order is checked against. The viewer that "list" opens has a shorter title
// without the scope, which the list rows spell out themselves.
const std::string vmMenuTitle = "Virtual Machines (QEMU) - whole cluster";
const std::string ctMenuTitle = "Containers (LXC) - whole cluster";

// The picker has the same title for VMs and containers, so one constant serves both kinds. What
// tells the kinds apart is its prompt, "Select a VM:" or "Select a container:", and the tags it
// offers.
const std::string picker = "menu \"Select guest\"";

// Summaries are the dialog's widget, a space and the title in double quotes. menuOf("Select
// guest") gives the same string as `picker`. The tests compare whole lists of them, so a dialog
// too many, too few or out of order fails a test.
std::string menuOf(const std::string& title) { return "menu \"" + title + "\""; }
std::string textbox(const std::string& title) { return "textbox \"" + title + "\""; }

// Runs that close the warning; `answers()` then starts from the main menu.
// Every task of the simulated cluster finishes at once, so the run-and-wait
// runner's first status read finds it stopped. Task flows of the
// answer-at-once platform, pinned on purpose; the rows that stand for a real
// node switch the simulator back in their set-up.
const demoRun guestFlow = demoRun().answerAtOnce().instantTasks().afterWarning().expectingExit(0);

// The single cluster read behind both the table of "list" and the guest picker. It is expected
// once per run, straight after quorumRead; returning to the guest menu does not cause another.
const argv resourcesRead = pvesh("get", "/cluster/resources");

// The answers that pick `action` in the menu titled `menuTitle`, then guest
// `id`.
std::vector<std::string> pick(const std::string& menuTitle, const std::string& action,
                              const std::string& id) {
  // The guest menu must be on screen when these two answers are used. The id is the tag of the
  // picker's entry, so it has to be a guest of that menu's kind: "101" exists under the container
  // menu and not under the VM menu.
  return {expectTitle(menuTitle, "ok " + action), expectTitle("Select guest", "ok " + id)};
}

// The answers that leave the guest menu and the console.
std::vector<std::string> leave(const std::string& menuTitle) {
  // Matches the last two summaries the tests expect, the guest menu and then the main menu. A flow
  // under test must therefore end back in the guest menu, or the title check of the first answer
  // does not hold.
  return {expectTitle(menuTitle, "ok back"), expectTitle(mainMenuTitle, "ok quit")};
}

// Joins the answer groups in the order given, which is the order in which the dialogs meet them.
// Each inner brace list becomes a vector of its own, so a lone answer still needs its braces, as
// in {expectTitle(c.Title, "ok")}.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Any tag other than "vms" gives the container title, so a mistyped tag in a row shows up as a
// title mismatch. The result refers to one of the two constants above, which is why the tests can
// hold it by reference through a whole run.
const std::string& menuTitleOf(const std::string& mainTag) {
  return mainTag == "vms" ? vmMenuTitle : ctMenuTitle;
}

// Adds nothing to consoleTest. It gives the plain tests a common suite name and is the base of the
// parameterised fixtures below.
class guestMenuTest : public consoleTest {};

// --- the menu --------------------------------------------------------------------

struct menuCase {
  // Becomes the last part of the test's name through the lambda at the instantiation. GoogleTest
  // accepts letters, digits and underscores there, and two rows of one instantiation must not
  // share a name.
  const char* Name;
  std::string MainTag;
  std::string Title;
  std::string Leave;  // the answer that leaves the guest menu
  // GoogleTest finds this friend through the argument's type and prints the row by its name.
  // Without it a failure message would show the bytes of the struct instead.
  friend void PrintTo(const menuCase& c, std::ostream* os) { *os << c.Name; }
};

// WithParamInterface supplies GetParam() and the consoleTest side supplies the run helpers; TEST_P
// needs both in one class.
class guestMenuShapeTest : public guestMenuTest, public testing::WithParamInterface<menuCase> {};

// Three answers meet four dialogs, because guestFlow closes the warning itself. Whichever way the
// guest menu is left, the main menu has to come up again, and only the "quit" there ends the
// console.
TEST_P(guestMenuShapeTest, OffersItsActionsAndLeavesToTheMainMenu) {
  const menuCase& c = GetParam();
  const consoleRun run =
      guestFlow
          .answers({{expectTitle(mainMenuTitle, "ok " + c.MainTag), expectTitle(c.Title, c.Leave),
                     expectTitle(mainMenuTitle, "ok quit")}})
          .run();

  // An ASSERT because the lines after it index run.Dialogs: with a dialog missing they would look
  // at the wrong one or past the end. The report goes with the failure so that the whole run can
  // be read from it.
  ASSERT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu, menuOf(c.Title), mainMenu))
      << run.report();
  // Dialogs are numbered in the order they appeared, counting the warning: 0 is the warning, 1 the
  // main menu, 2 the guest menu.
  const dialogCall& m = run.Dialogs[2];
  EXPECT_EQ(m.Text, "Choose an action:");
  // Only a VM can be suspended and resumed.
  std::vector<std::string> items = {"list",      "List all (every node)",
                                    "status",    "Show status",
                                    "config",    "Show full configuration",
                                    "resources", "Show CPU / memory settings",
                                    "start",     "Start",
                                    "shutdown",  "Gracefully shut down (60s timeout)",
                                    "reboot",    "Reboot",
                                    "stop",      "Force stop (like pulling the power)"};
  // The pair sits between the power actions and "migrate". The list is compared as a whole, so the
  // position matters as much as the presence.
  if (c.MainTag == "vms")
    items.insert(items.end(), {"suspend", "Suspend (pause, memory kept)", "resume",
                               "Resume a paused or suspended VM"});
  // The list is flat, tag and text in turn, so it holds two strings per entry. VMs get 8 + 2 + 5 =
  // 15 entries and the expected height is capped at 14; containers get 8 + 5 = 13 and are shown in
  // full at height 13.
  items.insert(items.end(), {"migrate", "Migrate to another node", "snapshots", "Snapshots",
                             "unlock", "Unlock", "history", "Task history", "back", "Back"});
  // The 24 rows of the terminal leave room for 14 entries; the rest scroll.
  EXPECT_EQ(m.ListHeight, std::min(14, static_cast<int>(items.size() / 2)));
  EXPECT_EQ(m.Items, items);
  // Opening and leaving the menu reads no guests: the cluster's resources are fetched when an
  // action needs them, not when the menu is drawn.
  EXPECT_THAT(run.SimCalls, ElementsAre(quorumRead));
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// The rows cover the three ways out: the Back entry, the Cancel button and the Esc key. The
// container row also checks the shorter menu, since the expected entries follow from MainTag.
INSTANTIATE_TEST_SUITE_P(guests, guestMenuShapeTest,
                         testing::Values(menuCase{"VMsBack", "vms", vmMenuTitle, "ok back"},
                                         menuCase{"ContainersCancel", "containers", ctMenuTitle,
                                                  "cancel"},
                                         menuCase{"VMsEsc", "vms", vmMenuTitle, "esc"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- "list" ----------------------------------------------------------------------

const std::string tableHeader =
    "ID       TYPE   NAME                       STATUS     NODE             POOL\n";

// Title belongs to the viewer and not to the guest menu, whose title follows from MainTag.
// Terminal and Resources have defaults, but Resources comes last, so a row that sets it has to
// write out Terminal too.
struct listCase {
  const char* Name;
  std::string MainTag;
  std::string Preset;
  std::string Title;  // the viewer's
  // Compared character by character, padding included. A row whose last cell is empty still ends
  // in the blanks of the column before it, as guest 300 does after "pve3"; an editor that strips
  // trailing blanks inside the literals would break the rows.
  std::string View;
  // Rows, then columns. The viewer's text is 8 columns narrower than the terminal, so "24 80"
  // leaves 72 for the table. The columns other than name and pool take 9 + 7 + 11 + 17 = 44 with
  // their gaps; a 4-wide pool then leaves 72 - 44 - 4 - 1 = 23 for the name instead of the usual
  // 26.
  std::string Terminal = "40 120";  // the full table from 120 columns on
  std::string Resources;            // a /cluster/resources answer; empty: the preset's
  friend void PrintTo(const listCase& c, std::ostream* os) { *os << c.Name; }
};

// One VM entry of a /cluster/resources answer, `name` already JSON-escaped.
std::string vmEntry(int id, const std::string& name, const std::string& pool) {
  // Type, node and status are fixed, so such rows read qemu, pve1 and running. The pool also goes
  // in as it stands, and an empty one is sent as "pool":"" rather than left out. vmEntry(101, "b",
  // "") yields {"type":"qemu","vmid":101,"node":"pve1","name":"b","status":"running","pool":""}.
  return R"({"type":"qemu","vmid":)" + std::to_string(id) + R"(,"node":"pve1","name":")" + name +
         R"(","status":"running","pool":")" + pool + R"("})";
}

class guestListTest : public guestMenuTest, public testing::WithParamInterface<listCase> {};

// The table covers the whole kind, so no picker may appear between the guest menu and the viewer;
// the list of summaries below would show it.
TEST_P(guestListTest, ShowsTheTableOfTheKindWithoutAskingForAGuest) {
  const listCase& c = GetParam();
  const std::string& menuTitle = menuTitleOf(c.MainTag);
  // guestFlow is a constant shared by every test, so the row's settings are gathered in a local
  // copy and each step's result is assigned back to it.
  demoRun s = guestFlow.preset(c.Preset);
  s = s.terminal(c.Terminal);
  // The words before "--" are the answer and those after it the command that gets it. With
  // Resources empty nothing is registered and the simulator answers from the preset, so the demo
  // and empty-cluster rows run on its own inventory.
  if (!c.Resources.empty())
    s = s.sim({faultAdd({"reply", c.Resources, "--", "pvesh", "get", "/cluster/resources"})});
  const consoleRun run =
      s.answers(concat({{expectTitle(mainMenuTitle, "ok " + c.MainTag),
                         expectTitle(menuTitle, "ok list"), expectTitle(c.Title, "ok")},
                        leave(menuTitle)}))
          .run();

  ASSERT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu, menuOf(menuTitle),
                                                 textbox(c.Title), menuOf(menuTitle), mainMenu))
      << run.report();
  EXPECT_EQ(run.Dialogs[3].Textbox, c.View);
  // One read is enough for the table. Tags, locks and HA states in the MARKS column come out of
  // that same answer, with no further call per guest.
  EXPECT_THAT(run.SimCalls, ElementsAre(quorumRead, resourcesRead));
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// The widths named in the "left out" lines can be worked out. Up to the pool column the full table
// takes 9 + 7 + 27 + 11 + 17 = 71. A 23-character pool makes 94, and 8 for the viewer's frame
// gives 102. For the demo the pool adds 4 + 1 and the widest mark, "locked:backup", 13: 71 + 5 +
// 13 + 8 = 97. In the line feed row the escape counts as four characters before the name is cut to
// 26.
INSTANTIATE_TEST_SUITE_P(
    guests, guestListTest,
    testing::Values(
        // The demo's VMs carry tags, a lock and an HA state: the last column
        // shows them.
        listCase{
            "AllVMs", "vms", "demo", "Virtual Machines (QEMU)",
            "ID       TYPE   NAME                       STATUS     NODE             POOL MARKS\n"
            "100      qemu   web01                      running    pve1             prod #web "
            "#prod\n"
            "103      qemu   build-agent                stopped    pve1             dev\n"
            "104      qemu   legacy-erp                 stopped    pve1                  "
            "locked:backup\n"
            "200      qemu   win-test                   paused     pve2             dev\n"
            "202      qemu   gpu-worker                 running    pve2             lab\n"
            "300      qemu                              unknown    pve3             \n"
            "1000     qemu   scratch                    stopped    pve2                  "
            "HA:stopped\n"
            "9000     qemu   debian12-template          template   pve1             \n",
            "40 120", ""},
        listCase{"AllContainers", "containers", "demo", "Containers (LXC)",
                 tableHeader +
                     "101      lxc    db01                       running    pve1             prod\n"
                     "102      lxc    cache01                    running    pve1             prod\n"
                     "105      lxc    proxy                      running    pve1             lab\n"
                     "201      lxc    monitoring                 running    pve2             prod\n"
                     "203      lxc    dns                        stopped    pve2             dev\n"
                     "301      lxc                               unknown    pve3             \n"
                     "9001     lxc    alpine-ct-template         template   pve2             lab\n",
                 "40 120", ""},
        listCase{"EmptyCluster", "vms", "empty", "Virtual Machines (QEMU)",
                 tableHeader + "(none)\n", "40 120", ""},
        // An 80-column terminal's viewer shows 72 columns of text: the name
        // column gives up what the widest pool needs.
        listCase{"AllVMsAt80Columns", "vms", "demo", "Virtual Machines (QEMU)",
                 "MARKS column left out to fit; 97 columns show it.\n"
                 "ID       TYPE   NAME                    STATUS     NODE             POOL\n"
                 "100      qemu   web01                   running    pve1             prod\n"
                 "103      qemu   build-agent             stopped    pve1             dev\n"
                 "104      qemu   legacy-erp              stopped    pve1             \n"
                 "200      qemu   win-test                paused     pve2             dev\n"
                 "202      qemu   gpu-worker              running    pve2             lab\n"
                 "300      qemu                           unknown    pve3             \n"
                 "1000     qemu   scratch                 stopped    pve2             \n"
                 "9000     qemu   debian12-template       template   pve1             \n",
                 "24 80", ""},
        // A pool too long to leave a useful name column: the pool column
        // goes, the name gets back what fits, and the first line says so.
        listCase{"LongPoolLeftOutAt80Columns", "vms", "demo", "Virtual Machines (QEMU)",
                 "POOL column left out to fit; 102 columns show it.\n"
                 "ID       TYPE   NAME                       STATUS     NODE\n"
                 "100      qemu   a-name-of-exactly-26-chars running    pve1\n"
                 "101      qemu   b                          running    pve1\n",
                 "24 80",
                 "[" + vmEntry(100, "a-name-of-exactly-26-chars", "a-pool-of-23-characters") + "," +
                     vmEntry(101, "b", "") + "]"},
        // At 120 columns the same table is the full one.
        listCase{"LongPoolShownAt120Columns", "vms", "demo", "Virtual Machines (QEMU)",
                 tableHeader +
                     "100      qemu   a-name-of-exactly-26-chars running    pve1             "
                     "a-pool-of-23-characters\n"
                     "101      qemu   b                          running    pve1             \n",
                 "40 120",
                 "[" + vmEntry(100, "a-name-of-exactly-26-chars", "a-pool-of-23-characters") + "," +
                     vmEntry(101, "b", "") + "]"},
        // A line feed in a name is cluster text, not a row of the table: it
        // is shown escaped, inside its own row, like on the terminal.
        listCase{"LineFeedInANameForgesNoRow", "vms", "demo", "Virtual Machines (QEMU)",
                 tableHeader +
                     "100      qemu   evil\\x0a101      qemu   fo running    pve1             \n"
                     "102      qemu   next                       running    pve1             \n",
                 "40 120",
                 "[" + vmEntry(100, "evil\\n101      qemu   forged", "") + "," +
                     vmEntry(102, "next", "") + "]"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The two rows differ in where the failure arises. In the first pvesh runs and its error output is
// quoted under "Could not list guests:"; in the second there is no pvesh to run, and the box has
// another title and text. Both end in the guest menu with the console still usable.
TEST_F(guestMenuTest, ListThatCannotBeReadIsExplainedInABox) {
  struct {
    const char* What;
    // A whole run set-up per row and not a simulator command, because the second row takes the
    // simulator away altogether.
    demoRun Demo;
    // Title does double duty: it ties the closing answer to the box and forms the expected
    // "msgbox" summary.
    std::string Title, Text;
  } cases[] = {
      {"read fails",
       guestFlow.sim(
           {faultAdd({"fail", "255", "--stderr", "ipcc_send_rec[1] failed: Unknown error -1", "--",
                      "pvesh", "get", "/cluster/resources"})}),
       "Error", "Could not list guests:\nipcc_send_rec[1] failed: Unknown error -1"},
      {"pvesh missing", guestFlow.withoutSim(), "Command unavailable",
       "The command 'pvesh' is not installed or not available on this node."},
  };
  for (const auto& c : cases) {
    // Names the row in every failure message of this pass. The ASSERT below leaves the whole test,
    // not just the pass, so a row that fails there keeps the later ones from running.
    SCOPED_TRACE(c.What);
    const consoleRun run =
        c.Demo
            .answers(concat({{expectTitle(mainMenuTitle, "ok containers"),
                              expectTitle(ctMenuTitle, "ok list"), expectTitle(c.Title, "ok")},
                             leave(ctMenuTitle)}))
            .run();
    ASSERT_THAT(run.dialogSummaries(),
                ElementsAre(warning, mainMenu, menuOf(ctMenuTitle), "msgbox \"" + c.Title + "\"",
                            menuOf(ctMenuTitle), mainMenu))
        << run.report();
    EXPECT_EQ(run.Dialogs[3].Text, c.Text);
    EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
  }
}

// "stop" is chosen as the action, so a cancel that was taken for a choice would show up as a
// request to the simulator or as a further dialog.
TEST_F(guestMenuTest, CancelledPickerReturnsToTheMenuWithoutACall) {
  const consoleRun run = guestFlow
                             .answers(concat({{expectTitle(mainMenuTitle, "ok containers"),
                                               expectTitle(ctMenuTitle, "ok stop"),
                                               expectTitle("Select guest", "cancel")},
                                              leave(ctMenuTitle)}))
                             .run();
  ASSERT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu, menuOf(ctMenuTitle), picker,
                                                 menuOf(ctMenuTitle), mainMenu))
      << run.report();
  EXPECT_EQ(run.Dialogs[3].Text, "Select a container:");
  // The picker leaves out no container because of its state: 203 is stopped, 301 unknown and 9001
  // a template, and all three are offered, in order of their ids. Whether an action suits the
  // guest is not decided here.
  EXPECT_THAT(run.Dialogs[3].tags(), ElementsAre("101", "102", "105", "201", "203", "301", "9001"));
  // The picker needs the resources read to fill its list, so that call is expected even though
  // nothing was picked. Anything after it would be the cancelled action.
  EXPECT_THAT(run.SimCalls, ElementsAre(quorumRead, resourcesRead));
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// --- status and configuration ----------------------------------------------------

struct jsonViewCase {
  // Shown by PrintTo and used as the test name's suffix, so it has to be unique among the rows.
  const char* Name;
  std::string MainTag;
  std::string Action;
  std::string ID;
  std::string Path;  // what is read
  // Holds only the answer, such as {"reply", "{...}"} or {"fail", "255", "--stderr", "..."}. The
  // test appends "--" and the command, which keeps the path in one place for both the fault and
  // the check of the calls.
  simCommand Fault;  // the simulator's answer to that read
  std::string Title;
  std::string View;
  friend void PrintTo(const jsonViewCase& c, std::ostream* os) { *os << c.Name; }
};

class guestJSONViewTest : public guestMenuTest, public testing::WithParamInterface<jsonViewCase> {};

// The fault answers just this row's path. A console that built another path, say with pve1 for
// guest 202, would not get the prepared answer, and the check of the calls would show the path it
// did use.
TEST_P(guestJSONViewTest, ReadsTheGuestsOwnPathAndShowsItIndented) {
  const jsonViewCase& c = GetParam();
  const std::string& menuTitle = menuTitleOf(c.MainTag);
  simCommand fault = c.Fault;
  // Works on a copy, as the row is constant. For the container configuration row the full command
  // becomes {"reply", "{...}", "--", "pvesh", "get", "/nodes/pve1/lxc/101/config"}.
  fault.insert(fault.end(), {"--", "pvesh", "get", c.Path});
  const consoleRun run = guestFlow.sim({faultAdd(fault)})
                             .answers(concat({{expectTitle(mainMenuTitle, "ok " + c.MainTag)},
                                              pick(menuTitle, c.Action, c.ID),
                                              {expectTitle(c.Title, "ok")},
                                              leave(menuTitle)}))
                             .run();

  ASSERT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu, menuOf(menuTitle), picker,
                                                 textbox(c.Title), menuOf(menuTitle), mainMenu))
      << run.report();
  // The picker is dialog 3 here, which moves the viewer to 4, one later than in the list test.
  EXPECT_EQ(run.Dialogs[4].Textbox, c.View);
  EXPECT_THAT(run.SimCalls, ElementsAre(quorumRead, resourcesRead, pvesh("get", c.Path)));
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// The figures follow from the replies. An uptime of 93784 s is 86400 + 7200 + 180 + 4, shown as 1d
// 2h 3m with the seconds dropped; cpu 0.0351 is a fraction, shown as 3.5%; 1610612736 bytes over
// 2^30 is 1.50 GiB. A VM's disk of 0 reads as "use not reported", while a container's swap of 0 is
// shown as 0.00. The node is not in the reply: it comes from the picked guest.
INSTANTIATE_TEST_SUITE_P(
    guests, guestJSONViewTest,
    testing::Values(
        jsonViewCase{
            "VMStatus",
            "vms",
            "status",
            "100",
            "/nodes/pve1/qemu/100/status/current",
            {"reply", R"({"status":"running","qmpstatus":"paused","name":"web01","uptime":93784,)"
                      R"("cpu":0.0351,"cpus":4,"mem":1610612736,"maxmem":4294967296,"disk":0,)"
                      R"("maxdisk":34359738368,"ha":{"managed":1,"state":"started"},)"
                      R"("lock":"backup","vmid":100})"},
            "VM 100 status",
            // The status is read as a table of figures, not indented.
            "status:    running (paused)\n"
            "name:      web01\n"
            "node:      pve1\n"
            "uptime:    1d 2h 3m\n"
            "CPU:       3.5% of 4 CPUs\n"
            "memory:    1.50 / 4.00 GiB\n"
            "disk:      32.00 GiB (use not reported)\n"
            "HA:        managed, started\n"
            "lock:      backup\n"},
        jsonViewCase{
            "ContainerStatus",
            "containers",
            "status",
            "101",
            "/nodes/pve1/lxc/101/status/current",
            {"reply", R"({"status":"running","type":"lxc","name":"db01","uptime":3600,"cpu":0.5,)"
                      R"("cpus":1,"mem":536870912,"maxmem":1073741824,"swap":0,)"
                      R"("maxswap":536870912,"disk":2147483648,"maxdisk":8589934592,)"
                      R"("ha":{"managed":0},"template":1,"vmid":101})"},
            "Container 101 status",
            "status:    running\n"
            "name:      db01\n"
            "node:      pve1\n"
            "uptime:    1h 0m\n"
            "CPU:       50.0% of 1 CPU\n"
            "memory:    0.50 / 1.00 GiB\n"
            "swap:      0.00 / 0.50 GiB\n"
            "disk:      2.00 / 8.00 GiB\n"
            "HA:        not managed\n"
            "lock:      none\n"
            "template:  yes\n"},
        jsonViewCase{"ContainerConfiguration",
                     "containers",
                     "config",
                     "101",
                     "/nodes/pve1/lxc/101/config",
                     {"reply", R"({"hostname":"db01","memory":4096})"},
                     "Container 101 configuration",
                     "{\n  \"hostname\": \"db01\",\n  \"memory\": 4096\n}\n"},
        // The path names the node the guest is on, not the local node.
        jsonViewCase{"VMOnAnotherNode",
                     "vms",
                     "config",
                     "202",
                     "/nodes/pve2/qemu/202/config",
                     {"reply", R"({"machine":"q35"})"},
                     "VM 202 configuration",
                     "{\n  \"machine\": \"q35\"\n}\n"},
        jsonViewCase{"ReadFailsInTheView",
                     "containers",
                     "status",
                     "301",
                     "/nodes/pve3/lxc/301/status/current",
                     {"fail", "255", "--stderr", "proxy handler failed: No route to host"},
                     "Container 301 status",
                     "proxy handler failed: No route to host\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- CPU/memory settings ---------------------------------------------------------

struct settingsCase {
  const char* Name;
  std::string MainTag;
  std::string ID;
  std::string Path;
  // Given without "--" and the command, like the fault of the JSON views; the test adds both from
  // Path.
  simCommand Fault;  // empty: the simulator's own configuration
  std::string Title;
  std::string View;
  friend void PrintTo(const settingsCase& c, std::ostream* os) { *os << c.Name; }
};

class guestSettingsTest : public guestMenuTest, public testing::WithParamInterface<settingsCase> {};

// The order is memory, balloon, swap, cores, sockets, vcpus, cpu, cpulimit, cpuunits, whatever the
// order in the configuration. A key that is absent gets no line, so the demo VM shows six and the
// demo container three.
TEST_P(guestSettingsTest, ShowsTheNineKeysInTheirOrder) {
  const settingsCase& c = GetParam();
  const std::string& menuTitle = menuTitleOf(c.MainTag);
  demoRun s = guestFlow;
  // With no fault in the row nothing may be registered: a command made of "--" and the path alone
  // would carry no answer. The read then meets the simulator's own configuration of the guest.
  if (!c.Fault.empty()) {
    simCommand fault = c.Fault;
    fault.insert(fault.end(), {"--", "pvesh", "get", c.Path});
    s = s.sim({faultAdd(fault)});
  }
  const consoleRun run = s.answers(concat({{expectTitle(mainMenuTitle, "ok " + c.MainTag)},
                                           pick(menuTitle, "resources", c.ID),
                                           {expectTitle(c.Title, "ok")},
                                           leave(menuTitle)}))
                             .run();

  ASSERT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu, menuOf(menuTitle), picker,
                                                 textbox(c.Title), menuOf(menuTitle), mainMenu))
      << run.report();
  // A failed read arrives in this same viewer, under the same title, with the error output as its
  // text. Success and failure therefore share one sequence of dialogs and one set of checks.
  EXPECT_EQ(run.Dialogs[4].Textbox, c.View);
  EXPECT_THAT(run.SimCalls, ElementsAre(quorumRead, resourcesRead, pvesh("get", c.Path)));
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// The form in which the console names a guest, "id name [VM] on node", followed by the view's own
// words. The rows for guest 100 share it; containers have [CT] in the same place.
const std::string vm100 = "100 web01 [VM] on pve1 CPU/memory";

// Text passes through unchanged while numbers are formatted: "1048576" as text stays as it is, the
// number 1048576 becomes 1.048576e+06, 1000000 becomes 1e+06 and 4096 stays 4096. A null keeps its
// label with nothing after it, unlike an absent key. Keys match exactly, so "Memory" and the words
// "memory: 4096" inside a description both count as no match.
INSTANTIATE_TEST_SUITE_P(
    guests, guestSettingsTest,
    testing::Values(
        // The platform gives a VM's memory as text and the rest as numbers.
        settingsCase{"DemoVM",
                     "vms",
                     "100",
                     "/nodes/pve1/qemu/100/config",
                     {},
                     vm100,
                     "memory:    4096\n"
                     "balloon:   2048\n"
                     "cores:     2\n"
                     "sockets:   1\n"
                     "cpu:       x86-64-v2-AES\n"
                     "cpuunits:  1024\n"},
        settingsCase{"DemoContainer",
                     "containers",
                     "101",
                     "/nodes/pve1/lxc/101/config",
                     {},
                     "101 db01 [CT] on pve1 CPU/memory",
                     "memory:    4096\n"
                     "swap:      512\n"
                     "cores:     2\n"},
        settingsCase{
            "NumbersAndTextInReverseOrder",
            "vms",
            "100",
            "/nodes/pve1/qemu/100/config",
            {"reply", R"({"cpuunits":100,"cpulimit":0.5,"cpu":"host","vcpus":0.00001,)"
                      R"("sockets":1000000,"cores":1048576,"swap":"1048576","balloon":true,)"
                      R"("memory":4096,"name":"web01"})"},
            vm100,
            "memory:    4096\n"
            "balloon:   true\n"
            "swap:      1048576\n"
            "cores:     1.048576e+06\n"
            "sockets:   1e+06\n"
            "vcpus:     1e-05\n"
            "cpu:       host\n"
            "cpulimit:  0.5\n"
            "cpuunits:  100\n"},
        // Not what the platform sends for these keys; shown rather than hidden.
        settingsCase{"NullListAndObject",
                     "vms",
                     "100",
                     "/nodes/pve1/qemu/100/config",
                     {"reply", R"({"cpu":{"flags":"+aes;-pcid","note":"say \"hi\"\n"},)"
                               R"("balloon":[1,"two",{"a":false}],"memory":null})"},
                     vm100,
                     "memory:    \n"
                     "balloon:   [1,\"two\",{\"a\":false}]\n"
                     // whiptail would turn the backslash and "n" of the JSON
                     // escape into a line break: the view file keeps them
                     // apart with an invisible word joiner.
                     "cpu:       {\"flags\":\"+aes;-pcid\",\"note\":\"say \\\"hi\\\"\\" +
                         wordJoiner + "n\"}\n"},
        settingsCase{"NoneOfTheKeys",
                     "vms",
                     "100",
                     "/nodes/pve1/qemu/100/config",
                     {"reply", R"({"name":"web01","description":"memory: 4096","Memory":1})"},
                     vm100,
                     "No matching settings found.\n"},
        settingsCase{"ReadFails",
                     "vms",
                     "100",
                     "/nodes/pve1/qemu/100/config",
                     {"fail", "2", "--stderr",
                      "Configuration file 'nodes/pve1/qemu-server/100.conf' does not exist"},
                     vm100,
                     "Configuration file 'nodes/pve1/qemu-server/100.conf' does not exist\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- unlock ----------------------------------------------------------------------

struct unlockCase {
  const char* Name;
  std::string MainTag;
  std::string ID;
  std::vector<simCommand> Sim;  // simulator set-up
  // Without the closing "Runs:" part, which the test appends with runsLine from Request. The
  // command shown to the operator is thus checked against the very command that is sent.
  std::string Question;
  std::string Title;
  argv Request;  // after "pvesh" or the command's name
  std::string View;
  // Full lines in order, compared with nothing skipped. The request is logged before its outcome,
  // and the outcome line names the lock that was there, so the console must have read the lock
  // before removing it.
  std::vector<std::string> Log;  // between the start and exit events
  friend void PrintTo(const unlockCase& c, std::ostream* os) { *os << c.Name; }
};

class guestUnlockTest : public guestMenuTest, public testing::WithParamInterface<unlockCase> {};

// A VM's lock goes through the API with the lock check skipped (the platform
// refuses otherwise); a container's with the platform's `pct unlock` on its
// node, through ssh when that is another node.
TEST_P(guestUnlockTest, RemovesTheLockAfterADestructiveConfirmation) {
  const unlockCase& c = GetParam();
  const std::string& menuTitle = menuTitleOf(c.MainTag);
  demoRun s = guestFlow;
  // The row's commands set the cluster up before the console starts. Only 104 is locked in the
  // demo; the other rows put a lock on their guest here, without which the console would report
  // "Not locked" and ask nothing.
  s = s.sim(c.Sim);
  const consoleRun run =
      s.answers(concat({{expectTitle(mainMenuTitle, "ok " + c.MainTag)},
                        pick(menuTitle, "unlock", c.ID),
                        {expectTitle("Confirm", "yes"), expectTitle(c.Title, "ok")},
                        leave(menuTitle)}))
          .run();

  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, menuOf(menuTitle), picker, confirm, textbox(c.Title),
                          menuOf(menuTitle), mainMenu))
      << run.report();
  // "{FILES}" stands for the simulator's copy of the cluster file system.
  const auto inCluster = [&run](std::string text) {
    // The directory is known only once the run is over, so the marker is filled in on the expected
    // texts. 7 is the length of "{FILES}". Each search starts again at the beginning, and the loop
    // ends because the path put in does not contain the marker. Text without a marker comes back
    // unchanged.
    for (size_t at; (at = text.find("{FILES}")) != std::string::npos;)
      text.replace(at, 7, run.SimulatorDirectory + "/pve");
    return text;
  };
  EXPECT_EQ(run.Dialogs[4].Text, inCluster(c.Question + runsLine(c.Request)));
  // The dialog must open on No, so that pressing Enter without reading does not remove a lock.
  EXPECT_TRUE(run.Dialogs[4].DefaultNo);
  EXPECT_EQ(run.Dialogs[5].Textbox, c.View);
  argv sent;
  // Finds the call that changed something by passing over the `pvesh get` reads. Calls of other
  // programs, pct or ssh, count whatever their arguments are. The size checks come first so that
  // an empty call or a bare "pvesh" is not indexed too far. If several calls qualify, the last one
  // is kept.
  for (const argv& call : run.SimCalls)
    if (!call.empty() && (call[0] != "pvesh" || (call.size() > 1 && call[1] != "get"))) sent = call;
  argv request;
  // The marker can stand inside a word, as in UserKnownHostsFile={FILES}/nodes/..., so it is
  // replaced word by word, and the number of arguments stays as the row gives it.
  for (const std::string& word : c.Request) request.push_back(inCluster(word));
  EXPECT_EQ(sent, request) << run.report();
  std::vector<std::string> log = {startEvent("pve1")};
  for (const std::string& line : c.Log) log.push_back(inCluster(line));
  log.push_back(exitEvent);
  EXPECT_EQ(run.ActionLog, log);
  // The simulated cluster holds the guest without a lock now.
  consoleOptions show;
  // Runs the simulator's own program on the directory the run left behind. This reads the state
  // the cluster ended in, independent of what the console displayed about it.
  show.Program = SIM_EXE;
  show.Args = {"show", run.SimulatorDirectory};
  const std::string cluster = runConsole(show).Stdout;
  // The line break and two blanks in front and the blank behind pin the id to the start of a
  // guest's line. A search for "100" alone would also find 1000.
  const size_t line = cluster.find("\n  " + c.ID + " ");
  ASSERT_NE(line, std::string::npos) << cluster;
  // `line` is the position of the line break before the guest's entry, so the text starts at line
  // + 1 and runs up to the next break: with breaks at 40 and 75 it takes 34 characters from 41.
  // The search must stay within this one line, since in the container rows 104 still has its
  // backup lock further on.
  EXPECT_EQ(cluster.substr(line + 1, cluster.find('\n', line + 1) - line - 1).find("lock="),
            std::string::npos)
      << cluster;
}

// Starts with the question mark, so rows end their own text at the node's name. The row for the
// 'mounted' lock puts its advice after a question mark of its own and therefore appends
// unlockWarning + 1, which skips that first character. This works because it is a plain pointer
// and not a std::string.
const char* const unlockWarning =
    "?\n\nOnly do this after confirming no task is still running for it.";

// Goes first in the set-up of a row. It undoes the answer-at-once mode that guestFlow switches on,
// for this run only.
const simCommand realNode = {"set", "foreground", "on"};

// The remote rows show how the container's node is reached. BatchMode makes ssh fail rather than
// ask for a password, which nobody could answer behind a dialog. HostKeyAlias looks the key up
// under the node's name although the connection goes to its address. Everything after "--" is the
// local row's command, unchanged.
INSTANTIATE_TEST_SUITE_P(
    guests, guestUnlockTest,
    testing::Values(
        unlockCase{
            "LockedVM",
            "vms",
            "104",
            {realNode},
            std::string("Unlock 104 legacy-erp [VM] on pve1") + unlockWarning,
            "Unlock VM 104",
            pvesh("set", "/nodes/pve1/qemu/104/config", {"--delete", "lock", "--skiplock", "1"}),
            "Completed (no task returned).\nupdate VM 104: -delete lock -skiplock 1\n",
            {"api: pvesh set /nodes/pve1/qemu/104/config --delete lock --skiplock 1 "
             "--output-format json",
             "unlocked: 104 (lock was backup)"}},
        unlockCase{
            "LockedVMOnAnotherNode",
            "vms",
            "202",
            {realNode, {"set", "lock", "202", "snapshot"}},
            std::string("Unlock 202 gpu-worker [VM] on pve2") + unlockWarning,
            "Unlock VM 202",
            pvesh("set", "/nodes/pve2/qemu/202/config", {"--delete", "lock", "--skiplock", "1"}),
            "Completed (no task returned).\nupdate VM 202: -delete lock -skiplock 1\n",
            {"api: pvesh set /nodes/pve2/qemu/202/config --delete lock --skiplock 1 "
             "--output-format json",
             "unlocked: 202 (lock was snapshot)"}},
        unlockCase{"LockedContainer",
                   "containers",
                   "101",
                   {realNode, {"set", "lock", "101", "backup"}},
                   std::string("Unlock 101 db01 [CT] on pve1") + unlockWarning,
                   "Unlock Container 101",
                   {"pct", "unlock", "101"},
                   "Container 101 unlocked (the lock was backup).\n",
                   {"command: pct unlock 101", "unlocked: 101 (lock was backup)"}},
        unlockCase{"LockedContainerOnAnotherNode",
                   "containers",
                   "201",
                   {realNode, {"set", "lock", "201", "mounted"}},
                   std::string("Unlock 201 monitoring [CT] on pve2?\n\nThe lock 'mounted' means "
                               "the container's file systems are mounted on pve2 (pct mount). "
                               "Run 'pct unmount 201' on pve2 first: that also lifts the lock, "
                               "and unlocking instead leaves them mounted.") +
                       (unlockWarning + 1),
                   "Unlock Container 201",
                   {"ssh", "-e", "none", "-o", "BatchMode=yes", "-o", "HostKeyAlias=pve2", "-o",
                    "UserKnownHostsFile={FILES}/nodes/pve2/ssh_known_hosts", "-o",
                    "GlobalKnownHostsFile=none", "-o", "ConnectTimeout=10", "root@10.10.10.12",
                    "--", "pct", "unlock", "201"},
                   "Container 201 unlocked (the lock was mounted).\n",
                   {"command: ssh -e none -o BatchMode=yes -o HostKeyAlias=pve2 -o "
                    "UserKnownHostsFile={FILES}/nodes/pve2/ssh_known_hosts -o "
                    "GlobalKnownHostsFile=none -o ConnectTimeout=10 root@10.10.10.12 -- pct "
                    "unlock 201",
                    "unlocked: 201 (lock was mounted)"}},
        // An older cluster keeps every node's key in one merged file and has
        // no file per node: the same form without the file.
        unlockCase{"LockedContainerOnAnotherNodeOfAnOlderCluster",
                   "containers",
                   "201",
                   {realNode, {"set", "host-keys", "merged"}, {"set", "lock", "201", "backup"}},
                   std::string("Unlock 201 monitoring [CT] on pve2") + unlockWarning,
                   "Unlock Container 201",
                   {"ssh", "-e", "none", "-o", "BatchMode=yes", "-o", "HostKeyAlias=pve2", "-o",
                    "ConnectTimeout=10", "root@10.10.10.12", "--", "pct", "unlock", "201"},
                   "Container 201 unlocked (the lock was backup).\n",
                   {"command: ssh -e none -o BatchMode=yes -o HostKeyAlias=pve2 -o "
                    "ConnectTimeout=10 root@10.10.10.12 -- pct unlock 201",
                    "unlocked: 201 (lock was backup)"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A refused unlock leaves the lock; the log names the guest and says why,
// as it does for one that worked.
TEST_F(guestMenuTest, AFailedUnlockLogsItsFailureWithTheGuest) {
  struct {
    const char* Name;
    std::string MainTag;
    std::string ID;
    // The words after "--" are the beginning of the commands it applies to, not the whole: "pct
    // unlock" catches `pct unlock 101`, and the VM's path catches the request with its --delete
    // and --skiplock arguments behind it.
    simCommand Fault;
    std::string Title;
    // A failure leaves three lines: the request, the general failure of the call, and the unlock's
    // own line with the guest's id. The reason is repeated in the last one, so it can be read
    // without the line before it.
    std::vector<std::string> Log;  // between the start and exit events
  } cases[] = {
      {"VM",
       "vms",
       "104",
       faultAdd({"fail", "255", "--stderr", "VM is locked (backup)", "--", "pvesh", "set",
                 "/nodes/pve1/qemu/104/config"}),
       "Unlock VM 104",
       {"api: pvesh set /nodes/pve1/qemu/104/config --delete lock --skiplock 1 "
        "--output-format json",
        "api failed: VM is locked (backup)", "unlock failed: 104: VM is locked (backup)"}},
      {"Container",
       "containers",
       "101",
       faultAdd({"fail", "2", "--stderr", "unable to open file", "--", "pct", "unlock"}),
       "Unlock Container 101",
       {"command: pct unlock 101", "command failed: unable to open file",
        "unlock failed: 101: unable to open file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string& menuTitle = menuTitleOf(c.MainTag);
    // The lock on 101 is set for both rows and matters only to the container's; 104 is locked in
    // the demo already. Without a lock neither row would reach the confirmation, and the fault
    // would not come into play.
    const consoleRun run =
        guestFlow.sim({realNode, {"set", "lock", "101", "backup"}, c.Fault})
            .answers(concat({{expectTitle(mainMenuTitle, "ok " + c.MainTag)},
                             pick(menuTitle, "unlock", c.ID),
                             {expectTitle("Confirm", "yes"), expectTitle(c.Title, "ok")},
                             leave(menuTitle)}))
            .run();
    ASSERT_THAT(run.dialogSummaries(),
                ElementsAre(warning, mainMenu, menuOf(menuTitle), picker, confirm, textbox(c.Title),
                            menuOf(menuTitle), mainMenu))
        << run.report();
    // Only the beginning is compared here; the exact reason is checked through the log below.
    EXPECT_THAT(run.Dialogs[5].Textbox, testing::StartsWith("Request failed:\n"));
    std::vector<std::string> log = {startEvent("pve1")};
    log.insert(log.end(), c.Log.begin(), c.Log.end());
    log.push_back(exitEvent);
    EXPECT_EQ(run.ActionLog, log) << run.report();
  }
}

// A real node with the container's backup still running: the backup holds
// the lock, so the unlock is not offered and the task is named instead.
TEST_F(guestMenuTest, AnUnlockWhileTheGuestsBackupRunsIsNotOffered) {
  // The set-up sends this request from the shell, before the console starts, and the simulator
  // records it with the others. The duration set for vzdump overrides the instant tasks of
  // guestFlow, so the backup is still running, and holding its lock, when the console looks.
  const argv backup =
      pvesh("create", "/nodes/pve1/vzdump", {"--vmid", "101", "--storage", "local"});
  // The backup is started without a client to wait for it; the console
  // then meets the real node's foreground mode.
  const consoleRun run =
      guestFlow.sim({{"set", "duration", "vzdump", "300"}})
          .shellFirst(
              "\"$SIM_PVESH\" create /nodes/pve1/vzdump --vmid 101 --storage local "
              "--output-format json >/dev/null || exit 1\n"
              "\"$SIM\" set foreground on || exit 1\n")
          .answers(concat({{expectTitle(mainMenuTitle, "ok containers")},
                           pick(ctMenuTitle, "unlock", "101"),
                           {expectTitle("Task still running", "ok")},
                           leave(ctMenuTitle)}))
          .run();
  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, menuOf(ctMenuTitle), picker,
                          "msgbox \"Task still running\"", menuOf(ctMenuTitle), mainMenu))
      << run.report();
  // Matched by pattern because the process and time fields of the task id and the start time
  // differ from run to run. ContainsRegex alone would accept a match anywhere; the ^ and $ make
  // the pattern cover the whole text. Brackets, parentheses and full stops of the message are
  // escaped.
  EXPECT_THAT(run.Dialogs[4].Text,
              ContainsRegex("^A task of 101 db01 \\[CT\\] on pve1 is still running:\n"
                            "vzdump UPID:pve1:[0-9A-F]+:[0-9A-F]+:[0-9A-F]+:vzdump:101:root@pam:, "
                            "started [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n\n"
                            "Its lock \\(backup\\) is kept while the task runs\\. Wait for "
                            "the task to end, or stop the task, then unlock it if the lock is "
                            "left\\.$"));
  // The shell's own backup is the only request recorded, which shows that the console sent no
  // unlock. The log below holds no trace of the backup, as the console did not start it.
  EXPECT_THAT(requests(run), ElementsAre(backup));
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// Nothing to unlock: the console says so instead of sending a request whose
// only answer would be the platform's warning.
TEST_F(guestMenuTest, AGuestThatIsNotLockedGetsAMessageAndNoRequest) {
  // 101 has no lock in the demo and the set-up adds none. The picker still offers it, so the lack
  // of a lock is found after the pick and not by leaving the guest out.
  const consoleRun run = guestFlow
                             .answers(concat({{expectTitle(mainMenuTitle, "ok containers")},
                                              pick(ctMenuTitle, "unlock", "101"),
                                              {expectTitle("Not locked", "ok")},
                                              leave(ctMenuTitle)}))
                             .run();
  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, menuOf(ctMenuTitle), picker, "msgbox \"Not locked\"",
                          menuOf(ctMenuTitle), mainMenu))
      << run.report();
  EXPECT_EQ(run.Dialogs[4].Text,
            "101 db01 [CT] on pve1 is not locked; there is nothing to unlock.");
  // Empty although the picker has read the cluster's resources: requests() leaves such reads out.
  EXPECT_THAT(requests(run), IsEmpty());
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// --- hand-offs -------------------------------------------------------------------

// Migration and snapshots are flows of their own; here only that the picked
// guest reaches them and that leaving them returns to the guest menu.
TEST_F(guestMenuTest, MigrateAndSnapshotsReceiveThePickedGuest) {
  // Each row leaves the flow at its first dialog: the migration by declining its confirmation, the
  // snapshots by closing their menu. The answers carry no title check, so it is the summary that
  // shows which dialog they met.
  struct {
    std::string Action;
    std::string Summary;  // the first dialog of the flow
    std::string Answer;   // that leaves it
    std::string Text;     // its prompt or question, as far as it identifies the guest
  } cases[] = {
      {"migrate", confirm, "no", "Migrate 100 web01 [VM] on pve1 to node pve2?"},
      {"snapshots", menuOf("100 web01 [VM] on pve1 snapshots"), "esc", "Choose an action:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Action);
    const consoleRun run = guestFlow
                               .answers(concat({{expectTitle(mainMenuTitle, "ok vms")},
                                                pick(vmMenuTitle, c.Action, "100"),
                                                {c.Answer},
                                                leave(vmMenuTitle)}))
                               .run();
    ASSERT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu, menuOf(vmMenuTitle), picker,
                                                   c.Summary, menuOf(vmMenuTitle), mainMenu))
        << run.report();
    // Compares just as much of the text as the row gives, so the migration's question may go on
    // after naming the guest and the target. A text shorter than the row's would differ and fail.
    EXPECT_EQ(run.Dialogs[4].Text.substr(0, c.Text.size()), c.Text);
    EXPECT_THAT(requests(run), IsEmpty());
    EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
  }
}

// --- power actions ---------------------------------------------------------------

struct powerCase {
  const char* Name;
  std::string MainTag;
  std::string Action;
  std::string ID;
  std::string Prompt;  // the guest picker's
  std::string Question;
  // False for start, shutdown and resume, true for reboot, stop and suspend. A new action needs a
  // deliberate choice here, as there is no default.
  bool DefaultNo;
  std::string Title;
  argv Request;
  // This and the two members after it have defaults, which suit an instant task that ends well;
  // most rows stop at Request. A row that sets Ended has to write out Sim and View as well.
  std::vector<simCommand> Sim = {};  // a real node's foreground mode for the rows that say so
  std::string View = "TASK OK\n\nResult: OK\n";
  // Empty means that any task ending in OK will do. When it is set, the log line must also name
  // this type, the node and the guest.
  std::string Ended = "";  // the task's type when the row names it
  friend void PrintTo(const powerCase& c, std::ostream* os) { *os << c.Name; }
};

class guestPowerTest : public guestMenuTest, public testing::WithParamInterface<powerCase> {};

// The confirmation, the request sent and the logged line are all derived from c.Request, so they
// cannot drift apart: what the operator agreed to is what was sent and what was recorded.
TEST_P(guestPowerTest, ConfirmsSendsAndShowsTheTasksResult) {
  const powerCase& c = GetParam();
  const std::string& menuTitle = menuTitleOf(c.MainTag);
  const consoleRun run =
      guestFlow.sim(c.Sim)
          .answers(concat({{expectTitle(mainMenuTitle, "ok " + c.MainTag)},
                           pick(menuTitle, c.Action, c.ID),
                           {expectTitle("Confirm", "yes"), expectTitle(c.Title, "ok")},
                           leave(menuTitle)}))
          .run();

  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, menuOf(menuTitle), picker, confirm, textbox(c.Title),
                          menuOf(menuTitle), mainMenu))
      << run.report();
  EXPECT_EQ(run.Dialogs[3].Text, c.Prompt);
  // "{FILES}" stands for the simulator's copy of the cluster file system.
  const auto inCluster = [&run](std::string text) {
    // Same replacement as in the unlock test. A question without the marker passes through
    // unchanged.
    for (size_t at; (at = text.find("{FILES}")) != std::string::npos;)
      text.replace(at, 7, run.SimulatorDirectory + "/pve");
    return text;
  };
  EXPECT_EQ(run.Dialogs[4].Text, inCluster(c.Question + runsLine(c.Request)));
  EXPECT_EQ(run.Dialogs[4].DefaultNo, c.DefaultNo);
  EXPECT_EQ(run.Dialogs[5].Textbox, c.View);
  EXPECT_THAT(requests(run), ElementsAre(c.Request));
  // Word 0 of the request is the program, already part of the prefix, so the loop starts at 1. A
  // start of 103 begins "api: pvesh create /nodes/pve1/qemu/103/status/start".
  std::string logged = "api: pvesh";
  for (size_t i = 1; i < c.Request.size(); ++i) logged += " " + c.Request[i];
  // Word 2 of the request is the path. "/nodes/" is 7 characters long and the demo's node names
  // are 4, so "/nodes/pve2/qemu/..." gives "pve2". A row with a node name of another length would
  // need this line changed.
  const std::string node = c.Request[2].substr(7, 4);  // "/nodes/pve1/..."
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), logged,
                                         c.Ended.empty() ? someTaskEnded("OK")
                                                         : taskEnded(node, c.Ended, c.ID, "OK"),
                                         exitEvent));
}

// The task types of the HA rows, hastart and hastop, differ from the qmstart of a plain start, and
// "Result: OK" there covers only the hand-over to the manager. 1000 is stopped in the demo, so its
// shutdown row first sets it to running.
INSTANTIATE_TEST_SUITE_P(
    guests, guestPowerTest,
    testing::Values(
        powerCase{"StartVM", "vms", "start", "103",
                  "Select a VM:", "Start 103 build-agent [VM] on pve1?", false, "Start VM 103",
                  pvesh("create", "/nodes/pve1/qemu/103/status/start")},
        powerCase{"ShutdownContainer", "containers", "shutdown", "101", "Select a container:",
                  "Shutdown 101 db01 [CT] on pve1?\n\n"
                  "This requests a graceful shutdown and waits up to 60 seconds.",
                  false, "Shutdown container 101",
                  pvesh("create", "/nodes/pve1/lxc/101/status/shutdown", {"--timeout", "60"})},
        powerCase{"RebootVMOnAnotherNode", "vms", "reboot", "202",
                  "Select a VM:", "Reboot 202 gpu-worker [VM] on pve2?", true, "Reboot VM 202",
                  pvesh("create", "/nodes/pve2/qemu/202/status/reboot")},
        powerCase{"StopContainer", "containers", "stop", "105", "Select a container:",
                  "Stop 105 proxy [CT] on pve1?\n\n"
                  "This immediately powers off the guest without shutting down the OS. Unsaved "
                  "data may be lost.",
                  true, "Stop container 105", pvesh("create", "/nodes/pve1/lxc/105/status/stop")},
        powerCase{"SuspendVM", "vms", "suspend", "100", "Select a VM:",
                  "Suspend 100 web01 [VM] on pve1?\n\n"
                  "This pauses the VM; it keeps its memory and runs on when resumed.",
                  true, "Suspend VM 100", pvesh("create", "/nodes/pve1/qemu/100/status/suspend")},
        powerCase{"ResumePausedVMOnAnotherNode", "vms", "resume", "200",
                  "Select a VM:", "Resume 200 win-test [VM] on pve2?", false, "Resume VM 200",
                  pvesh("create", "/nodes/pve2/qemu/200/status/resume")},
        powerCase{"RealNodeStartVM",
                  "vms",
                  "start",
                  "103",
                  "Select a VM:",
                  "Start 103 build-agent [VM] on pve1?",
                  false,
                  "Start VM 103",
                  pvesh("create", "/nodes/pve1/qemu/103/status/start"),
                  {{"set", "foreground", "on"}, {"set", "duration", "qmstart", "2"}},
                  "TASK OK\n\nResult: OK\n",
                  "qmstart"},
        // The HA manager takes the request; the guest starts later. The
        // result says so rather than that the guest runs.
        powerCase{
            "RealNodeStartHAManagedVM",
            "vms",
            "start",
            "1000",
            "Select a VM:",
            "Start 1000 scratch [VM] on pve2?",
            false,
            "Start VM 1000",
            pvesh("create", "/nodes/pve2/qemu/1000/status/start"),
            {{"set", "foreground", "on"}},
            "Requesting HA start for VM 1000\nTASK OK\n\nResult: OK\nThe request was handed to the "
            "HA manager; the guest changes state when the manager acts on it.\n",
            "hastart"},
        // The HA manager stops the guest with the shutdown's time-out and
        // powers it off when that passes: the confirmation says so.
        powerCase{
            "RealNodeShutdownHAManagedVM",
            "vms",
            "shutdown",
            "1000",
            "Select a VM:",
            "Shutdown 1000 scratch [VM] on pve2?\n\n"
            "This requests a graceful shutdown and waits up to 60 seconds.\n\n"
            "The guest is managed by HA: the HA manager powers it off if it has not shut "
            "down when the 60 seconds pass. Unsaved data may be lost.",
            false,
            "Shutdown VM 1000",
            pvesh("create", "/nodes/pve2/qemu/1000/status/shutdown", {"--timeout", "60"}),
            {{"set", "foreground", "on"}, {"set", "status", "1000", "running"}},
            "Requesting HA stop for VM 1000\nTASK OK\n\nResult: OK\nThe request was handed to "
            "the HA manager; the guest changes state when the manager acts on it.\n",
            "hastop"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A shutdown that fails while the guest runs on (it ignored the request
// until the time-out) offers the forced stop, opening on No; Yes sends it.
TEST_F(guestMenuTest, AShutdownThatTimesOutOffersAForcedStop) {
  // Serves both as the reason the simulator gives for the failed task and as the text the console
  // must quote in its offer, so the two cannot differ.
  const std::string timeout = "VM quit/powerdown failed - got timeout";
  const argv shutdown =
      pvesh("create", "/nodes/pve1/qemu/100/status/shutdown", {"--timeout", "60"});
  const argv stop = pvesh("create", "/nodes/pve1/qemu/100/status/stop");
  struct {
    const char* Name;
    std::vector<simCommand> Sim;
    // Decides how long the run is: empty adds no dialog, "no" adds the offer, and "yes" adds the
    // offer and the viewer of the stop. The answers and the expected summaries below both branch
    // on it in the same way.
    std::string Answer;  // to "Force stop now?"; empty: not asked
    std::vector<argv> Requests;
    // Looked up in the simulator after the run. "Declined" expects "running": the failed shutdown
    // left the guest up and no stop followed.
    std::string Status;  // of 100 afterwards
  } cases[] = {
      {"Declined", {{"set", "fail", "qmshutdown", timeout}}, "no", {shutdown}, "running"},
      {"Confirmed", {{"set", "fail", "qmshutdown", timeout}}, "yes", {shutdown, stop}, "stopped"},
      {"RealNodeConfirmed",
       {realNode, {"set", "fail", "qmshutdown", timeout}},
       "yes",
       {shutdown, stop},
       "stopped"},
      // A shutdown that worked leaves nothing to force.
      {"ShutDown", {}, "", {shutdown}, "stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> answers = {expectTitle(mainMenuTitle, "ok vms")};
    for (const std::string& a : pick(vmMenuTitle, "shutdown", "100")) answers.push_back(a);
    answers.push_back(expectTitle("Confirm", "yes"));
    answers.push_back(expectTitle("Shutdown VM 100", "ok"));
    // A second dialog titled "Confirm", told apart from the first only by its place after the
    // shutdown's viewer. If a row without an offer got one, this answer would be missing and the
    // summaries would not match.
    if (!c.Answer.empty()) answers.push_back(expectTitle("Confirm", c.Answer));
    if (c.Answer == "yes") answers.push_back(expectTitle("Stop VM 100", "ok"));
    for (const std::string& a : leave(vmMenuTitle)) answers.push_back(a);
    const consoleRun run = guestFlow.sim(c.Sim).answers(answers).run();
    // The six dialogs every row shares take the places 0 to 5. The optional ones follow, then the
    // two menus on the way out, which makes 8 summaries for "ShutDown", 9 for "Declined" and 10
    // for the confirmed rows.
    std::vector<std::string> dialogs = {warning, mainMenu, menuOf(vmMenuTitle),
                                        picker,  confirm,  textbox("Shutdown VM 100")};
    if (!c.Answer.empty()) dialogs.push_back(confirm);
    if (c.Answer == "yes") dialogs.push_back(textbox("Stop VM 100"));
    dialogs.insert(dialogs.end(), {menuOf(vmMenuTitle), mainMenu});
    ASSERT_EQ(run.dialogSummaries(), dialogs) << run.report();
    if (!c.Answer.empty()) {
      // Place 6 is the offer only in rows that have an answer for it; without one the guest menu
      // stands there, hence the condition.
      const dialogCall& offer = run.Dialogs[6];
      EXPECT_EQ(offer.Text,
                "The shutdown of 100 web01 [VM] on pve1 did not finish:\n" + timeout +
                    "\n\nForce stop now?\n\nThis immediately powers off the guest without "
                    "shutting down the OS. Unsaved data may be lost.");
      EXPECT_TRUE(offer.DefaultNo);
    }
    // The order counts: the stop may come only after the shutdown it replaces, and a declined
    // offer leaves the shutdown alone in the list.
    EXPECT_EQ(requests(run), c.Requests) << run.report();
    consoleOptions show;
    show.Program = SIM_EXE;
    show.Args = {"show", run.SimulatorDirectory};
    const std::string cluster = runConsole(show).Stdout;
    const size_t line = cluster.find("\n  100 ");
    ASSERT_NE(line, std::string::npos) << cluster;
    // The text taken starts with the line break itself and ends before the next one, so it holds
    // guest 100's line and no other. Without that limit "running" would be found in another
    // guest's line.
    EXPECT_NE(cluster.substr(line, cluster.find('\n', line + 1) - line).find(c.Status),
              std::string::npos)
        << cluster;
  }
}

// Declining any state-changing confirmation, or closing it, sends and logs
// nothing and goes straight back to the guest menu.
TEST_F(guestMenuTest, DecliningAConfirmationSendsAndLogsNothing) {
  // 104 suits all of the actions here because it carries a lock: without one, "unlock" would end
  // in the "Not locked" box and not reach a confirmation. The answers mix "no" and "esc", since
  // closing the dialog must count as declining.
  struct {
    std::string Action, Answer;
  } cases[] = {{"start", "no"}, {"shutdown", "esc"}, {"reboot", "no"},
               {"stop", "esc"}, {"unlock", "no"},    {"unlock", "esc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Action + " " + c.Answer);
    const consoleRun run = guestFlow
                               .answers(concat({{expectTitle(mainMenuTitle, "ok vms")},
                                                pick(vmMenuTitle, c.Action, "104"),
                                                {expectTitle("Confirm", c.Answer)},
                                                leave(vmMenuTitle)}))
                               .run();
    ASSERT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu, menuOf(vmMenuTitle), picker,
                                                   confirm, menuOf(vmMenuTitle), mainMenu))
        << run.report();
    // Unlock reads the configuration first, to tell whether there is a lock,
    // and then the guest's running tasks, one of which may hold it.
    if (c.Action == "unlock")
      EXPECT_THAT(
          run.SimCalls,
          ElementsAre(quorumRead, resourcesRead, pvesh("get", "/nodes/pve1/qemu/104/config"),
                      pvesh("get", "/nodes/pve1/tasks", {"--source", "active", "--vmid", "104"})));
    else
      EXPECT_THAT(run.SimCalls, ElementsAre(quorumRead, resourcesRead));
    // The log records what was sent, so a declined action leaves nothing between the start and
    // exit events.
    EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
  }
}

// A confirmation wider than the terminal would be drawn off its left edge,
// cutting the verb: on a narrow terminal it is as wide as the terminal and as
// high as its text then needs; where 70 columns fit it keeps its size.
TEST_F(guestMenuTest, StopConfirmationFitsTheTerminal) {
  // 80 columns keep the usual 70 by 12. At 60 the dialog takes the full width and the text still
  // fits 12 rows; at 40 it wraps into more lines and the height grows to 14, within the 16 rows of
  // that terminal.
  struct {
    std::string Terminal;
    int Height, Width;
  } cases[] = {{"24 80", 12, 70}, {"20 60", 12, 60}, {"16 40", 14, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Terminal);
    demoRun s = guestFlow;
    s = s.terminal(c.Terminal);
    const consoleRun run = s.answers(concat({{expectTitle(mainMenuTitle, "ok vms")},
                                             pick(vmMenuTitle, "stop", "100"),
                                             {expectTitle("Confirm", "no")},
                                             leave(vmMenuTitle)}))
                               .run();
    ASSERT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu, menuOf(vmMenuTitle), picker,
                                                   confirm, menuOf(vmMenuTitle), mainMenu))
        << run.report();
    const dialogCall& question = run.Dialogs[4];
    // The command at the end is part of the text that has to fit, so the height is computed for
    // the question with it. Its "Runs:" line leaves out the output format argument that the log
    // records for the same kind of request.
    EXPECT_EQ(question.Text,
              "Stop 100 web01 [VM] on pve1?\n\nThis immediately powers off the guest without "
              "shutting down the OS. Unsaved data may be lost.\n\nRuns: pvesh create "
              "/nodes/pve1/qemu/100/status/stop");
    EXPECT_EQ(question.Height, c.Height);
    EXPECT_EQ(question.Width, c.Width);
    // Checks all dialogs of the run, the menus and the picker included, and not just the
    // confirmation. The terminal is given as rows, a blank and columns; with two-digit rows the
    // columns start at position 3, so "16 40" gives 40.
    for (const dialogCall& d : run.Dialogs) EXPECT_LE(d.Width, std::stoi(c.Terminal.substr(3)));
  }
}

// The guest's listed status is not consulted: the request is sent and the
// platform's refusal is what the operator sees.
TEST_F(guestMenuTest, PowerActionTheGuestCannotTakeIsSentAndTheRefusalShown) {
  struct {
    // Path is the request's path and also the end of the confirmation and of the log line. Refusal
    // is the simulator's own answer: no fault is set up here, as 100 already runs and 9000 is a
    // template.
    std::string Id, Question, Title, Path, Refusal;
  } cases[] = {
      {"100", "Start 100 web01 [VM] on pve1?", "Start VM 100", "/nodes/pve1/qemu/100/status/start",
       "VM 100 already running"},
      {"9000", "Start 9000 debian12-template [VM] on pve1?", "Start VM 9000",
       "/nodes/pve1/qemu/9000/status/start", "you can't start a vm if it's a template"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Id);
    const consoleRun run =
        guestFlow
            .answers(concat({{expectTitle(mainMenuTitle, "ok vms")},
                             pick(vmMenuTitle, "start", c.Id),
                             {expectTitle("Confirm", "yes"), expectTitle(c.Title, "ok")},
                             leave(vmMenuTitle)}))
            .run();
    // Counts the usual round: warning, main menu, guest menu, picker, confirmation, viewer, guest
    // menu, main menu. It has to hold before dialogs 4 and 5 are read.
    ASSERT_EQ(run.Dialogs.size(), 8u) << run.report();
    EXPECT_EQ(run.Dialogs[4].Text, c.Question + "\n\nRuns: pvesh create " + c.Path);
    // The refusal comes back in the viewer a successful task would have used, under the same
    // title, with "Request failed:" in front and without a "Result:" line.
    EXPECT_EQ(run.Dialogs[5].Textbox, "Request failed:\n" + c.Refusal + "\n");
    EXPECT_THAT(requests(run), ElementsAre(pvesh("create", c.Path)));
    // A refused request starts no task, so the failure line takes the place of the task's end. The
    // request is logged all the same, with its full arguments.
    EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"),
                                           "api: pvesh create " + c.Path + " --output-format json",
                                           "api failed: " + c.Refusal, exitEvent));
  }
}

}  // namespace
}  // namespace tarnfold::flowkit

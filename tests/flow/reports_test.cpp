// The four report menus reached from the main menu: their entries, the
// command line and view title of every report, missing commands, the node
// status picker, the action log view and the cluster overview, run through
// the real console against the simulated cluster.
//
// The demo cluster has pve1 and pve2 online and pve3 offline; the simulator
// reorders its lists from call to call, so no test relies on the order of a
// list it reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"
#include "text/jsonindent.h"

namespace tarnfold::flowkit {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

// Each of these three helpers builds one entry in the form that dialogSummaries() reports: the
// dialog kind, a space and the title in double quotes. menuShown("Select node") gives menu "Select
// node". An exact comparison with such an entry therefore checks both the kind and the title, so a
// message box in place of a view fails even when the titles agree.
std::string menuShown(const std::string& title) { return "menu \"" + title + "\""; }
std::string viewShown(const std::string& title) { return "textbox \"" + title + "\""; }
std::string boxShown(const std::string& title) { return "msgbox \"" + title + "\""; }

// A stand-in host tool that prints each argument in brackets, one a line, so
// the view shows the exact argument vector it was given.
const std::string printsArguments = "for a; do printf '[%s]\\n' \"$a\"; done";

// Splits at line feeds. A line feed at the very end adds no element, but an empty line in the
// middle is kept: "a\n\nb\n" gives "a", "" and "b". An empty text gives an empty vector. The
// section counts of the overview tests depend on the kept empty lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// --- the menus ------------------------------------------------------------------

struct reportMenuText {
  // The tag chosen in the main menu to reach this one. It also becomes the last part of the test's
  // name, so it has to be unique among the menus and consist of letters, digits or underscores.
  std::string MainTag;
  std::string Title;
  std::string Prompt;
  // Flat list in which tag and label alternate, so an entry takes two strings and the number of
  // strings is even.
  std::vector<std::string> Items;
  friend void PrintTo(const reportMenuText& m, std::ostream* os) { *os << m.MainTag; }
};

// The case tables further down hold pointers to these four menu objects instead of copies, so a
// changed title or entry here reaches the tests that go through that menu.
const reportMenuText clusterMenu{
    "cluster",
    "Cluster and Node",
    "Choose a report:",
    {"overview", "Cluster overview: nodes, storage, all guests", "status",
     "Cluster status (pvecm status)", "nodes", "List nodes", "nodestatus",
     "Node status: load, memory, uptime", "tasks", "Recent cluster tasks", "back", "Back"}};
// Tag and tool differ for some entries: "status" runs pvesm and "zfs" runs zpool. The case tables
// therefore name the tool separately from the tag.
const reportMenuText storageMenu{
    "storage",
    "Storage (this node)",
    "Choose a report:",
    {"status", "Proxmox storage status (pvesm status)", "pvs", "Physical volumes (pvs)", "vgs",
     "Volume groups (vgs)", "lvs", "Logical volumes (lvs)", "zfs", "ZFS pool status (zpool status)",
     "df", "Filesystem usage (df -h)", "back", "Back"}};
// The entries differ in how an absent tool is reported. "updates" is among the cases that expect a
// message box, while "services", "network" and "log" are among those that expect the failure
// inside the view.
const reportMenuText systemMenu{
    "system",
    "System (this node)",
    "Choose a report:",
    {"services", "Proxmox service status", "updates", "Upgradable packages (as of last apt update)",
     "network", "Network addresses (ip -br address)", "log", "Toolkit action log", "back", "Back"}};
// A tag here does double duty: it selects the entry and is put into the view's title, so "vm"
// leads to "Cluster vm resources".
const reportMenuText resourcesMenu{
    "resources",
    "Cluster Resources",
    "Choose a resource type to display as formatted JSON:",
    {"vm", "Virtual machines and containers", "storage", "Storage", "node", "Nodes", "sdn", "SDN",
     "pool", "Pools", "back", "Back"}};

class reportMenuTest : public consoleTest, public testing::WithParamInterface<reportMenuText> {};

TEST_P(reportMenuTest, ShowsItsEntriesAndLeavesToTheMainMenu) {
  const reportMenuText& m = GetParam();
  // Each way out needs a console run of its own, because the script goes on from the menu to the
  // main menu and quits there. Four menus with three ways out make twelve runs.
  for (const std::string leave : {"ok back", "cancel", "esc"}) {
    const consoleRun run =
        demoRun()
            .fromMainMenu(m.MainTag)
            .answers({expectTitle(m.Title, leave), expectTitle(mainMenuTitle, "ok quit")})
            .run();

    EXPECT_EQ(run.Exit, 0) << leave;
    // Fatal, because Dialogs[2] is read next and exists only if the sequence is as expected. A
    // failure also ends the loop, so the remaining ways out are not tried for that menu.
    ASSERT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu, menuShown(m.Title), mainMenu))
        << leave << "\n"
        << run.report();
    const dialogCall& shown = run.Dialogs[2];
    EXPECT_EQ(shown.Text, m.Prompt);
    EXPECT_EQ(shown.Items, m.Items);
    // Two strings make one entry, so half the size is the number of rows: the cluster menu has 12
    // strings and a list height of 6, the storage menu 14 and 7. The cast turns the unsigned size
    // into the int that the height is compared with.
    EXPECT_EQ(shown.ListHeight, static_cast<int>(m.Items.size() / 2));
    // The main menu is shown twice in this run, yet one quorum read is expected. A second read on
    // the way back would fail here as well as a read made by the report menu.
    EXPECT_THAT(run.SimCalls, ElementsAre(quorumRead))
        << "a menu reads nothing until an entry is chosen";
    EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent)) << "reports log nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(reports, reportMenuTest,
                         testing::Values(clusterMenu, storageMenu, systemMenu, resourcesMenu),
                         [](const auto& info) { return info.param.MainTag; });

// --- reports that run one command ---------------------------------------------------

// The answers that run the report `tag` from the menu, close its view
// titled `title` and go back and out.
std::vector<std::string> reportAnswers(const reportMenuText& m, const std::string& tag,
                                       const std::string& title) {
  // Together with the warning and the main menu that come first, these four answers give six
  // dialogs: warning, main menu, report menu, view, report menu, main menu. That is why the
  // callers find the view at Dialogs[3].
  return {expectTitle(m.Title, "ok " + tag), expectTitle(title, "ok"),
          expectTitle(m.Title, "ok back"), expectTitle(mainMenuTitle, "ok quit")};
}

// The console showed the menu again after the view.
void expectReportShown(const consoleRun& run, const reportMenuText& m, const std::string& title) {
  // Both checks are non-fatal, and a fatal one would leave only this helper, not the test that
  // called it. Callers therefore have to assert the number of dialogs themselves before they index
  // into them.
  EXPECT_EQ(run.Exit, 0);
  EXPECT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu, menuShown(m.Title),
                                                 viewShown(title), menuShown(m.Title), mainMenu))
      << run.report();
}

// Reports of the platform tools, which the simulator provides and records.
struct simulatedCase {
  // Ends the test's name. The tag could not serve for that, since "status" occurs in both the
  // cluster and the storage menu and test names must be unique.
  const char* Name;
  // Not owned; points at one of the menu constants above, which live as long as the program.
  const reportMenuText* Menu;
  std::string Tag;
  std::string Title;
  std::vector<std::string> Argv;  // tool name first
  // Turns on the checks of the re-indented form. It is set for the report read through pvesh and
  // clear for the tools whose plain text is shown.
  bool Json;
  friend void PrintTo(const simulatedCase& c, std::ostream* os) { *os << c.Name; }
};

class reportSimulatedCommandTest : public consoleTest,
                                   public testing::WithParamInterface<simulatedCase> {};

TEST_P(reportSimulatedCommandTest, RunsItsCommandAndShowsTheView) {
  const simulatedCase& c = GetParam();
  const consoleRun run =
      demoRun().fromMainMenu(c.Menu->MainTag).answers(reportAnswers(*c.Menu, c.Tag, c.Title)).run();
  expectReportShown(run, *c.Menu, c.Title);
  // expectReportShown records a wrong sequence but lets the test go on, so this fatal check is
  // what keeps Dialogs[3] within range.
  ASSERT_EQ(run.Dialogs.size(), 6u);
  // The exact list proves two things: the report's command ran once with these arguments and
  // nothing more, and coming back to the main menu did not read the quorum state again.
  EXPECT_THAT(run.SimCalls, ElementsAre(quorumRead, c.Argv));
  const std::string& view = run.Dialogs[3].Textbox;
  // A non-zero exit status would leave "Command exited with status N." under the output, as the
  // UpdatesFailing case further down shows. A report that ran well must show the tool's output
  // without such a line.
  EXPECT_THAT(view, Not(HasSubstr("Command exited"))) << view;
  EXPECT_THAT(view, Not(StartsWith("Command completed successfully"))) << view;
  EXPECT_THAT(view, EndsWith("\n"));
  if (c.Json) {
    // The answer is a list of objects, indented by two spaces a level: the bracket stands at
    // column 0, the brace at 2 and the first key at 4.
    EXPECT_THAT(view, StartsWith("[\n  {\n    \"")) << "re-indented JSON:\n" << view;
    // Re-indenting the view again changes nothing: it is valid JSON, whole,
    // and already in the view's form.
    const result<std::string> again = reindentJSON(view);
    // Has to hold before the next line dereferences the result; a view cut off in the middle would
    // not parse and would stop here.
    ASSERT_TRUE(again) << view;
    EXPECT_EQ(*again, view);
  }
}

// A large answer is written to the view file in pieces as it is re-indented;
// the file must hold all of it, exactly as a view made in one piece would.
TEST_F(consoleTest, LargeJSONViewHoldsTheWholeAnswer) {
  const consoleRun run = demoRun()
                             .preset("large")  // 1,000 guests
                             .fromMainMenu("resources")
                             .answers(reportAnswers(resourcesMenu, "vm", "Cluster vm resources"))
                             .run();
  expectReportShown(run, resourcesMenu, "Cluster vm resources");
  ASSERT_EQ(run.Dialogs.size(), 6u);
  const std::string& view = run.Dialogs[3].Textbox;
  // 300 KiB is 307,200 bytes and one piece is 262,144, so a view above this size takes at least
  // two pieces. With a smaller answer the test would pass without ever crossing a boundary between
  // pieces.
  EXPECT_GT(view.size(), 300u * 1024);  // the view is written in pieces of 256 KiB
  const result<std::string> again = reindentJSON(view);
  ASSERT_TRUE(again) << again.error().Text;
  EXPECT_EQ(*again, view);
  std::size_t guests = 0;
  // The line feed and exactly four spaces restrict the match to keys directly inside the listed
  // objects; a deeper "vmid" would have more spaces in front. Moving one character past each hit
  // keeps find from returning the same one again.
  for (std::size_t at = 0; (at = view.find("\n    \"vmid\": ", at)) != std::string::npos; ++at)
    ++guests;
  // The comparison above shows that the view is well formed, but a view lacking whole guests could
  // be that too. The count closes this gap.
  EXPECT_EQ(guests, 1000u);
}

INSTANTIATE_TEST_SUITE_P(
    reports, reportSimulatedCommandTest,
    testing::Values(
        simulatedCase{
            "ClusterStatus", &clusterMenu, "status", "Cluster status", {"pvecm", "status"}, false},
        simulatedCase{"ClusterTasks", &clusterMenu, "tasks", "Recent cluster tasks",
                      pvesh("get", "/cluster/tasks"), true},
        simulatedCase{"StorageStatus",
                      &storageMenu,
                      "status",
                      "Proxmox storage status",
                      {"pvesm", "status"},
                      false},
        // The volume reports: tag, command and title are one word.
        simulatedCase{"PhysicalVolumes", &storageMenu, "pvs", "pvs", {"pvs"}, false},
        simulatedCase{"VolumeGroups", &storageMenu, "vgs", "vgs", {"vgs"}, false},
        simulatedCase{"LogicalVolumes", &storageMenu, "lvs", "lvs", {"lvs"}, false},
        simulatedCase{
            "ZfsPools", &storageMenu, "zfs", "ZFS pool status", {"zpool", "status"}, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// Reports of host tools, replaced by stand-ins that show their arguments.
struct hostCase {
  // Ends the test's name, so it must be unique in the table and free of spaces and punctuation.
  const char* Name;
  const reportMenuText* Menu;
  std::string Tag;
  std::string Title;
  std::string Tool;
  // Shell text that runs in place of the tool. Its exit status counts as the tool's, which is how
  // "exit 100" produces a failed report.
  std::string StandIn;
  std::string View;
  friend void PrintTo(const hostCase& c, std::ostream* os) { *os << c.Name; }
};

class reportHostCommandTest : public consoleTest, public testing::WithParamInterface<hostCase> {};

TEST_P(reportHostCommandTest, RunsItsCommandAndShowsTheView) {
  const hostCase& c = GetParam();
  const consoleRun run = demoRun()
                             .fromMainMenu(c.Menu->MainTag)
                             .tool(c.Tool, c.StandIn)
                             .answers(reportAnswers(*c.Menu, c.Tag, c.Title))
                             .run();
  expectReportShown(run, *c.Menu, c.Title);
  ASSERT_EQ(run.Dialogs.size(), 6u);
  EXPECT_EQ(run.Dialogs[3].Textbox, c.View);
  // The replaced tools do not belong to the simulator, so their calls are not recorded there. What
  // they were given is proved by the view instead.
  EXPECT_THAT(run.SimCalls, ElementsAre(quorumRead));
}

INSTANTIATE_TEST_SUITE_P(
    reports, reportHostCommandTest,
    testing::Values(hostCase{"FilesystemUsage", &storageMenu, "df", "Filesystem usage", "df",
                             printsArguments, "[-h]\n"},
                    hostCase{"Services", &systemMenu, "services", "Proxmox services", "systemctl",
                             printsArguments,
                             "[status]\n[pve-cluster]\n[pvedaemon]\n[pveproxy]\n[pvestatd]\n[--"
                             "no-pager]\n[--lines=0]\n"},
                    // A report whose command fails still shows all it printed.
                    hostCase{"UpdatesFailing", &systemMenu, "updates", "Upgradable packages", "apt",
                             printsArguments + "\nexit 100",
                             "[list]\n[--upgradable]\n\nCommand exited with status 100.\n"},
                    hostCase{"NetworkAddresses", &systemMenu, "network", "Network addresses", "ip",
                             printsArguments, "[-br]\n[address]\n"},
                    hostCase{"ActionLogTail", &systemMenu, "log", "Toolkit log (last 200 lines)",
                             "tail", printsArguments, "[-n]\n[200]\n[/var/log/tarnfold.log]\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- the resources menu ---------------------------------------------------------------

class reportResourcesTest : public consoleTest, public testing::WithParamInterface<std::string> {};

// The type goes to the API exactly as the tag reads, except "pool": the API's
// type filter refuses it, so that entry shows the pool list instead.
TEST_P(reportResourcesTest, ReadsTheResourcesOfItsType) {
  // One word supplies the menu tag, the middle of the view's title and, apart from "pool", the
  // value of the type filter.
  const std::string& type = GetParam();
  const std::string title = "Cluster " + type + " resources";
  // The script stops after closing the view. The run is still expected to show the report menu and
  // the main menu once more and to exit with 0.
  const consoleRun run =
      demoRun()
          .fromMainMenu("resources")
          .answers({expectTitle(resourcesMenu.Title, "ok " + type), expectTitle(title, "ok")})
          .run();

  EXPECT_EQ(run.Exit, 0);
  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, menuShown(resourcesMenu.Title), viewShown(title),
                          menuShown(resourcesMenu.Title), mainMenu))
      << run.report();
  const std::string& view = run.Dialogs[3].Textbox;
  if (type == "pool") {
    // No type filter here: the pool list has a path of its own, and the exact call list would also
    // catch a filtered read tried first.
    EXPECT_THAT(run.SimCalls, ElementsAre(quorumRead, pvesh("get", "/pools")));
    EXPECT_THAT(view, StartsWith("[\n  {\n    \"")) << view;
    // Looks for each ID separately because the simulator may return the pools in any order. The
    // conversion to std::string is needed for the joins, as a literal and a char pointer cannot be
    // added.
    for (const char* id : {"dev", "lab", "prod", "staging"})
      EXPECT_THAT(view, HasSubstr("\"poolid\": \"" + std::string(id) + "\"")) << view;
  } else {
    EXPECT_THAT(run.SimCalls,
                ElementsAre(quorumRead, pvesh("get", "/cluster/resources", {"--type", type})));
    EXPECT_THAT(view, StartsWith("[\n  {\n    \"")) << view;
    // The value is left open, as the filter word need not be what the rows say: rows read with the
    // filter "vm" carry the type qemu or lxc.
    EXPECT_THAT(view, HasSubstr("\"type\": \"")) << view;
  }
}

// The parameter itself serves as the test's name, so a type with a hyphen or another special
// character would need a different name function.
INSTANTIATE_TEST_SUITE_P(reports, reportResourcesTest,
                         testing::Values("vm", "storage", "node", "sdn", "pool"),
                         [](const auto& info) { return info.param; });

// --- missing commands -------------------------------------------------------------------

struct missingCase {
  const char* Name;
  const reportMenuText* Menu;
  std::string Tag;
  // Both hidden from the console and expected in the message. For the tag "pool" that is pvesh,
  // and for "zfs" it is zpool.
  std::string Tool;
  friend void PrintTo(const missingCase& c, std::ostream* os) { *os << c.Name; }
};

class reportMissingCommandTest : public consoleTest,
                                 public testing::WithParamInterface<missingCase> {};

// A host without the platform tools: the simulator is left out altogether.
TEST_P(reportMissingCommandTest, ShowsOnlyTheUnavailableMessage) {
  const missingCase& c = GetParam();
  const consoleRun run = demoRun()
                             .fromMainMenu(c.Menu->MainTag)
                             .answers({expectTitle(c.Menu->Title, "ok " + c.Tag),
                                       expectTitle("Command unavailable", "ok")})
                             .withoutSim()
                             .set(&consoleOptions::HiddenTools, {c.Tool})
                             .run();

  EXPECT_EQ(run.Exit, 0);
  // The box stands where the view would have been, so no empty view may open before or after it.
  // The simulator that answers the quorum read is absent as well, and the console must still reach
  // its menus.
  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, menuShown(c.Menu->Title),
                          boxShown("Command unavailable"), menuShown(c.Menu->Title), mainMenu))
      << run.report();
  EXPECT_EQ(run.Dialogs[3].Text,
            "The command '" + c.Tool + "' is not installed or not available on this node.");
}

INSTANTIATE_TEST_SUITE_P(
    reports, reportMissingCommandTest,
    testing::Values(missingCase{"Overview", &clusterMenu, "overview", "pvesh"},
                    missingCase{"NodeStatus", &clusterMenu, "nodestatus", "pvesh"},
                    missingCase{"ClusterStatus", &clusterMenu, "status", "pvecm"},
                    missingCase{"StorageStatus", &storageMenu, "status", "pvesm"},
                    missingCase{"PhysicalVolumes", &storageMenu, "pvs", "pvs"},
                    missingCase{"Zfs", &storageMenu, "zfs", "zpool"},
                    missingCase{"Updates", &systemMenu, "updates", "apt"},
                    missingCase{"Resources", &resourcesMenu, "pool", "pvesh"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct uncheckedCase {
  const reportMenuText* Menu;
  std::string Tag;
  // Also the test's name, as this struct has no separate name field. A tool can therefore appear
  // in the table only once.
  std::string Tool;
  std::string Title;
  friend void PrintTo(const uncheckedCase& c, std::ostream* os) { *os << c.Tool; }
};

class reportUncheckedCommandTest : public consoleTest,
                                   public testing::WithParamInterface<uncheckedCase> {};

// The commands every node has are run without a check; if one is missing
// after all, the view says so instead of a message box.
TEST_P(reportUncheckedCommandTest, MissingCommandShowsInTheView) {
  const uncheckedCase& c = GetParam();
  const consoleRun run =
      demoRun()
          .fromMainMenu(c.Menu->MainTag)
          .answers({expectTitle(c.Menu->Title, "ok " + c.Tag), expectTitle(c.Title, "ok")})
          .set(&consoleOptions::HiddenTools, {c.Tool})
          .run();

  EXPECT_EQ(run.Exit, 0);
  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, menuShown(c.Menu->Title), viewShown(c.Title),
                          menuShown(c.Menu->Title), mainMenu))
      << run.report();
  const std::string& view = run.Dialogs[3].Textbox;
  // A failure line is set off from the output by a line feed, as in "[--upgradable]\n\nCommand
  // exited...". With no output at all, that line feed is the first character of the view.
  EXPECT_THAT(view, StartsWith("\n")) << "no output, then the start failure: " << view;
  // The quotes are part of the match. A short name such as ip could otherwise be found inside some
  // other word of the message.
  EXPECT_THAT(view, HasSubstr("\"" + c.Tool + "\"")) << view;
  EXPECT_THAT(view, EndsWith("\n"));
}

INSTANTIATE_TEST_SUITE_P(
    reports, reportUncheckedCommandTest,
    testing::Values(uncheckedCase{&storageMenu, "df", "df", "Filesystem usage"},
                    uncheckedCase{&systemMenu, "services", "systemctl", "Proxmox services"},
                    uncheckedCase{&systemMenu, "network", "ip", "Network addresses"},
                    uncheckedCase{&systemMenu, "log", "tail", "Toolkit log (last 200 lines)"}),
    [](const auto& info) { return info.param.Tool; });

// --- node status ------------------------------------------------------------------------

struct nodeStatusCase {
  const char* Name;
  // Selects the simulated cluster: "demo" has three nodes and leads to the picker, "empty" has one
  // and skips it.
  std::string Preset;
  std::vector<std::string> Answers;  // after "nodestatus" in the cluster menu
  std::vector<std::string> Dialogs;  // from the cluster menu on
  // The simulator calls in order, without the quorum read that the test puts in front.
  std::vector<std::vector<std::string>> Calls;
  friend void PrintTo(const nodeStatusCase& c, std::ostream* os) { *os << c.Name; }
};

class reportNodeStatusTest : public consoleTest,
                             public testing::WithParamInterface<nodeStatusCase> {};

TEST_P(reportNodeStatusTest, PicksANodeAndShowsItsStatus) {
  const nodeStatusCase& c = GetParam();
  // The cases leave out the step they share, so it is put first here; the expected dialogs and
  // calls below are completed in the same way.
  std::vector<std::string> answers = {expectTitle(clusterMenu.Title, "ok nodestatus")};
  answers.insert(answers.end(), c.Answers.begin(), c.Answers.end());
  const consoleRun run = demoRun().fromMainMenu("cluster").answers(answers).preset(c.Preset).run();

  EXPECT_EQ(run.Exit, 0);
  std::vector<std::string> expected = {warning, mainMenu};
  expected.insert(expected.end(), c.Dialogs.begin(), c.Dialogs.end());
  ASSERT_EQ(run.dialogSummaries(), expected) << run.report();
  std::vector<argv> calls = {quorumRead};  // the main menu's
  calls.insert(calls.end(), c.Calls.begin(), c.Calls.end());
  // Order matters: the node list is read before the picker can be filled, and even a single node
  // is found through that read. In the cancelled case the list ends with /nodes, which shows that
  // no status was fetched.
  EXPECT_EQ(run.SimCalls, calls);
  for (const dialogCall& d : run.Dialogs) {
    // The names are expected in a fixed order although the simulator shuffles the list, so the
    // picker has to sort them. The checks in this loop apply where such a dialog exists; which
    // ones must exist was settled by the comparison of summaries above.
    if (d.Title == "Select node") {
      EXPECT_EQ(d.Text, "Show status for:");
      // Offline nodes are offered too: their status is what one looks for.
      EXPECT_THAT(d.Items, ElementsAre("pve1", "node", "pve2", "node", "pve3", "node"));
    }
    if (d.Kind == "textbox") {
      // The figures in their units; the CLI's constant 0 CPU is not shown.
      EXPECT_THAT(d.Textbox, StartsWith("uptime:     ")) << d.Textbox;
      // The line feed in front ties the label to the start of a line. In the next check the quotes
      // make "cpu" a JSON key, so the word could still appear in plain text.
      EXPECT_THAT(d.Textbox, HasSubstr("\nload:       ")) << d.Textbox;
      EXPECT_THAT(d.Textbox, Not(HasSubstr("\"cpu\""))) << d.Textbox;
    }
  }
}

// Built from clusterMenu when the program starts. Constants of one file are initialised in the
// order they are written, so this has to stay below the menu's definition.
const std::string clusterShown = menuShown(clusterMenu.Title);

INSTANTIATE_TEST_SUITE_P(
    reports, reportNodeStatusTest,
    testing::Values(nodeStatusCase{"ChosenFromTheNodeMenu",
                                   "demo",
                                   {expectTitle("Select node", "ok pve2"),
                                    expectTitle("Node pve2 status", "ok")},
                                   {clusterShown, menuShown("Select node"),
                                    viewShown("Node pve2 status"), clusterShown, mainMenu},
                                   {pvesh("get", "/nodes"), pvesh("get", "/nodes/pve2/status")}},
                    nodeStatusCase{"NodeMenuCancelled",
                                   "demo",
                                   {expectTitle("Select node", "cancel")},
                                   {clusterShown, menuShown("Select node"), clusterShown, mainMenu},
                                   {pvesh("get", "/nodes")}},
                    // One node: no menu, straight to its status.
                    nodeStatusCase{
                        "SingleNodeCluster",
                        "empty",
                        {expectTitle("Node pve1 status", "ok")},
                        {clusterShown, viewShown("Node pve1 status"), clusterShown, mainMenu},
                        {pvesh("get", "/nodes"), pvesh("get", "/nodes/pve1/status")}}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- the action log view ----------------------------------------------------------------------

class reportActionLogTest : public consoleTest {};

const std::string logTitle = "Toolkit log (last 200 lines)";

TEST_F(reportActionLogTest, ShowsTheLastTwoHundredLinesOfTheLog) {
  // Every line ends with a line feed, including the last, so the console's own first entry starts
  // on a line of its own.
  std::string earlier;
  for (int i = 1; i <= 250; ++i)
    earlier += "2024-05-01T10:00:00Z event " + std::to_string(i) + "\n";
  const consoleRun run =
      demoRun()
          .fromMainMenu("system")
          .answers({expectTitle(systemMenu.Title, "ok log"), expectTitle(logTitle, "ok")})
          .set(&consoleOptions::PreexistingLog, earlier)
          .set(&consoleOptions::PreexistingLogMode, 0600)
          .run();

  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, menuShown(systemMenu.Title), viewShown(logTitle),
                          menuShown(systemMenu.Title), mainMenu))
      << run.report();
  // Needed before front() is used below. The entry's time stamp and the process ID are not known
  // in advance, so the expected last line is put together from what the run reports.
  ASSERT_FALSE(run.Log.empty());
  // At the time of the view the log held the 250 earlier lines and this
  // run's start.
  const std::vector<std::string> shown = lines(run.Dialogs[3].Textbox);
  // 250 earlier lines and the start line make 251. The last 200 leave out events 1 to 51, so event
  // 52 is at index 0, event 250 at index 198 and the start line at index 199.
  ASSERT_EQ(shown.size(), 200u) << run.Dialogs[3].Textbox;
  EXPECT_EQ(shown.front(), "2024-05-01T10:00:00Z event 52");
  EXPECT_EQ(shown[198], "2024-05-01T10:00:00Z event 250");
  EXPECT_EQ(shown.back(), run.Log.front().Stamp + " " + startEvent("pve1") + " (pid " +
                              std::to_string(run.Pid) + ")");
}

TEST_F(reportActionLogTest, MissingLogShowsTailsComplaintAndStatus) {
  // A read-only /var/log: the console cannot create its log, so there is none.
  const consoleRun run =
      demoRun()
          .fromMainMenu("system")
          .answers({expectTitle(systemMenu.Title, "ok log"), expectTitle(logTitle, "ok")})
          .set(&consoleOptions::VarLog, logDirectory::readOnly)
          .run();

  EXPECT_EQ(run.Exit, 0);
  // Confirms the condition the test is about: the view fails because no log exists. Together with
  // the exit status it also shows that the console works to the end without one.
  EXPECT_FALSE(run.LogExists);
  ASSERT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, menuShown(systemMenu.Title), viewShown(logTitle),
                          menuShown(systemMenu.Title), mainMenu))
      << run.report();
  const std::string& view = run.Dialogs[3].Textbox;
  // tail writes its complaint to standard error, so this also shows that the view takes in that
  // stream besides standard output. The fixed parts are checked singly, and the text between them
  // is left open.
  EXPECT_THAT(view, StartsWith("tail: cannot open '/var/log/tarnfold.log'")) << view;
  EXPECT_THAT(view, HasSubstr("No such file or directory")) << view;
  EXPECT_THAT(view, EndsWith("\nCommand exited with status 1.\n")) << view;
}

// --- the cluster overview ---------------------------------------------------------------------

class reportOverviewTest : public consoleTest {};

const std::string overviewTitle = "Cluster overview (all nodes)";

// The three sections of the overview's text, each without its heading line.
struct overviewSections {
  // Each holds the column header first and then the rows. Nodes and Storage end with the empty
  // line that separates them from the next heading; Guests comes last and has none.
  std::vector<std::string> Nodes, Storage, Guests;
};

// A heading must be the entire line to switch sections, so a column header such as "STORAGE
// NODE ..." is stored as an ordinary row. A section whose heading does not occur stays empty.
overviewSections sections(const std::string& text) {
  overviewSections out;
  // Null until the first heading, so lines before it are dropped. That is how the note about a
  // left-out column stays out of the sections.
  std::vector<std::string>* current = nullptr;
  for (const std::string& line : lines(text)) {
    if (line == "NODES")
      current = &out.Nodes;
    else if (line == "STORAGE")
      current = &out.Storage;
    else if (line == "GUESTS")
      current = &out.Guests;
    else if (current != nullptr)
      current->push_back(line);
  }
  return out;
}

// Removes the padding on the right of a fixed-width cell: "pve1" followed by twelve spaces becomes
// "pve1". Spaces on the left stay, and a cell of nothing but spaces becomes empty.
std::string trimmed(const std::string& s) {
  const size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? "" : s.substr(0, end + 1);
}

TEST_F(reportOverviewTest, ReportsTheDemoClusterFromOneRead) {
  const consoleRun run = demoRun()
                             .fromMainMenu("cluster")
                             .answers({expectTitle(clusterMenu.Title, "ok overview"),
                                       expectTitle(overviewTitle, "ok")})
                             // From 120 columns on the guest table is the full one.
                             .terminal("40 120")
                             .run();

  EXPECT_EQ(run.Exit, 0);
  ASSERT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu, clusterShown,
                                                 viewShown(overviewTitle), clusterShown, mainMenu))
      << run.report();
  // A single resource read has to supply nodes, storage and guests alike, so the counts compared
  // below come from the same moment and cannot disagree because a guest changed in between.
  EXPECT_THAT(run.SimCalls, ElementsAre(quorumRead, pvesh("get", "/cluster/resources")));

  const std::string& text = run.Dialogs[3].Textbox;
  EXPECT_THAT(text, StartsWith("NODES\n")) << text;
  const overviewSections s = sections(text);

  ASSERT_EQ(s.Nodes.size(), 5u) << text;  // header, three nodes, the empty line
  EXPECT_EQ(s.Nodes[0], "NODE             STATUS    CPU     MEMORY (GiB)         VMs/CTs running");
  EXPECT_EQ(s.Nodes[4], "");
  ASSERT_EQ(s.Storage.size(), 13u) << text;  // header, 11 storages, the empty line
  EXPECT_EQ(s.Storage[0], "STORAGE              NODE             STATUS     USED");
  EXPECT_EQ(s.Storage[12], "");
  ASSERT_EQ(s.Guests.size(), 16u) << text;  // header, 15 guests
  EXPECT_EQ(s.Guests[0],
            "ID       TYPE   NAME                       STATUS     NODE             POOL MARKS");

  // The guest table is ordered by ID, and the node rows count what it lists.
  std::map<std::string, std::pair<int, int>> counted;  // node -> running, total
  // Below any guest ID, so the first row passes the comparison.
  long previous = -1;
  for (size_t i = 1; i < s.Guests.size(); ++i) {
    const std::string& row = s.Guests[i];
    // 71 is where the pool column starts in the header. A row of that length covers the cells cut
    // out below: the ID at 0, the status at 43 and the node at 54. A shorter row could make substr
    // throw.
    ASSERT_GE(row.size(), 71u) << row;
    const long id = std::stol(row.substr(0, 8));
    // Strictly greater, so a guest listed twice fails as well as one out of order.
    EXPECT_GT(id, previous) << row;
    previous = id;
    // The first guest of a node creates its entry with both counts at zero; the reference then
    // lets the next two lines update it in place.
    std::pair<int, int>& c = counted[trimmed(row.substr(54, 16))];
    ++c.second;
    if (trimmed(row.substr(43, 10)) == "running") ++c.first;
  }
  EXPECT_EQ(previous, 9001);
  // The guests of an offline node remain in the table and count towards the total, but an unknown
  // status does not count as running, hence 0 of 2.
  EXPECT_EQ(counted["pve3"], std::make_pair(0, 2)) << "listed with status unknown";

  std::vector<std::string> nodes;
  for (size_t i = 1; i <= 3; ++i) {
    const std::string& row = s.Nodes[i];
    // The name cell is 16 wide with one space after it, 17 in all. The pattern below therefore has
    // 13 spaces after the name, which fits names of four characters such as pve1.
    const std::string name = trimmed(row.substr(0, 16));
    nodes.push_back(name);
    // A node without guests would get a fresh entry of zeros here and be expected to show 0/0.
    const auto [running, total] = counted[name];
    const std::string counts = std::to_string(running) + "/" + std::to_string(total);
    // The offline node can be compared as a whole line because its figures are constant zeros; the
    // online ones need a pattern.
    if (name == "pve3") {
      EXPECT_EQ(row, "pve3             offline     0.0%     0.0 / 0.0        0/2");
    } else {
      // CPU and memory in use vary from read to read; the size does not.
      EXPECT_THAT(
          row,
          MatchesRegex(
              name + " {13}online    [ 0-9]{2}[0-9]\\.[0-9]%  [ 0-9]{3}[0-9]\\.[0-9] / 64\\.0 {7}" +
              counts))
          << row;
    }
  }
  // Sorted before the comparison, so the test asks for each of the three nodes once and leaves the
  // order of their rows open.
  std::sort(nodes.begin(), nodes.end());
  EXPECT_THAT(nodes, ElementsAre("pve1", "pve2", "pve3"));

  // Drops the header and the closing empty line, 13 lines less 2, which leaves the 11 storages.
  // The size asserted earlier keeps both offsets within range.
  const std::vector<std::string> storages(s.Storage.begin() + 1, s.Storage.end() - 1);
  // Whole rows are counted and each must occur exactly once, wherever it stands. local-lvm is
  // listed per node, so it has separate rows for pve1 and pve3, and the latter pins a size of zero
  // to 0.0%.
  for (const char* row : {"local-lvm            pve1             available    0.0% of 820 GiB",
                          "tank                 pve2             available   13.3% of 1800 GiB",
                          "local-lvm            pve3             unknown      0.0% of 0 GiB"})
    EXPECT_EQ(std::count(storages.begin(), storages.end(), row), 1) << row << "\n" << text;
}

// On an 80-column terminal the viewer shows 72 columns of text: the guest
// table gives its name column what the widest pool leaves, or leaves the pool
// column out with a note on the view's first line; no line wraps.
TEST_F(reportOverviewTest, FitsAnEightyColumnTerminal) {
  struct {
    const char* Name;
    // Simulator commands run for the case. LongPool replaces the resource list with one node and
    // one guest whose pool name has 23 characters; Demo changes nothing.
    std::vector<std::vector<std::string>> Sim;
    // In Demo the name column gives up 3 columns, so POOL starts at 68 instead of 71 and its 4
    // columns end at 72. In LongPool the full table needs 71 + 23 = 94 columns of text, and with
    // the 8 that the terminal and the box take, that is the 102 named in the note. Without the
    // pool column the names get their full width back.
    std::string First, GuestHeader;
  } cases[] = {
      // The demo's marks go first, and the note says so.
      {"Demo",
       {},
       "MARKS column left out to fit; 97 columns show it.",
       "ID       TYPE   NAME                    STATUS     NODE             POOL"},
      {"LongPool",
       {{"fault", "add", "reply",
         R"([{"type":"node","node":"pve1","status":"online"},)"
         R"({"type":"qemu","vmid":100,"node":"pve1","name":"web01","status":"running",)"
         R"("pool":"a-pool-of-23-characters"}])",
         "--", "pvesh", "get", "/cluster/resources"}},
       "POOL column left out to fit; 102 columns show it.",
       "ID       TYPE   NAME                       STATUS     NODE"},
  };
  // The cases share one test, so the name goes into every message. A fatal failure in the first
  // case also ends the test before the second runs.
  for (const auto& c : cases) {
    const consoleRun run = demoRun()
                               .fromMainMenu("cluster")
                               .answers({expectTitle(clusterMenu.Title, "ok overview"),
                                         expectTitle(overviewTitle, "ok")})
                               .terminal("24 80")
                               .sim(c.Sim)
                               .run();
    ASSERT_THAT(run.dialogSummaries(),
                ElementsAre(warning, mainMenu, clusterShown, viewShown(overviewTitle), clusterShown,
                            mainMenu))
        << c.Name << "\n"
        << run.report();
    // The box is 4 columns narrower than the terminal of 80, and its text another 4 narrower than
    // the box, which gives the limit of 72 checked below.
    EXPECT_EQ(run.Dialogs[3].Width, 76) << c.Name;
    const std::vector<std::string> shown = lines(run.Dialogs[3].Textbox);
    ASSERT_FALSE(shown.empty()) << c.Name;
    EXPECT_EQ(shown.front(), c.First) << c.Name;
    const overviewSections s = sections(run.Dialogs[3].Textbox);
    ASSERT_FALSE(s.Guests.empty()) << c.Name;
    EXPECT_EQ(s.Guests[0], c.GuestHeader) << c.Name;
    // Goes over the whole text, so the note and the node and storage tables have to fit too. The
    // size counts bytes, which equals columns as long as the text is plain ASCII.
    for (const std::string& line : shown) EXPECT_LE(line.size(), 72u) << c.Name << ": " << line;
  }
}

TEST_F(reportOverviewTest, UnreadableResourceListIsExplainedInABox) {
  struct {
    const char* Name;
    // One simulator command that spoils the resource read: either the call exits with 255 and an
    // error text, or it answers with something that is not JSON.
    std::vector<std::string> Fault;
    std::string Text;  // the box's text, or its beginning when it ends in a line feed
  } cases[] = {
      {"ReadFails",
       {"fault", "add", "fail", "255", "--stderr", "500 Can't connect", "--", "pvesh", "get",
        "/cluster/resources"},
       "Could not read cluster resources:\n500 Can't connect"},
      {"NotJSON",
       {"fault", "add", "nonjson", "--", "pvesh", "get", "/cluster/resources"},
       "Could not read cluster resources:\n"},
  };
  for (const auto& c : cases) {
    const consoleRun run =
        demoRun()
            .fromMainMenu("cluster")
            .answers({expectTitle(clusterMenu.Title, "ok overview"), expectTitle("Error", "ok")})
            .sim({c.Fault})
            .run();

    EXPECT_EQ(run.Exit, 0) << c.Name;
    // The error box takes the place of the view, and closing it leads back to the cluster menu,
    // from where the console can still be left normally.
    ASSERT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu, clusterShown,
                                                   boxShown("Error"), clusterShown, mainMenu))
        << c.Name << "\n"
        << run.report();
    const std::string& box = run.Dialogs[3].Text;
    // A trailing line feed in the expected text marks it as a beginning, since the wording of the
    // decoder's error is not fixed here. The text must not be empty, because back() needs a last
    // character.
    if (c.Text.back() == '\n') {
      EXPECT_THAT(box, StartsWith(c.Text)) << c.Name;
      // The beginning alone would also match a box that gives no reason, so something has to
      // follow it.
      EXPECT_GT(box.size(), c.Text.size()) << c.Name << ": the decoder's words follow";
    } else {
      EXPECT_EQ(box, c.Text) << c.Name;
    }
    // One attempt is expected: neither a failed read nor an unreadable answer is repeated.
    EXPECT_THAT(run.SimCalls, ElementsAre(quorumRead, pvesh("get", "/cluster/resources")))
        << c.Name;
  }
}

}  // namespace
}  // namespace tarnfold::flowkit

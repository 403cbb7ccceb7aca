// The report menus, in-process: each entry runs its one command and shows
// the view, a command that must be installed is checked first, and the menu
// comes back after every view.
#include "reports/reportmenus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testkit::cancel;
using testkit::cannedCommands;
using testkit::choose;
using testkit::consoleSession;
using testkit::onTerminal;
using testkit::scriptedDialogs;
using testkit::yes;

// Title is the text the menu gives its dialog. The tests build the expected menu summary from it,
// so it must match the real title exactly.
struct reportMenu {
  void (*Run)();
  std::string Title;
};

// The cases hold pointers to these four menus, so they live at namespace scope and stay valid for
// the whole run.
const reportMenu cluster{clusterMenu, "Cluster and Node"};
const reportMenu storage{storageMenu, "Storage (this node)"};
const reportMenu systemReports{systemMenu, "System (this node)"};
const reportMenu resources{resourcesMenu, "Cluster Resources"};

// One row per report entry. Command is used twice: as the exact argument list that gets a canned
// answer, and joined with blanks as the call the test expects to see.
struct reportCase {
  const char* Name;
  const reportMenu* Menu;
  std::string Tag;
  std::string Title;                 // the view's
  std::vector<std::string> Command;  // program first
  bool JSON;                         // standard output re-indented
};

// GoogleTest finds this by overload and prints the case's name; without it a failure would show
// the struct's raw bytes.
void PrintTo(const reportCase& c, std::ostream* os) { *os << c.Name; }

// GoogleTest makes a new fixture for each case, so every report starts with an empty action log
// and its own temporary directory.
struct report : testing::TestWithParam<reportCase> {
  consoleSession Session;
};

TEST_P(report, RunsItsCommandAndShowsTheView) {
  const reportCase& c = GetParam();
  cannedCommands commands;
  // The canned answer also makes the program count as installed, since installed() looks for an
  // answer whose first word is that program.
  commands.answer(c.Command, {c.JSON ? R"({"a":[1,"x"]})" : "line 1\nline 2\n", {}, {}});
  // The three answers choose the entry, close the view and leave the menu that comes back.
  scriptedDialogs dialogs({choose(c.Tag), yes(), cancel()});
  onTerminal([&] { c.Menu->Run(); });
  const std::string menu = "menu \"" + c.Menu->Title + "\"";
  // This has to be an ASSERT, because the view is read below by its index 1.
  ASSERT_THAT(dialogs.summaries(), ElementsAre(menu, "textbox \"" + c.Title + "\"", menu));
  std::string run;
  // Calls are recorded as the program and its arguments joined with single blanks, so {"df", "-h"}
  // becomes "df -h".
  for (const std::string& a : c.Command) run += (run.empty() ? "" : " ") + a;
  EXPECT_THAT(commands.calls(), ElementsAre(run));
  // The view's text was copied when the box was shown, so it can be compared after the flow has
  // ended. The one-line JSON must come out as six lines, indented by two blanks a level.
  EXPECT_EQ(dialogs.shown()[1].Textbox,
            c.JSON ? "{\n  \"a\": [\n    1,\n    \"x\"\n  ]\n}\n" : "line 1\nline 2\n");
  EXPECT_THAT(Session.actionLog(), IsEmpty()) << "reports log nothing";
}

// Canned answers match on the whole argument list, so the order matters: params stand between the
// path and the output format. With {"--type", "vm"} the result reads pvesh get /cluster/resources
// --type vm --output-format json.
std::vector<std::string> read(const std::string& path, std::vector<std::string> params = {}) {
  std::vector<std::string> out = {"pvesh", "get", path};
  out.insert(out.end(), params.begin(), params.end());
  out.insert(out.end(), {"--output-format", "json"});
  return out;
}

// The function at the end turns Name into the test's name, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, report,
    testing::Values(
        reportCase{
            "ClusterStatus", &cluster, "status", "Cluster status", {"pvecm", "status"}, false},
        reportCase{"Tasks", &cluster, "tasks", "Recent cluster tasks", read("/cluster/tasks"),
                   true},
        reportCase{"StorageStatus",
                   &storage,
                   "status",
                   "Proxmox storage status",
                   {"pvesm", "status"},
                   false},
        reportCase{"PhysicalVolumes", &storage, "pvs", "pvs", {"pvs"}, false},
        reportCase{"Zfs", &storage, "zfs", "ZFS pool status", {"zpool", "status"}, false},
        reportCase{"Df", &storage, "df", "Filesystem usage", {"df", "-h"}, false},
        reportCase{"Services",
                   &systemReports,
                   "services",
                   "Proxmox services",
                   {"systemctl", "status", "pve-cluster", "pvedaemon", "pveproxy", "pvestatd",
                    "--no-pager", "--lines=0"},
                   false},
        reportCase{"Updates",
                   &systemReports,
                   "updates",
                   "Upgradable packages",
                   {"apt", "list", "--upgradable"},
                   false},
        reportCase{"Network",
                   &systemReports,
                   "network",
                   "Network addresses",
                   {"ip", "-br", "address"},
                   false},
        reportCase{"Log",
                   &systemReports,
                   "log",
                   "Toolkit log (last 200 lines)",
                   {"tail", "-n", "200", "/var/log/tarnfold.log"},
                   false},
        reportCase{"VMResources", &resources, "vm", "Cluster vm resources",
                   read("/cluster/resources", {"--type", "vm"}), true},
        // The type filter refuses "pool": the entry reads the pool list.
        reportCase{"PoolResources", &resources, "pool", "Cluster pool resources", read("/pools"),
                   true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A report whose command is not installed says so in a box and runs nothing.
TEST(reportMissingCommand, ShowsOnlyTheUnavailableMessage) {
  // The tag "status" occurs in both the cluster and the storage menu, so a row needs its menu as
  // well, and the trace below prints the tool too.
  struct {
    const reportMenu* Menu;
    std::string Tag, Tool;
  } cases[] = {{&cluster, "overview", "pvesh"},    {&cluster, "nodestatus", "pvesh"},
               {&cluster, "status", "pvecm"},      {&storage, "status", "pvesm"},
               {&storage, "pvs", "pvs"},           {&storage, "zfs", "zpool"},
               {&systemReports, "updates", "apt"}, {&resources, "pool", "pvesh"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Tag + " " + c.Tool);
    consoleSession session;
    // With nothing canned, installed() answers false for every program, which is what sends the
    // flow to the message box.
    cannedCommands commands;
    scriptedDialogs dialogs({choose(c.Tag), yes(), cancel()});
    c.Menu->Run();
    const std::string menu = "menu \"" + c.Menu->Title + "\"";
    ASSERT_THAT(dialogs.summaries(), ElementsAre(menu, "msgbox \"Command unavailable\"", menu));
    EXPECT_EQ(dialogs.shown()[1].text(),
              "The command '" + c.Tool + "' is not installed or not available on this node.");
    // An empty list shows that the check itself runs no command either.
    EXPECT_THAT(commands.calls(), IsEmpty());
  }
}

}  // namespace
}  // namespace tarnfold

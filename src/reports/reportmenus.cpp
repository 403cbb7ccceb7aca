#include "reports/reportmenus.h"

#include <string>
#include <utility>
#include <vector>

#include "api/pvesh.h"
#include "inventory/pickers.h"
#include "os/actionlog.h"
#include "reports/nodeviews.h"
#include "reports/overview.h"
#include "ui/menutable.h"
#include "ui/require.h"
#include "ui/viewers.h"

namespace tarnfold {

namespace {

enum class viewKind {
  output,      // combined output in the text viewer
  json,        // standard output re-indented as JSON
  overview,    // the cluster overview, which checks its own command
  nodeStatus,  // a node is picked first
  nodeList,    // the node list as a table
};

struct reportEntry {
  std::string Tag;
  std::string Label;
  viewKind Kind = viewKind::output;
  // Looked up before the command runs; empty for the commands that every node
  // has (df, ip, systemctl, tail), whose absence then shows inside the view.
  std::string Required;
  std::string Title;
  std::string Command;
  std::vector<std::string> Args;
};

void showNodeStatus() {
  const std::optional<std::string> node = pickNode("Show status for:", "", false);
  if (!node) return;
  showNodeStatusTable(*node);
}

void runEntry(const reportEntry& e) {
  if (!e.Required.empty() && !requireCommand(e.Required)) return;
  switch (e.Kind) {
    case viewKind::output:
      showOutput(e.Title, e.Command, e.Args);
      break;
    case viewKind::json:
      showJSON(e.Title, e.Command, e.Args);
      break;
    case viewKind::overview:
      clusterOverview();
      break;
    case viewKind::nodeStatus:
      showNodeStatus();
      break;
    case viewKind::nodeList:
      showNodeList();
      break;
  }
}

void reportMenu(const std::string& title, const std::string& prompt,
                const std::vector<reportEntry>& entries) {
  std::vector<menuRow> rows;
  rows.reserve(entries.size());
  for (const reportEntry& e : entries) rows.push_back({e.Tag, e.Label, [&e] { runEntry(e); }});
  runMenu(title, prompt, rows);
}

const std::string chooseReport = "Choose a report:";

}  // namespace

void clusterMenu() {
  static const std::vector<reportEntry> entries = {
      {"overview",
       "Cluster overview: nodes, storage, all guests",
       viewKind::overview,
       "",
       "",
       "",
       {}},
      {"status",
       "Cluster status (pvecm status)",
       viewKind::output,
       "pvecm",
       "Cluster status",
       "pvecm",
       {"status"}},
      {"nodes", "List nodes", viewKind::nodeList, "pvesh", "", "", {}},
      {"nodestatus",
       "Node status: load, memory, uptime",
       viewKind::nodeStatus,
       "pvesh",
       "",
       "",
       {}},
      {"tasks", "Recent cluster tasks", viewKind::json, "pvesh", "Recent cluster tasks", "pvesh",
       readArguments("/cluster/tasks")},
  };
  reportMenu("Cluster and Node", chooseReport, entries);
}

void storageMenu() {
  // For the volume reports the tag is the command and the view's title.
  static const std::vector<reportEntry> entries = {
      {"status",
       "Proxmox storage status (pvesm status)",
       viewKind::output,
       "pvesm",
       "Proxmox storage status",
       "pvesm",
       {"status"}},
      {"pvs", "Physical volumes (pvs)", viewKind::output, "pvs", "pvs", "pvs", {}},
      {"vgs", "Volume groups (vgs)", viewKind::output, "vgs", "vgs", "vgs", {}},
      {"lvs", "Logical volumes (lvs)", viewKind::output, "lvs", "lvs", "lvs", {}},
      {"zfs",
       "ZFS pool status (zpool status)",
       viewKind::output,
       "zpool",
       "ZFS pool status",
       "zpool",
       {"status"}},
      {"df", "Filesystem usage (df -h)", viewKind::output, "", "Filesystem usage", "df", {"-h"}},
  };
  reportMenu("Storage (this node)", chooseReport, entries);
}

void systemMenu() {
  static const std::vector<reportEntry> entries = {
      {"services",
       "Proxmox service status",
       viewKind::output,
       "",
       "Proxmox services",
       "systemctl",
       {"status", "pve-cluster", "pvedaemon", "pveproxy", "pvestatd", "--no-pager", "--lines=0"}},
      // What the package lists already hold: refreshing them is not a report.
      {"updates",
       "Upgradable packages (as of last apt update)",
       viewKind::output,
       "apt",
       "Upgradable packages",
       "apt",
       {"list", "--upgradable"}},
      {"network",
       "Network addresses (ip -br address)",
       viewKind::output,
       "",
       "Network addresses",
       "ip",
       {"-br", "address"}},
      // Where the log could not be created (an unwritable /var/log), tail's
      // own complaint and exit status are the view.
      {"log",
       "Toolkit action log",
       viewKind::output,
       "",
       "Toolkit log (last 200 lines)",
       "tail",
       {"-n", "200", actionLogPath}},
  };
  reportMenu("System (this node)", chooseReport, entries);
}

void resourcesMenu() {
  // The tag is passed to the API as the resource type. The API's type filter
  // knows vm, storage, node and sdn only and refuses "pool" with a parameter
  // error, so that entry, which could never show anything else, shows the
  // pool list (/pools) in the same view instead.
  static const std::vector<reportEntry> entries = [] {
    const std::vector<std::pair<std::string, std::string>> types = {
        {"vm", "Virtual machines and containers"},
        {"storage", "Storage"},
        {"node", "Nodes"},
        {"sdn", "SDN"},
        {"pool", "Pools"},
    };
    std::vector<reportEntry> list;
    for (const auto& [type, label] : types)
      list.push_back({type, label, viewKind::json, "pvesh", "Cluster " + type + " resources",
                      "pvesh",
                      type == "pool" ? readArguments("/pools")
                                     : readArguments("/cluster/resources", {"--type", type})});
    return list;
  }();
  reportMenu("Cluster Resources", "Choose a resource type to display as formatted JSON:", entries);
}

}  // namespace tarnfold

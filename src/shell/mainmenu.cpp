#include "shell/mainmenu.h"

#include <string>
#include <vector>

#include "api/quorum.h"
#include "backup/backup.h"
#include "backup/backupguest.h"
#include "backup/restore.h"
#include "backups/backupsmenu.h"
#include "guests/guestmenu.h"
#include "inventory/guest.h"
#include "os/readonly.h"
#include "os/session.h"
#include "pools/poolsmenu.h"
#include "reports/reportmenus.h"
#include "shell/version.h"
#include "tasks/taskview.h"
#include "ui/dialogs.h"
#include "ui/menutable.h"
#include "ui/require.h"
#include "ui/viewers.h"

namespace tarnfold {

namespace {

void commandReport(const std::string& command, const std::vector<std::string>& args,
                   const std::string& title) {
  if (!requireCommand(command)) return;
  showOutput(title, command, args);
}

// The one report that asks first: pveperf loads the disks while it runs.
void runPerf() {
  // Looked up before the question, so nobody is asked to confirm a command that is not there.
  if (!requireCommand("pveperf")) return;
  if (!confirmAction("Run pveperf?\n\nThis can cause temporary disk activity.", false)) return;
  showOutput("Host performance", "pveperf", {});
}

}  // namespace

void mainMenu() {
  // The guest menu offers a guest's task history, which the task view shows.
  static const std::vector<guestMenuAction> guestExtras = {
      {"history", "Task history", guestTaskHistory}};
  // Built at each call: the mode is set at start-up, before the first.
  const std::vector<menuRow> rows = withoutChanges(
      {
          {"vms", "Virtual machines (QEMU) - whole cluster",
           [] { guestMenu(kindVM, guestExtras); }},
          {"containers", "Containers (LXC) - whole cluster",
           [] { guestMenu(kindCT, guestExtras); }},
          {"pools", "Resource pools - bulk actions", poolsMenu},
          {"backup", "Back up a VM or container (vzdump)", backupMenu},
          {"restore", "Restore a VM or container", restoreMenu},
          {"backups", "Backup jobs, coverage and protected backups",
           [] { backupsMenu(backupGuest); }},
          {"cluster", "Cluster overview and reports", clusterMenu},
          {"storage", "Storage / LVM / ZFS reports (this node)", storageMenu},
          {"tasks", "Tasks - running and recent (whole cluster)", tasksMenu},
          {"system", "System: services, updates, network, log", systemMenu},
          {"resources", "Cluster resources (formatted JSON)", resourcesMenu},
          {"version", "Proxmox version (pveversion -v)",
           [] { commandReport("pveversion", {"-v"}, "Proxmox VE version"); }},
          {"perf", "Host performance test (pveperf)", runPerf},
          {"subscription", "Subscription status",
           [] { commandReport("pvesubscription", {"get"}, "Subscription status"); }},
          {"dab", "Debian Appliance Builder help",
           [] { commandReport("dab", {"help"}, "Debian Appliance Builder help"); }},
      },
      {"backup", "restore"});
  // Quorum is read when the menu is first shown, and again only when the
  // admin comes back after an action was refused for the want of it.
  readQuorum();
  const auto prompt = [] {
    if (quorumRefusalNoted()) readQuorum();
    const std::string select = "Select a task (running on node: " + nodeName + "):";
    if (!quorumLost()) return select;
    return "No quorum: the cluster refuses starts, migrations and changes.\n" + select;
  };
  runMenu(std::string("Tarnfold - DEVELOPMENT ONLY - NOT FOR PRODUCTION ") + versionText +
              (readOnlyMode() ? " - READ-ONLY" : ""),
          prompt, rows, {"quit", "Exit"});
}

}  // namespace tarnfold

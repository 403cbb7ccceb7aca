#include "shell/mainmenu.h"

#include <string>
#include <vector>

#include "backup/backup.h"
#include "backup/restore.h"
#include "guests/guestmenu.h"
#include "host/dialogs.h"
#include "host/require.h"
#include "host/session.h"
#include "host/viewers.h"
#include "inventory/guest.h"
#include "pools/poolsmenu.h"
#include "reports/reportmenus.h"
#include "shell/version.h"

namespace tarnfold {

namespace {

const std::vector<std::string> mainItems = {
    "vms",          "Virtual machines (QEMU) - whole cluster",
    "containers",   "Containers (LXC) - whole cluster",
    "pools",        "Resource pools - bulk actions",
    "backup",       "Back up a VM or container (vzdump)",
    "restore",      "Restore a VM or container",
    "cluster",      "Cluster overview and reports",
    "storage",      "Storage / LVM / ZFS reports (this node)",
    "system",       "System: services, updates, network, log",
    "resources",    "Cluster resources (formatted JSON)",
    "version",      "Proxmox version (pveversion -v)",
    "perf",         "Host performance test (pveperf)",
    "subscription", "Subscription status",
    "dab",          "Debian Appliance Builder help",
    "quit",         "Exit",
};

void commandReport(const std::string& command, const std::vector<std::string>& args,
                   const std::string& title) {
  if (!requireCommand(command)) return;
  showOutput(title, command, args);
}

}  // namespace

void mainMenu() {
  for (;;) {
    std::string choice =
        menu(std::string("Tarnfold - DEVELOPMENT ONLY - NOT FOR PRODUCTION ") + versionText,
             "Select a task (running on node: " + nodeName + "):", mainItems);
    if (choice.empty() || choice == "quit") return;
    if (choice == "vms") {
      guestMenu(kindVM);
    } else if (choice == "containers") {
      guestMenu(kindCT);
    } else if (choice == "pools") {
      poolsMenu();
    } else if (choice == "backup") {
      backupMenu();
    } else if (choice == "restore") {
      restoreMenu();
    } else if (choice == "cluster") {
      clusterMenu();
    } else if (choice == "storage") {
      storageMenu();
    } else if (choice == "system") {
      systemMenu();
    } else if (choice == "resources") {
      resourcesMenu();
    } else if (choice == "version") {
      commandReport("pveversion", {"-v"}, "Proxmox VE version");
    } else if (choice == "perf") {
      if (!requireCommand("pveperf")) continue;
      if (!confirmAction("Run pveperf?\n\nThis can cause temporary disk activity.", false)) {
        continue;
      }
      showOutput("Host performance", "pveperf", {});
    } else if (choice == "subscription") {
      commandReport("pvesubscription", {"get"}, "Subscription status");
    } else if (choice == "dab") {
      commandReport("dab", {"help"}, "Debian Appliance Builder help");
    }
  }
}

}  // namespace tarnfold

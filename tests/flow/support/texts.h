// The fixed texts of the console's start and main menu, written out once so
// that every flow test compares against the same words. These are the
// expected values, deliberately not taken from the console's own sources.
#pragma once

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace tarnfold::flowkit {

inline const std::string warningTitle = "Development software - do not use in production";
inline const std::string warningText =
    "This toolkit is still in development and has not been validated for production use.\n\n"
    "Use only in a test environment. Actions may affect VMs, containers, storage, or cluster "
    "state on ANY node in the cluster.\n\nActions are logged to /var/log/tarnfold.log.";

// TARNFOLD_VERSION is the CMake project version, given by the test build.
inline const std::string mainMenuTitle =
    "Tarnfold - DEVELOPMENT ONLY - NOT FOR PRODUCTION V" TARNFOLD_VERSION;

inline std::string mainMenuPrompt(const std::string& node) {
  return "Select a task (running on node: " + node + "):";
}

inline const std::vector<std::string> mainMenuItems = {
    "vms",          "Virtual machines (QEMU) - whole cluster",
    "containers",   "Containers (LXC) - whole cluster",
    "pools",        "Resource pools - bulk actions",
    "backup",       "Back up a VM or container (vzdump)",
    "restore",      "Restore a VM or container",
    "backups",      "Backup jobs, coverage and protected backups",
    "cluster",      "Cluster overview and reports",
    "storage",      "Storage / LVM / ZFS reports (this node)",
    "tasks",        "Tasks - running and recent (whole cluster)",
    "system",       "System: services, updates, network, log",
    "resources",    "Cluster resources (formatted JSON)",
    "version",      "Proxmox version (pveversion -v)",
    "perf",         "Host performance test (pveperf)",
    "subscription", "Subscription status",
    "dab",          "Debian Appliance Builder help",
    "quit",         "Exit",
};

// The dialogs every flow passes through, as consoleRun::dialogSummaries()
// names them.
inline const std::string warning = "msgbox \"" + warningTitle + "\"";
inline const std::string mainMenu = "menu \"" + mainMenuTitle + "\"";
inline const std::string confirm = "yesno \"Confirm\"";

// The line every confirmation of a change ends with, for the request `call`
// as pvesh(...) writes it (its output option is left out of the line), and
// for a bulk run `more` guests more.
inline std::string runsLine(std::vector<std::string> call, int more = 0) {
  if (call.size() >= 2 && call[call.size() - 2] == "--output-format") call.resize(call.size() - 2);
  std::string line = "\n\nRuns:";
  for (const std::string& word : call) line += " " + word;
  if (more > 0) line += " and " + std::to_string(more) + " more like it";
  return line;
}

// The main menu's one look at quorum when it is first shown.
inline const std::vector<std::string> quorumRead = {"pvesh", "get", "/cluster/status",
                                                    "--output-format", "json"};

inline std::string startEvent(const std::string& node) {
  return "toolkit V" TARNFOLD_VERSION " started on node " + node;
}
inline const std::string exitEvent = "toolkit exited";

// "task: UPID ended: STATUS" for the task of `type` on guest `id` that runs
// on `node`; the UPID's numbers vary from run to run.
inline testing::Matcher<const std::string&> taskEnded(const std::string& node,
                                                      const std::string& type,
                                                      const std::string& id,
                                                      const std::string& status) {
  return testing::AllOf(testing::StartsWith("task: UPID:" + node + ":"),
                        testing::EndsWith(":" + type + ":" + id + ":root@pam: ended: " + status),
                        testing::Not(testing::HasSubstr(" still running")));
}

// "task: UPID ended: STATUS" for whatever task.
inline testing::Matcher<const std::string&> someTaskEnded(const std::string& status) {
  return testing::AllOf(testing::StartsWith("task: UPID:"),
                        testing::EndsWith(":root@pam: ended: " + status));
}

// "task: UPID still running, no longer followed" for such a task.
inline testing::Matcher<const std::string&> taskLeftRunning(const std::string& node,
                                                            const std::string& type,
                                                            const std::string& id) {
  return testing::AllOf(
      testing::StartsWith("task: UPID:" + node + ":"),
      testing::EndsWith(":" + type + ":" + id + ":root@pam: still running, no longer followed"));
}

}  // namespace tarnfold::flowkit

#include "pct.h"

#include <algorithm>

namespace sim {
namespace {

const char* usageText =
    "USAGE: pct <COMMAND> [ARGS] [OPTIONS]\n"
    "       pct config <vmid> [OPTIONS]\n"
    "       pct list\n"
    "       pct start <vmid> [OPTIONS]\n"
    "       pct stop <vmid> [OPTIONS]\n"
    "       pct unlock <vmid>\n"
    "       pct help [<extra-args>] [OPTIONS]\n";

bool isVmid(const std::string& s) {
  // The nine-digit cap is tested before std::stoll runs, so the conversion cannot overflow; 99 is
  // refused, while 0100 passes and later reads as 100.
  return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), ::isdigit) &&
         std::stoll(s) >= 100;
}

}  // namespace

toolOutcome runPct(callContext& ctx, const std::vector<std::string>& args) {
  std::string cmd = args.empty() ? "" : args[0];
  if (cmd != "unlock") {
    return failure(255, (cmd.empty() ? std::string("ERROR: no command specified\n")
                                     : "ERROR: unknown command 'pct " + cmd + "'\n") +
                            usageText);
  }
  if (args.size() < 2) return failure(255, "400 not enough arguments\npct unlock <vmid>");
  if (args.size() > 2) return failure(255, "400 too many arguments\npct unlock <vmid>");
  if (!isVmid(args[1])) {
    return failure(255,
                   "400 Parameter verification failed.\nvmid: type check ('integer') failed "
                   "- got '" +
                       args[1] + "'\n\npct unlock <vmid>");
  }
  int64_t vmid = std::stoll(args[1]);
  guestRecord* g = findGuest(ctx.Cluster, vmid);
  // Only the node that holds the container's configuration can change it:
  // the tool loads the configuration from this node's directory of the
  // cluster file system, where another node's container (or a VM) has none.
  if (!g || g->Type != "lxc" || g->Node != ctx.Here) {
    return failure(255, "Configuration file 'nodes/" + ctx.Here + "/lxc/" + args[1] +
                            ".conf' does not exist");
  }
  if (!g->Lock.empty()) {
    g->Lock.clear();
    ctx.Changed = true;
  }
  return toolOutcome{};
}

}  // namespace sim

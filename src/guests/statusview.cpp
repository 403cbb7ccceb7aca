#include "guests/statusview.h"

#include <optional>
#include <string>
#include <vector>

#include "api/jsonfields.h"
#include "api/pvesh.h"
#include "text/termsafe.h"
#include "text/textfmt.h"
#include "text/units.h"
#include "ui/viewers.h"

namespace tarnfold {

namespace {

std::string line(const std::string& key, const std::string& value) {
  return padRight(key + ":", 10) + " " + value;
}

double figure(const jsonMap& status, std::string_view key) {
  return numberOf(memberOf(status, key)).value_or(0);
}

std::string word(const jsonMap& status, std::string_view key) {
  return terminalSafe(textOf(memberOf(status, key)).value_or(""));
}

// A VM's API status stays "running" while QEMU itself is paused or
// suspended; qmpstatus says which.
std::string statusWord(const jsonMap& status, bool isVM) {
  std::string text = word(status, "status");
  if (text.empty()) text = "unknown";
  const std::string qmp = isVM ? word(status, "qmpstatus") : "";
  if (!qmp.empty() && qmp != text) text += " (" + qmp + ")";
  return text;
}

std::string haText(const jsonMap& status) {
  const jsonValue* ha = memberOf(status, "ha");
  if (!ha || numberOf(memberOf(*ha, "managed")).value_or(0) == 0) return "not managed";
  const std::string state = terminalSafe(textOf(memberOf(*ha, "state")).value_or(""));
  return state.empty() ? "managed" : "managed, " + state;
}

}  // namespace

std::string guestStatusText(const jsonMap& status, const guest& g) {
  const bool isVM = g.Type != "lxc";
  std::vector<std::string> lines;
  lines.push_back(line("status", statusWord(status, isVM)));
  const std::string name = word(status, "name");
  if (!name.empty()) lines.push_back(line("name", name));
  lines.push_back(line("node", terminalSafe(g.Node)));
  // A figure the answer lacks (an older platform, a guest just created)
  // leaves its line out rather than showing a made-up zero.
  const auto has = [&status](std::string_view key) {
    return numberOf(memberOf(status, key)).has_value();
  };
  if (has("uptime")) {
    const double uptime = figure(status, "uptime");
    lines.push_back(line("uptime", uptime > 0 ? durationText(uptime) : "-"));
  }
  if (has("cpu")) {
    std::string cpu = percentText(figure(status, "cpu"));
    if (has("cpus")) {
      const double cpus = figure(status, "cpus");
      cpu += " of " + formatNumber(cpus) + (cpus == 1 ? " CPU" : " CPUs");
    }
    lines.push_back(line("CPU", cpu));
  }
  if (has("maxmem"))
    lines.push_back(line("memory", usedOfText(figure(status, "mem"), figure(status, "maxmem"))));
  if (!isVM && has("maxswap"))
    lines.push_back(line("swap", usedOfText(figure(status, "swap"), figure(status, "maxswap"))));
  // QEMU does not report how much of a VM's disks is used: the API's "disk"
  // is always 0 for a VM, which would read as an empty disk.
  if (has("maxdisk")) {
    if (isVM)
      lines.push_back(line("disk", gibText(figure(status, "maxdisk")) + " GiB (use not reported)"));
    else
      lines.push_back(line("disk", usedOfText(figure(status, "disk"), figure(status, "maxdisk"))));
  }
  lines.push_back(line("HA", haText(status)));
  const std::string lock = word(status, "lock");
  lines.push_back(line("lock", lock.empty() ? "none" : lock));
  if (figure(status, "template") != 0) lines.push_back(line("template", "yes"));
  return joinLines(lines, "\n") + "\n";
}

void showGuestStatus(const guest& g, const std::string& title) {
  jsonMap status;
  if (failure error = pveshGet(status, g.path("/status/current"))) {
    displayText(title, error->Text + "\n");
    return;
  }
  displayText(title, guestStatusText(status, g));
}

}  // namespace tarnfold

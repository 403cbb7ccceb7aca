/*
 * Turns the API's answers about nodes into text for the viewer. Each show function fetches with
 * pveshGet, then passes the parsed answer to a text builder that does no reading of its own; a
 * failed fetch puts the error's text in the same view. The status view works on a loose JSON map,
 * where a figure may be absent and its line is then dropped. The list view works on nodeFigures
 * records and gives each node a row.
 */
#include "reports/nodeviews.h"

#include <algorithm>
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

// The longest key in use, "root disk", takes 10 columns with its colon, so a width of 11 and one
// space line up the values of all keys.
std::string line(const std::string& key, const std::string& value) {
  return padRight(key + ":", 11) + " " + value;
}

// used / total of one of the answer's objects ("memory", "rootfs", "swap").
std::optional<std::string> usage(const jsonMap& status, std::string_view key) {
  const jsonValue* object = memberOf(status, key);
  if (!object) return std::nullopt;
  const std::optional<double> used = numberOf(memberOf(*object, "used"));
  const std::optional<double> total = numberOf(memberOf(*object, "total"));
  // Half a pair says nothing useful, so a missing used or total drops the whole line.
  if (!used || !total) return std::nullopt;
  return usedOfText(*used, *total);
}

std::optional<std::string> loadText(const jsonMap& status) {
  const jsonValue* load = memberOf(status, "loadavg");
  if (!load || load->Kind != jsonValue::kind::array || load->Items.empty()) return std::nullopt;
  std::string text;
  for (const jsonValue& item : load->Items) {
    const std::optional<std::string> figure = textOf(&item);
    if (!figure) return std::nullopt;
    text += (text.empty() ? "" : " ") + terminalSafe(*figure);
  }
  return text + (load->Items.size() == 3 ? " (1, 5, 15 min)" : "");
}

// The CPU count is required, while the model is optional and follows it after a comma.
std::optional<std::string> cpuText(const jsonMap& status) {
  const jsonValue* info = memberOf(status, "cpuinfo");
  if (!info) return std::nullopt;
  const std::optional<double> cpus = numberOf(memberOf(*info, "cpus"));
  if (!cpus) return std::nullopt;
  std::string text = formatNumber(*cpus);
  const std::optional<std::string> model = textOf(memberOf(*info, "model"));
  if (model && !model->empty()) text += ", " + terminalSafe(*model);
  return text;
}

}  // namespace

std::string nodeStatusText(const jsonMap& status) {
  std::vector<std::string> lines;
  // Skips a figure that has no value, so the calls below fix the order of the lines without each
  // testing for absence.
  const auto add = [&lines](const std::string& key, const std::optional<std::string>& value) {
    if (value) lines.push_back(line(key, *value));
  };
  const std::optional<double> uptime = numberOf(memberOf(status, "uptime"));
  // An absent uptime stays empty here instead of being shown as a duration of zero.
  add("uptime", uptime ? std::optional(durationText(*uptime)) : std::nullopt);
  add("load", loadText(status));
  add("CPUs", cpuText(status));
  add("memory", usage(status, "memory"));
  add("root disk", usage(status, "rootfs"));
  add("swap", usage(status, "swap"));
  const std::optional<std::string> kernel = textOf(memberOf(status, "kversion"));
  add("kernel", kernel ? std::optional(terminalSafe(*kernel)) : std::nullopt);
  const std::optional<std::string> version = textOf(memberOf(status, "pveversion"));
  add("version", version ? std::optional(terminalSafe(*version)) : std::nullopt);
  if (lines.empty()) return "The node's answer holds none of the figures shown here.\n";
  return joinLines(lines, "\n") + "\n";
}

// Takes the list by value because it sorts it; the caller's own order is untouched unless the
// caller moves the list in.
std::string nodeListText(std::vector<nodeFigures> nodes) {
  std::sort(nodes.begin(), nodes.end(),
            [](const nodeFigures& a, const nodeFigures& b) { return a.Node < b.Node; });
  // Starts at the width of the heading "NODE" and grows with the widest name up to 20: names 6 and
  // 12 columns wide give 12, and one of 30 counts as 20. Widths are measured on the terminal-safe
  // text, which is what gets printed.
  size_t nameWidth = 4;
  for (const nodeFigures& n : nodes)
    nameWidth = std::max(nameWidth, std::min<size_t>(displayWidth(terminalSafe(n.Node)), 20));
  const auto row = [nameWidth](const std::string& name, const std::string& status,
                               const std::string& cpu, const std::string& memory,
                               const std::string& disk, const std::string& uptime) {
    std::string out;
    appendColumn(out, name, nameWidth + 1);
    appendColumn(out, status, 9);
    appendColumn(out, cpu, 15);
    appendColumn(out, memory, 14);
    appendColumn(out, disk, 14);
    out += uptime;
    return out + "\n";
  };
  std::string text = row("NODE", "STATUS", "CPU", "MEMORY GiB", "DISK GiB", "UPTIME");
  if (nodes.empty()) return text + "(no nodes)\n";
  for (const nodeFigures& n : nodes) {
    const std::string name = terminalSafe(n.Node);
    const std::string status = terminalSafe(n.Status);
    // Any status but exactly "online" gets dashes, because figures missing from the entry keep
    // their default of 0 and would read as measured values.
    if (n.Status != "online") {
      text += row(name, status, "-", "-", "-", "-");
      continue;
    }
    text += row(name, status, percentText(n.CPU) + " of " + formatNumber(n.MaxCPU),
                gibText(n.Mem) + "/" + gibText(n.MaxMem),
                gibText(n.Disk) + "/" + gibText(n.MaxDisk), durationText(n.Uptime));
  }
  return text;
}

void showNodeStatusTable(const std::string& node) {
  const std::string title = "Node " + node + " status";
  jsonMap status;
  // The picker offers only names that match NodeName, so the name is safe
  // inside the path.
  if (failure error = pveshGet(status, "/nodes/" + node + "/status")) {
    displayText(title, error->Text + "\n");
    return;
  }
  displayText(title, nodeStatusText(status));
}

void showNodeList() {
  std::vector<nodeFigures> nodes;
  if (failure error = pveshGet(nodes, "/nodes")) {
    displayText("Cluster nodes", error->Text + "\n");
    return;
  }
  displayText("Cluster nodes", nodeListText(std::move(nodes)));
}

}  // namespace tarnfold

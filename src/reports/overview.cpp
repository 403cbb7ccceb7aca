#include "reports/overview.h"

#include <string_view>
#include <unordered_map>

#include "text/textfmt.h"
#include "ui/dialogs.h"
#include "ui/require.h"
#include "ui/viewers.h"

namespace tarnfold {

namespace {

struct guestCount {
  int Running = 0;
  int Total = 0;
};

// Counted by the node's exact name, so guests on a node that has no entry of
// its own are counted nowhere; they still appear in the guest table.
std::unordered_map<std::string_view, guestCount> countByNode(const std::vector<guest>& gs) {
  std::unordered_map<std::string_view, guestCount> counts;
  for (const guest& g : gs) {
    guestCount& c = counts[g.Node];
    ++c.Total;
    // A template's Status reads "template", so it is never counted as running.
    if (g.Status == "running") ++c.Running;
  }
  return counts;
}

// Texts are cut and padded by code points; the numbers are ASCII, so printf
// widths are exact for them. The node rows deliberately do not line up with
// the last header word: the counts start one column to its left.
void appendNodeRow(std::string& out, const resource& r,
                   const std::unordered_map<std::string_view, guestCount>& counts) {
  guestCount c;
  if (auto it = counts.find(r.Node); it != counts.end()) c = it->second;
  std::string scratch;
  out += column(cellText(r.Node, scratch), 16);
  out += ' ';
  out += padRight(cellText(r.Status, scratch), 9);
  out += sprintfText(" %5.1f%%  %6.1f / ", r.CPU * 100, r.Mem / bytesPerGiB);
  out += padRight(sprintfText("%.1f", r.MaxMem / bytesPerGiB), 10);
  out += sprintfText(" %d/%d\n", c.Running, c.Total);
}

void appendStorageRow(std::string& out, const resource& r) {
  // A storage that is down or unknown reports no size: it shows 0.0% of 0 GiB
  // rather than a quotient of zero by zero.
  double used = r.MaxDisk > 0 ? r.Disk / r.MaxDisk * 100 : 0;
  std::string scratch;
  out += column(cellText(r.Storage, scratch), 20);
  out += ' ';
  out += column(cellText(r.Node, scratch), 16);
  out += ' ';
  out += padRight(cellText(r.Status, scratch), 10);
  out += sprintfText(" %5.1f%% of %.0f GiB\n", used, r.MaxDisk / bytesPerGiB);
}

}  // namespace

std::string overviewText(const std::vector<resource>& resources, int width) {
  const std::vector<guest> guests = guestsFrom(resources, "");
  const auto counts = countByNode(guests);
  const tableLayout layout = fitGuestTable(guests, width);

  std::string out = tableNote(layout);
  out += "NODES\n";
  out += sprintfText("%-16s %-9s %-7s %-20s %s\n", "NODE", "STATUS", "CPU", "MEMORY (GiB)",
                     "VMs/CTs running");
  for (const resource& r : resources)
    if (r.Type == "node") appendNodeRow(out, r, counts);

  out += "\nSTORAGE\n";
  out += sprintfText("%-20s %-16s %-10s %s\n", "STORAGE", "NODE", "STATUS", "USED");
  for (const resource& r : resources)
    if (r.Type == "storage") appendStorageRow(out, r);

  out += "\nGUESTS\n";
  out += guestTable(guests, layout);
  return out;
}

void clusterOverview() {
  if (!requireCommand("pvesh")) return;
  const result<std::vector<resource>> list = fetchResources();
  if (!list) {
    message("Error", "Could not read cluster resources:\n" + list.error().Text);
    return;
  }
  displayText("Cluster overview (all nodes)", overviewText(*list, viewTextWidth()));
}

}  // namespace tarnfold

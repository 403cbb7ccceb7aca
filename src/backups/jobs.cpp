/*
 * Reads a backup job's fields into the table the operator sees and into the vzdump requests that
 * run the job now. One ranking of pool, list and all decides how a job chooses its guests, and the
 * label, the guest filter and the requests all go through it, so they agree. To run a job,
 * jobGuests first narrows the inventory, and planJobRun then splits the result by node.
 */
#include "backups/jobs.h"

#include <algorithm>
#include <map>
#include <set>

#include "text/termsafe.h"
#include "text/textfmt.h"

namespace tarnfold {

namespace {

// Splits at commas, semicolons and spaces, and drops empty items: "100, 103;200" gives 100, 103
// and 200. The comma added to the end flushes the last item.
std::vector<std::string> idList(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  for (char character : text + ",") {
    if (character == ',' || character == ';' || character == ' ') {
      if (!item.empty()) out.push_back(item);
      item.clear();
    } else {
      item += character;
    }
  }
  return out;
}

// Whole items are compared, so 100 is not found in "1000". The comparison is by text: an item
// written "0100" does not match 100.
bool listed(const std::string& list, int64_t id) {
  const std::vector<std::string> ids = idList(list);
  return std::find(ids.begin(), ids.end(), std::to_string(id)) != ids.end();
}

std::string orDash(const std::string& s) { return s.empty() ? "-" : s; }

// The platform looks at a job's pool first, then its list, then all
// (pve-manager's vzdump, get_included_guests); a job with none takes in no
// guest.
enum class selection { pool, list, all, none };

// The first field that is set wins: a job with both a pool and a list is a pool job, and its list
// is ignored.
selection selectionOf(const backupJob& job) {
  if (!job.Pool.empty()) return selection::pool;
  if (!job.VMIDs.empty()) return selection::list;
  // An exclusion alone means all but those, as vzdump takes it.
  if (job.All == "1" || !job.Exclude.empty()) return selection::all;
  return selection::none;
}

}  // namespace

// An absent flag is an empty text, which differs from "0" and so counts as on, here and in
// jobRemoves.
bool jobEnabled(const backupJob& job) { return job.Enabled != "0"; }
bool jobRemoves(const backupJob& job) { return job.Remove != "0"; }

std::string jobGuestsText(const backupJob& job) {
  std::string out;
  if (selectionOf(job) == selection::pool) {
    out = "pool " + job.Pool;
  } else if (selectionOf(job) == selection::list) {
    out = joinLines(idList(job.VMIDs), ", ");
  } else if (selectionOf(job) == selection::none) {
    out = "none";
  } else {
    out = "all";
    // The parsed list is tested rather than the raw text, so an exclusion of separators alone does
    // not leave a bare "except".
    if (!idList(job.Exclude).empty()) out += " except " + joinLines(idList(job.Exclude), ", ");
  }
  if (!job.Node.empty()) out += " (on " + job.Node + ")";
  return out;
}

std::string localTimeText(double epochSeconds) {
  if (epochSeconds <= 0) return "-";
  const std::time_t t = static_cast<std::time_t>(epochSeconds);
  std::tm tm{};
  // Fails when the year does not fit the tm fields.
  if (!localtime_r(&t, &tm)) return "-";
  char buffer[32];
  if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &tm) == 0) return "-";
  return buffer;
}

std::string jobTableHeader() {
  // The widths must stay the same as those in jobTableItems, or the columns no longer line up. The
  // 17 for the next run is the 16 characters of the time and a space.
  return padRight("On", 4) + padRight("Schedule", 11) + padRight("Next run", 17) +
         padRight("Storage", 11) + padRight("Mode", 9) + "Guests";
}

std::vector<std::string> jobTableItems(const std::vector<backupJob>& jobs) {
  std::vector<std::string> items;
  for (const backupJob& job : jobs) {
    items.push_back(job.ID);
    std::string label;  // cluster text, escaped below
    appendColumn(label, jobEnabled(job) ? "yes" : "no", 4);
    appendColumn(label, orDash(job.Schedule), 11);
    // A disabled job shows no next run, even if the cluster gives one.
    appendColumn(label, jobEnabled(job) ? localTimeText(job.NextRun) : "-", 17);
    appendColumn(label, orDash(job.Storage), 11);
    appendColumn(label, orDash(job.Mode), 9);
    label += jobGuestsText(job);
    items.push_back(terminalSafe(label));
  }
  return items;
}

std::vector<guest> jobGuests(const backupJob& job, const std::vector<guest>& inventory) {
  std::vector<guest> out;
  for (const guest& g : inventory) {
    // A job tied to a node takes in only guests that are on it now, whichever way it chooses them.
    if (!job.Node.empty() && g.Node != job.Node) continue;
    const selection way = selectionOf(job);
    const bool in = way == selection::pool   ? g.Pool == job.Pool
                    : way == selection::list ? listed(job.VMIDs, g.ID)
                    : way == selection::all  ? !listed(job.Exclude, g.ID)
                                             : false;
    if (in) out.push_back(g);
  }
  return out;
}

// The targets must come from jobGuests for the same job. They decide which nodes get a request,
// but only a list job names them in it; a job that selects nothing has no targets and so yields no
// request, though the last branch below would ask for all.
std::vector<nodeBackup> planJobRun(const backupJob& job, const std::vector<guest>& targets) {
  std::map<std::string, std::vector<guest>> byNode;
  for (const guest& g : targets) byNode[g.Node].push_back(g);
  std::vector<nodeBackup> out;
  for (auto& [node, guests] : byNode) {
    nodeBackup run{node, guests, {}};
    if (selectionOf(job) == selection::pool) {
      run.Params = {"--pool", job.Pool};
    } else if (selectionOf(job) == selection::list) {
      std::vector<std::string> ids;
      for (const guest& g : guests) ids.push_back(std::to_string(g.ID));
      // Each node is sent only its own part of the list: for "100,103,200" with 103 on another
      // node, one request has 100,200 and the other 103.
      run.Params = {"--vmid", joinLines(ids, ",")};
    } else {
      run.Params = {"--all", "1"};
      if (!idList(job.Exclude).empty())
        run.Params.insert(run.Params.end(), {"--exclude", joinLines(idList(job.Exclude), ",")});
    }
    if (!job.Storage.empty()) run.Params.insert(run.Params.end(), {"--storage", job.Storage});
    if (!job.Mode.empty()) run.Params.insert(run.Params.end(), {"--mode", job.Mode});
    if (!job.Compress.empty()) run.Params.insert(run.Params.end(), {"--compress", job.Compress});
    // Sent even when the job leaves the flag out, so the request states the default of 1 itself.
    run.Params.insert(run.Params.end(), {"--remove", jobRemoves(job) ? "1" : "0"});
    out.push_back(std::move(run));
  }
  return out;
}

}  // namespace tarnfold

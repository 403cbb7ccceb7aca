// Backup jobs (/cluster/backup), the guests no job takes in
// (/cluster/backup-info/not-backed-up), the attributes of a backup volume
// (its notes and protected flag), and vzdump over a selection of guests.
#include <algorithm>
#include <set>

#include "api.h"
#include "tasks.h"

namespace sim {
namespace {

std::string text(const json& j, const char* key) {
  if (!j.contains(key)) return "";
  const json& v = j[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return "";
}

bool flag(const json& j, const char* key) {
  const std::string v = text(j, key);
  return v == "1" || (j.contains(key) && j[key].is_boolean() && j[key].get<bool>());
}

std::set<int64_t> idList(const std::string& list) {
  std::set<int64_t> out;
  std::string item;
  for (char ch : list + ",") {
    if (ch == ',' || ch == ';' || ch == ' ') {
      if (!item.empty() && item.size() < 10 && std::all_of(item.begin(), item.end(), ::isdigit))
        out.insert(std::stoll(item));
      item.clear();
    } else {
      item += ch;
    }
  }
  return out;
}

// Whether every item of a list of IDs is a guest ID.
bool validIDs(const std::string& list) {
  std::string item;
  for (char ch : list + ",") {
    if (ch != ',' && ch != ';' && ch != ' ') {
      item += ch;
      continue;
    }
    if (!item.empty() && (item.size() > 9 || !std::all_of(item.begin(), item.end(), ::isdigit)))
      return false;
    item.clear();
  }
  return true;
}

// The list entry of a job: its configuration, and when it runs next if it
// is enabled (pve-manager, PVE/API2/Backup.pm, index).
json jobEntry(const json& job) {
  json j = job;
  j.erase("next-run-at");
  if (!j.contains("enabled")) j["enabled"] = 1;
  if (flag(j, "enabled") && job.contains("next-run-at")) j["next-run"] = job["next-run-at"];
  return j;
}

apiReply jobList(callContext& ctx, const pathVars&, const paramValues&) {
  std::vector<json> out;
  for (const json& job : ctx.Cluster.BackupJobs) out.push_back(jobEntry(job));
  shuffleForCall(ctx, out, 61);
  return apiReply::ok(json(out));
}

apiReply jobRead(callContext& ctx, const pathVars& v, const paramValues&) {
  for (const json& job : ctx.Cluster.BackupJobs) {
    if (text(job, "id") != v.at("id")) continue;
    json j = job;
    j.erase("next-run-at");
    return apiReply::ok(j);
  }
  return apiReply::fail(2, "job '" + v.at("id") + "' does not exist");
}

// The platform's check of a vzdump selection (pve-manager, PVE/VZDump.pm,
// verify_vzdump_parameters): --exclude implies --all, and one way only.
// Empty when it is fine; `p` then has all set where exclude implies it.
std::string selectionProblem(paramValues& p) {
  const bool vmid = p.count("vmid") && !p.at("vmid").empty();
  if (p.count("vmid") && !validIDs(p.at("vmid")))
    return "vmid: invalid format - value does not look like a valid VMID";
  if (vmid && p.count("all") && p.at("all") == "1") return "all: option conflicts with option 'vmid'";
  if (vmid && p.count("exclude")) return "exclude: option conflicts with option 'vmid'";
  if (vmid && p.count("pool")) return "pool: option conflicts with option 'vmid'";
  if (p.count("exclude") && !p.count("pool")) p["all"] = "1";
  if (!vmid && !p.count("pool") && !(p.count("all") && p.at("all") == "1"))
    return "vmid: property is missing";
  return "";
}

// pve-manager, PVE/API2/Backup.pm, create_job: a new job from the
// parameters given; the answer is empty. A job needs a schedule and its
// selection passes vzdump's own check.
apiReply jobCreate(callContext& ctx, const pathVars&, const paramValues& p) {
  const std::string usage = "pvesh create <api_path> [OPTIONS] [FORMAT_OPTIONS]";
  if (!p.count("schedule"))
    return parameterError(usage, {"schedule: property is missing and it is not optional"});
  paramValues checked = p;
  if (std::string problem = selectionProblem(checked); !problem.empty())
    return parameterError(usage, {problem});
  std::string id = p.count("id") ? p.at("id") : "backup-" + std::to_string(ctx.Sequence);
  for (const json& job : ctx.Cluster.BackupJobs)
    if (text(job, "id") == id) return apiReply::fail(255, "Job '" + id + "' already exists");
  json job = {{"id", id}, {"type", "vzdump"}};
  for (const auto& [key, value] : checked) {
    if (key == "id") continue;
    const bool number = key == "enabled" || key == "all" || key == "remove";
    job[key] = number ? json(std::stoll(value)) : json(value);
  }
  if (!job.contains("enabled")) job["enabled"] = 1;
  job["next-run-at"] = static_cast<int64_t>(ctx.Now) + 3600;
  ctx.Cluster.BackupJobs.push_back(job);
  ctx.Changed = true;
  return apiReply::ok(nullptr);
}

// Every job counts, whether enabled or not (pve-manager,
// PVE/API2/BackupInfo.pm, get_included_vmids); the name is the VM's name or
// the container's hostname.
apiReply notBackedUp(callContext& ctx, const pathVars&, const paramValues&) {
  std::set<int64_t> covered;
  for (const json& job : ctx.Cluster.BackupJobs)
    for (int64_t id : jobGuests(ctx.Cluster, job, "")) covered.insert(id);
  std::vector<json> out;
  for (const guestRecord& g : ctx.Cluster.Guests) {
    if (covered.count(g.VMID)) continue;
    out.push_back({{"vmid", g.VMID}, {"name", g.Name}, {"type", g.Type}});
  }
  shuffleForCall(ctx, out, 62);
  return apiReply::ok(json(out));
}

// pve-storage, PVE/API2/Storage/Content.pm, updateattributes: the notes and
// the protected flag of one volume; the answer is empty.
apiReply setAttributes(callContext& ctx, const pathVars& v, const paramValues& p) {
  const std::string node = resolveNode(ctx, v.at("node"));
  const std::string& storageId = v.at("storage");
  std::string volid = v.at("volume");
  if (volid.find(':') == std::string::npos) volid = storageId + ":" + volid;
  const storageRecord* s = findStorage(ctx.Cluster, storageId);
  if (!s) return apiReply::fail(2, "storage '" + storageId + "' does not exist");
  if (!storageOnNode(*s, node))
    return apiReply::fail(255,
                          "storage '" + storageId + "' is not available on node '" + node + "'");
  volumeRecord* found = nullptr;
  for (volumeRecord& vol : ctx.Cluster.Volumes) {
    if (vol.VolID != volid || vol.Storage != storageId) continue;
    if (!vol.Node.empty() && vol.Node != node) continue;
    found = &vol;
  }
  if (!found) return apiReply::fail(255, "volume '" + volid + "' does not exist");
  if (p.count("protected") && found->Content != "backup")
    return apiReply::fail(255, "protection is only supported for backups");
  if (p.count("notes")) found->Notes = p.at("notes");
  if (p.count("protected")) found->Protected = p.at("protected") == "1";
  ctx.Changed = true;
  return apiReply::ok(nullptr);
}

std::string selectionText(const paramValues& p) {
  if (p.count("all") && p.at("all") == "1")
    return "--all 1" + (p.count("exclude") ? " --exclude " + p.at("exclude") : std::string());
  if (p.count("pool")) return "--pool " + p.at("pool");
  std::string out;
  for (int64_t id : idList(p.count("vmid") ? p.at("vmid") : "")) out += " " + std::to_string(id);
  return out.empty() ? "" : out.substr(1);
}

}  // namespace

std::vector<int64_t> jobGuests(const clusterState& c, const json& job, const std::string& node) {
  const std::string onlyNode = text(job, "node");
  std::set<int64_t> listed = idList(text(job, "vmid"));
  std::set<int64_t> excluded = idList(text(job, "exclude"));
  const bool all = flag(job, "all");
  const std::string pool = text(job, "pool");
  std::vector<int64_t> out;
  for (const guestRecord& g : c.Guests) {
    if (!onlyNode.empty() && g.Node != onlyNode) continue;
    if (!node.empty() && g.Node != node) continue;
    // The pool first, then the list, then all (get_included_guests).
    bool in = !pool.empty()             ? g.Pool == pool
              : !text(job, "vmid").empty() ? listed.count(g.VMID) > 0
                                           : all && !excluded.count(g.VMID);
    if (in) out.push_back(g.VMID);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The platform's vzdump backs up the guests of the selection that live on
// the node it runs on, one after the other in one task, and skips the
// others (pve-manager, PVE/VZDump.pm, get_included_guests). The task fails
// with "job errors" when one guest's backup failed; the others are made.
apiReply vzdumpSelection(callContext& ctx, const pathVars& v, const paramValues& given) {
  const std::string& node = v.at("node");
  const std::string usage = "pvesh create <api_path> [OPTIONS] [FORMAT_OPTIONS]";
  paramValues p = given;
  if (std::string problem = selectionProblem(p); !problem.empty())
    return parameterError(usage, {problem});
  if (p.count("pool") && !std::any_of(ctx.Cluster.Pools.begin(), ctx.Cluster.Pools.end(),
                                      [&](const poolRecord& x) { return x.ID == p.at("pool"); }))
    return apiReply::fail(255, "pool '" + p.at("pool") + "' does not exist");

  json job = json::object();
  for (const auto& [key, value] : p) job[key] = value;
  const std::vector<int64_t> ids = jobGuests(ctx.Cluster, job, node);
  if (ids.empty()) {
    // No guest of the selection here: as for a single guest of another
    // node, a node answers without a task; the answer-at-once platform runs
    // a job that finds nothing to do.
    if (ctx.Cluster.Controls.Foreground) return apiReply::ok("OK");
    taskRequest t;
    t.Node = node;
    t.Type = "vzdump";
    t.Effect = {{"kind", "vzdump"},
                {"skip", true},
                {"storage", p.count("storage") ? p.at("storage") : "local"},
                {"mode", p.count("mode") ? p.at("mode") : "snapshot"},
                {"compress", p.count("compress") ? p.at("compress") : "0"}};
    t.LogLength = 3;
    ctx.Changed = true;
    return apiReply::task(startTask(ctx.Cluster, ctx.Now, t));
  }

  std::vector<std::string> upids;
  for (int64_t id : ids) {
    paramValues one = p;
    one.erase("all");
    one.erase("exclude");
    one.erase("pool");
    one["vmid"] = std::to_string(id);
    apiReply r = vzdumpOne(ctx, v, one);
    if (r.UPID.empty()) {
      // A refusal before any task (a storage the node lacks) is the same
      // for every guest; the tasks started so far are withdrawn.
      for (const std::string& u : upids) {
        taskRecord* t = findTask(ctx.Cluster, u);
        if (!t) continue;
        if (guestRecord* g = findGuest(ctx.Cluster, getInt(t->Effect, "vmid", -1));
            g && !getString(t->Effect, "lock").empty() && g->Lock == getString(t->Effect, "lock"))
          g->Lock.clear();
      }
      ctx.Cluster.Tasks.erase(
          std::remove_if(ctx.Cluster.Tasks.begin(), ctx.Cluster.Tasks.end(),
                         [&](const taskRecord& t) {
                           return std::find(upids.begin(), upids.end(), t.UPID) != upids.end();
                         }),
          ctx.Cluster.Tasks.end());
      return r;
    }
    upids.push_back(r.UPID);
  }

  // One task for them all: the first one's, with the others' work added.
  json guests = json::array();
  double duration = 0;
  int64_t lines = 0;
  bool failed = false;
  for (const std::string& u : upids) {
    const taskRecord* t = findTask(ctx.Cluster, u);
    if (!t) continue;
    guests.push_back(t->Effect);
    duration += t->Duration;
    lines += t->LogLength;
    failed = failed || !t->Failure.empty();
  }
  taskRecord* job0 = findTask(ctx.Cluster, upids.front());
  if (!job0) return apiReply::fail(255, "backup job could not be started");
  const std::string oldID = ":vzdump:" + job0->ID + ":";
  if (size_t at = job0->UPID.find(oldID); at != std::string::npos)
    job0->UPID.replace(at, oldID.size(), ":vzdump::");
  job0->ID = "";
  job0->Duration = duration;
  job0->LogLength = std::max<int64_t>(lines, 1);
  job0->Failure = failed ? "job errors" : "";
  const json first = job0->Effect;
  job0->Effect = {{"kind", "vzdump"},
                  {"guests", guests},
                  {"selection", selectionText(p)},
                  {"storage", getString(first, "storage")},
                  {"mode", getString(first, "mode")},
                  {"compress", getString(first, "compress")}};
  const std::string upid = job0->UPID;
  ctx.Cluster.Tasks.erase(std::remove_if(ctx.Cluster.Tasks.begin(), ctx.Cluster.Tasks.end(),
                                         [&](const taskRecord& t) {
                                           return t.UPID != upid &&
                                                  std::find(upids.begin(), upids.end(), t.UPID) !=
                                                      upids.end();
                                         }),
                          ctx.Cluster.Tasks.end());
  ctx.Changed = true;
  return apiReply::task(upid);
}

void addBackupRoutes(std::vector<apiRoute>& r) {
  r.push_back({"get", "/cluster/backup", {}, jobList});
  r.push_back({"create",
               "/cluster/backup",
               {{"id", paramType::text},
                {"schedule", paramType::text},
                {"storage", paramType::text},
                {"mode", paramType::choice, false, {"snapshot", "suspend", "stop"}},
                {"compress", paramType::choice, false, {"0", "1", "gzip", "lzo", "zstd"}},
                {"vmid", paramType::text},
                {"pool", paramType::text},
                {"all", paramType::boolean},
                {"exclude", paramType::text},
                {"node", paramType::text},
                {"enabled", paramType::boolean},
                {"remove", paramType::boolean}},
               jobCreate});
  r.push_back({"get", "/cluster/backup/{id}", {}, jobRead});
  r.push_back({"get", "/cluster/backup-info/not-backed-up", {}, notBackedUp});
  r.push_back({"set",
               "/nodes/{node}/storage/{storage}/content/{volume}",
               {{"notes", paramType::text}, {"protected", paramType::boolean}},
               setAttributes});
}

}  // namespace sim

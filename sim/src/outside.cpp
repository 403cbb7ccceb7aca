/*
 * Puts tasks into the simulated cluster that no console command is waiting for. One entry point
 * runs a live request through runPvesh and reports the UPID of the task it started; the other has
 * startTask create records whose start lies in the past. Both hand the record to giveToUser, which
 * may rewrite its UPID, so they read the UPID to return from the record afterwards.
 */
#include "outside.h"

#include <algorithm>
#include <cstdlib>

#include "pvesh.h"
#include "tasks.h"

namespace sim {
namespace {

// The user is the UPID's last field: a task another user started names them.
void giveToUser(taskRecord& t, const std::string& user) {
  if (user == t.User) return;
  const std::string suffix = ":" + t.User + ":";
  // The size test keeps the subtraction from wrapping on a short UPID. With user bob@pve, an
  // ending of ":root@pam:" becomes ":bob@pve:".
  if (t.UPID.size() >= suffix.size() &&
      t.UPID.compare(t.UPID.size() - suffix.size(), suffix.size(), suffix) == 0)
    t.UPID = t.UPID.substr(0, t.UPID.size() - suffix.size()) + ":" + user + ":";
  t.User = user;
}

}  // namespace

outsideStart startOutsideTask(clusterState& cluster, double now, const std::string& user,
                              const std::vector<std::string>& request) {
  callContext ctx{cluster, now, 0, cluster.LocalNode};
  toolOutcome o = runPvesh(ctx, request);
  outsideStart out;
  if (o.Status != 0) {
    out.Status = o.Status;
    out.Error = o.Err;
    return out;
  }
  // Sent through the API as a web client sends it, the request answers with
  // the UPID at once, whatever the foreground setting of pvesh.
  std::string upid = o.FollowUPID;
  // runPvesh fills FollowUPID only in foreground mode; otherwise the answer itself may be the
  // UPID, and parseUpid keeps other strings from passing for one.
  if (upid.empty() && o.Data.is_string() && parseUpid(o.Data.get<std::string>()))
    upid = o.Data.get<std::string>();
  if (upid.empty()) {
    out.Status = 255;
    out.Error = "the request started no task\n";
    return out;
  }
  if (taskRecord* t = findTask(cluster, upid)) {
    giveToUser(*t, user);
    upid = t->UPID;
  }
  out.UPID = upid;
  return out;
}

result<std::vector<std::string>> addPastTasks(clusterState& cluster, double now,
                                              const pastTask& p) {
  if (!findNode(cluster, p.Node)) return errorText{"no node " + p.Node};
  if (p.Type.empty() || p.Type.find(':') != std::string::npos ||
      p.ID.find(':') != std::string::npos || p.User.find(':') != std::string::npos ||
      p.User.empty())
    return errorText{"a task type, ID and user must not hold a colon"};
  std::vector<std::string> upids;
  const bool running = p.Status == "running";
  for (int64_t i = 0; i < p.Count; ++i) {
    // An Ago of 300 and a Count of 3 give starts 300, 360 and 420 seconds before now.
    double when = now - p.Ago - 60.0 * double(i);
    taskRequest r;
    r.Node = p.Node;
    r.Type = p.Type;
    r.ID = p.ID;
    r.Effect = {{"kind", "history"}};
    r.Duration = running ? 86400 : std::max(1.0, configuredDuration(cluster, p.Type));
    startTask(cluster, when, r);
    taskRecord& t = cluster.Tasks.back();
    giveToUser(t, p.User);
    if (!running) {
      t.ReadsNeeded = 0;
      t.Finished = true;
      t.Applied = true;
      t.End = std::min(now, when + t.Duration);
      t.Warnings = 0;
      t.Failure.clear();
      if (p.Status.rfind("WARNINGS: ", 0) == 0) {
        // The prefix is 10 characters long, so "WARNINGS: 3" gives 3; text that is no number reads
        // as 0 and is raised to 1.
        t.Warnings = std::max<int64_t>(1, std::atoll(p.Status.c_str() + 10));
        t.LogLength = std::max<int64_t>(t.LogLength, t.Warnings + 1);
      } else if (p.Status != "OK") {
        t.Failure = p.Status;
        t.LogLength = std::max<int64_t>(t.LogLength, 2);
      }
    }
    upids.push_back(t.UPID);
  }
  return upids;
}

}  // namespace sim

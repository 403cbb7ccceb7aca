// Tasks are records, not processes. A request that starts one records its
// start time, duration and intended effect; every later call works out from
// the clock (or from the number of status reads, when a test asks for that)
// how far it has come, shows the matching part of its log, and applies its
// effect once, the first time a call finds it finished.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model.h"

namespace sim {

struct taskRequest {
  std::string Node;
  std::string Type;  // the task type of the UPID, e.g. qmstart, vzdump
  std::string ID;    // the UPID's ID field, usually the VMID
  json Effect = json::object();
  std::string Failure;     // a failure known when the request is made
  int64_t LogLength = -1;  // -1: from the controls or the type's default
  double Duration = -1;    // -1: from the controls or the type's default
  std::string Lock;        // guest lock held while the task runs
  double HADelay = -1;     // >= 0: an HA request; the effect follows this long after its end
};

struct upidParts {
  std::string Node;
  std::string Type;
  std::string ID;
  std::string User;
};

std::optional<upidParts> parseUpid(const std::string& upid);

// Records the task and takes its lock; returns its UPID.
std::string startTask(clusterState& cluster, double now, const taskRequest& request);

// Finishes the tasks whose time is up and applies their effects, notices
// foreground clients that died (SIGKILL) and lets their tasks die at their
// next output line, and applies the late effects of HA requests. Returns
// true when the cluster changed.
bool advanceTasks(clusterState& cluster, double now);

// A status read of `task`: counts toward "finished after K reads".
void noteStatusRead(clusterState& cluster, taskRecord& task, double now);

// Ends a running task at once with `reason` as its exit status (a signal
// passed on by its foreground client); its log gets the closing error line.
void abortTask(clusterState& cluster, taskRecord& task, double now, const std::string& reason);
// The exit status of a task told to stop by SIGINT, SIGTERM or SIGQUIT.
std::string interruptReason(const taskRecord& task);

// OK, WARNINGS: N, or the failure.
std::string exitStatus(const taskRecord& task);

// The lines the task has written so far, without the closing TASK line: what
// a foreground client prints.
std::vector<std::string> outputLines(const taskRecord& task, double now);
// When the task next has something to show: its next output line or its
// end. Not known (tasks that end on a status read): `now`.
double nextOutputAt(const taskRecord& task, double now);
// The log as far as the task has come, with the closing line once it ended.
std::vector<std::string> visibleLog(const taskRecord& task, double now);

json taskStatusJson(const taskRecord& task);
// An entry of a node's task list, and of the cluster's.
json nodeTaskEntry(const taskRecord& task);
json clusterTaskEntry(const taskRecord& task);

// The duration a task of `type` gets: the controls, else the type's default.
double configuredDuration(const clusterState& cluster, const std::string& type);

}  // namespace sim

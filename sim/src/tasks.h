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

struct TaskRequest {
  std::string node;
  std::string type;  // the task type of the UPID, e.g. qmstart, vzdump
  std::string id;    // the UPID's ID field, usually the VMID
  json effect = json::object();
  std::string failure;     // a failure known when the request is made
  int64_t logLength = -1;  // -1: from the controls or the type's default
  double duration = -1;    // -1: from the controls or the type's default
  std::string lock;        // guest lock held while the task runs
};

struct UpidParts {
  std::string node;
  std::string type;
  std::string id;
  std::string user;
};

std::optional<UpidParts> parseUpid(const std::string& upid);

// Records the task and takes its lock; returns its UPID.
std::string startTask(Cluster& cluster, double now, const TaskRequest& request);

// Finishes the tasks whose time is up and applies their effects. Returns true
// when the cluster changed.
bool advanceTasks(Cluster& cluster, double now);

// A status read of `task`: counts toward "finished after K reads".
void noteStatusRead(Cluster& cluster, Task& task, double now);

// Aborts the foreground tasks whose waiting client has died (a client killed
// with SIGKILL cannot say so itself). Returns true when any was aborted.
bool abortOrphanedTasks(Cluster& cluster, double now);

// Ends a running task with `reason` (a foreground client that was killed).
void abortTask(Cluster& cluster, Task& task, double now, const std::string& reason);

// The lines of the log as far as the task has come.
std::vector<std::string> visibleLog(const Task& task, double now);
// The body lines of a finished log (no TASK line), as the foreground client shows them.
std::vector<std::string> bodyLog(const Task& task);

json taskStatusJson(const Task& task);
json taskListEntry(const Task& task);

// The duration a task of `type` gets: the controls, else the type's default.
double configuredDuration(const Cluster& cluster, const std::string& type);

}  // namespace sim

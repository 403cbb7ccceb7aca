// The cluster's tasks as the task view lists them: the entries of the
// cluster's and of a node's task list, their order (running first, then the
// ended ones, each newest first), the filter of the task menus and the
// one-line labels of those menus. Everything here but the two reads and the
// label width (which asks the terminal's size) is pure.
#pragma once

#include <array>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "api/json.h"
#include "base/result.h"

namespace tarnfold {

// One entry of /cluster/tasks or /nodes/NODE/tasks. A running task has no
// Status (and no end time) yet.
struct clusterTask {
  std::string UPID;
  std::string Node;
  std::string Type;  // vzdump, qmigrate, qmstart, ...
  std::string ID;    // the guest's ID; empty for a task of no guest
  std::string User;
  double StartTime = 0;  // seconds since the epoch
  double EndTime = 0;
  std::string Status;  // "OK", "WARNINGS: N" or the failure; empty while running

  // The cluster's list gives a running task no status; a node's own list
  // says RUNNING.
  bool running() const { return Status.empty() || Status == "RUNNING"; }
};

template <>
inline constexpr auto jsonKeys<clusterTask> = std::array{
    textKey("upid", &clusterTask::UPID),         textKey("node", &clusterTask::Node),
    textKey("type", &clusterTask::Type),         textKey("id", &clusterTask::ID),
    textKey("user", &clusterTask::User),         numberKey("starttime", &clusterTask::StartTime),
    numberKey("endtime", &clusterTask::EndTime), textKey("status", &clusterTask::Status)};

// A task menu offers at most this many tasks: the newest of those that match.
inline constexpr size_t taskMenuLimit = 100;
// A guest's task history is its last this many tasks on its node.
inline constexpr int guestHistoryLimit = 50;

// /cluster/tasks, in menu order; entries whose UPID is not one are left out,
// since nothing can be done with them.
result<std::vector<clusterTask>> listClusterTasks();
// The guest's tasks on its node, running and ended, the newest first.
result<std::vector<clusterTask>> listGuestTasks(const std::string& node, const std::string& vmid);

// Running tasks first, then the ended ones; each group newest first, and
// tasks started in the same second keep the list's order.
void sortForMenu(std::vector<clusterTask>& tasks);

// The tasks whose node, type, guest ID, user or status contains `filter`
// (ASCII letters compared without regard to case), in their order; the word
// "running" also matches every running task, "error" and "failed" every
// ended task that did not end OK or with warnings. The empty filter keeps all.
std::vector<clusterTask> filterTasks(const std::vector<clusterTask>& tasks,
                                     std::string_view filter);

// True when an ended task's status is a failure (neither OK nor warnings).
bool endedBadly(const clusterTask& t);

// "Jan 02 21:40": local time, to the minute, the month in English whatever
// the locale.
std::string startText(double epochSeconds);

// "running 12m", or the status as the task ended.
std::string stateText(const clusterTask& t, std::time_t now);

// One label per task for a menu whose labels have `width` columns: node,
// type, guest ID, user, start and state in columns as wide as this list
// needs. User, node and type are narrowed, in that order, before the state
// gets less than it needs; an error text is cut to what is left. Cluster
// text is shown escaped as in every menu.
std::vector<std::string> taskLabels(const std::vector<clusterTask>& tasks, std::time_t now,
                                    size_t width);

// The label width of a menu of `count` tasks with `prompt` on this terminal:
// the box's width less its frame, the tag column (indexes from 1) and a
// scroll bar.
size_t taskLabelWidth(const std::string& prompt, size_t count);

// "vzdump of guest 101 on pve1 by root@pam, started Jan 02 21:40"; without
// a guest, "aptupdate on pve1 by ...".
std::string taskHeading(const clusterTask& t);

}  // namespace tarnfold

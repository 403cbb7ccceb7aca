#include "tasks/taskview.h"

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "api/pvesh.h"
#include "api/tasks.h"
#include "inventory/listings.h"
#include "os/readonly.h"
#include "os/timings.h"
#include "tasks/tasklist.h"
#include "taskviews/taskrunners.h"
#include "text/commandtext.h"
#include "text/textfmt.h"
#include "ui/dialogs.h"
#include "ui/require.h"
#include "ui/viewers.h"

namespace tarnfold {

namespace {

// An ended task's log is read a page at a time up to this many pages.
constexpr long logPagesShown = 100;

std::string quoted(const std::string& text) {
  std::string scratch;
  return "\"" + std::string(cellText(text, scratch)) + "\"";
}

// The menu of `tasks` (already in their order). `what` names the list in
// prompts ("tasks", "tasks of [VM] web01 ..."). `filter` is what the
// operator typed in the filter step: asked once per visit of a view, it is
// kept while the list is read afresh after each task opened. Nothing when
// cancelled or when nothing matched (said in a box).
std::optional<clusterTask> pickTask(const std::vector<clusterTask>& tasks, const std::string& what,
                                    std::optional<std::string>& filter,
                                    const std::string& lastUPID) {
  const std::string total = std::to_string(tasks.size());
  size_t running = 0;
  for (const clusterTask& t : tasks) running += t.running() ? 1 : 0;
  std::string prompt = std::to_string(running) + " running and " +
                       std::to_string(tasks.size() - running) + " ended " + what + ", newest first";
  std::vector<clusterTask> offered;
  const size_t screen = static_cast<size_t>(
      menuSize(prompt + ":", std::min(tasks.size(), taskMenuLimit) * 2, terminalSize()).ListHeight);
  if (!filter && tasks.size() > screen) {
    // Beyond one screen the menu scrolls a line at a time; a filter finds a
    // task among hundreds where paging cannot.
    filter = inputValue("Select task",
                        total + " " + what + " (" + std::to_string(running) +
                            " running). Type part of a node, a type, a guest ID, a user, or a "
                            "status word such as \"error\" or \"running\" to narrow the list, or "
                            "nothing for all of them:");
    if (!filter) return std::nullopt;
  }
  if (filter && !filter->empty()) {
    offered = filterTasks(tasks, *filter);
    if (offered.empty()) {
      message("Nothing found", "No task matches " + quoted(*filter) + ".");
      filter.reset();
      return std::nullopt;
    }
    prompt = std::to_string(offered.size()) + " of " + total + " " + what + " match " +
             quoted(*filter) + ", newest first";
  } else {
    offered = tasks;
  }
  if (offered.size() > taskMenuLimit) {
    offered.resize(taskMenuLimit);
    prompt += " (the first " + std::to_string(taskMenuLimit) + " shown)";
  }
  prompt += ":";
  const std::vector<std::string> labels =
      taskLabels(offered, std::time(nullptr), taskLabelWidth(prompt, offered.size()));
  std::vector<std::string> items;
  items.reserve(offered.size() * 2);
  for (size_t i = 0; i < offered.size(); ++i) {
    items.push_back(std::to_string(i + 1));
    items.push_back(labels[i]);
  }
  // The tags are positions, which move as tasks start and end between two
  // readings: the place kept is that of the task opened last.
  std::string lastTag;
  for (size_t i = 0; i < offered.size() && !lastUPID.empty(); ++i)
    if (offered[i].UPID == lastUPID) lastTag = items[2 * i];
  const std::string answer = menu("Tasks", prompt, items, lastTag);
  if (answer.empty()) return std::nullopt;
  for (size_t i = 0; i < offered.size(); ++i)
    if (items[2 * i] == answer) return offered[i];
  return std::nullopt;
}

// The whole log of an ended task, its end on the last line.
void showEndedTask(const clusterTask& t) {
  std::vector<std::string> lines;
  bool cut = false;
  for (long page = 0;; ++page) {
    if (page == logPagesShown) {
      cut = true;
      break;
    }
    std::vector<std::string> more = taskLog(t.UPID, page * taskLogPage);
    lines.insert(lines.end(), more.begin(), more.end());
    if (static_cast<long>(more.size()) < taskLogPage) break;
  }
  // The platform answers for an empty log with a placeholder line, so no
  // line at all means the read failed.
  std::string text =
      lines.empty() ? "(The task's log could not be read from node " + upidNode(t.UPID) + ".)\n"
                    : joinLines(lines, "\n") + "\n";
  if (cut)
    text += "\n(The log goes on; only its first " + std::to_string(logPagesShown * taskLogPage) +
            " lines are shown.)\n";
  text += "\nResult: " + t.Status + "\n";
  displayText(taskHeading(t), text);
}

// What stopping means for a task of this type, for its confirmation.
std::string stopMeaning(const std::string& type) {
  if (type == "vzdump")
    return "A backup that is stopped is aborted and cleaned up: no backup is kept, and the "
           "guest's backup lock is released.";
  if (type == "qmigrate" || type == "vzmigrate")
    return "A migration that is stopped is aborted and cleaned up: the guest stays on its "
           "node.";
  if (type == "qmrestore" || type == "vzrestore")
    return "A restore that is stopped may leave the guest locked and only partly restored; it "
           "then has to be unlocked or removed by hand.";
  return "The task is interrupted where it is; what it has done so far stays done.";
}

void stopTask(const clusterTask& t) {
  const std::string heading = taskHeading(t);
  const std::string path = "/nodes/" + upidNode(t.UPID) + "/tasks/" + t.UPID;
  if (!confirmAction("Stop the task " + heading + "?\n\n" + stopMeaning(t.Type) +
                         runsNote(requestText("delete", path, {})),
                     true))
    return;
  result<std::string> sent = apiCall("delete", path, {});
  if (!sent) {
    message("Error", "Could not stop the task:\n" + sent.error().Text);
    return;
  }
  showWaitNotice("Stopping " + heading);
  taskWaitResult waited = waitTask(t.UPID, timings().StopWait);
  if (waited.Error) {
    message("Stop task", "The stop request was sent, but the task " + heading +
                             " was still running after " + durationText(timings().StopWait) +
                             ".\n\nTask: " + t.UPID);
    return;
  }
  logTaskEnded(t.UPID, waited.Status.ExitStatus);
  message("Stop task",
          "The task " + heading + " has ended.\n\nResult: " + waited.Status.ExitStatus);
}

void openRunningTask(const clusterTask& t) {
  const std::string heading = taskHeading(t);
  // Following only reads; stopping is a change a read-only console leaves out.
  const std::vector<std::string> items =
      readOnlyMode() ? std::vector<std::string>{"follow", "Follow the log", "back", "Back"}
                     : std::vector<std::string>{"follow",         "Follow the log", "stop",
                                                "Stop this task", "back",           "Back"};
  const std::string answer = menu(heading, "This task is running. What do you want to do?", items);
  if (answer == "follow")
    followTask(heading, t.UPID);
  else if (answer == "stop" && !readOnlyMode())
    stopTask(t);
}

void openTask(const clusterTask& t) {
  if (t.running())
    openRunningTask(t);
  else
    showEndedTask(t);
}

}  // namespace

void tasksMenu() {
  if (!requireCommand("pvesh")) return;
  std::optional<std::string> filter;
  std::string lastUPID;
  for (;;) {
    result<std::vector<clusterTask>> tasks = listClusterTasks();
    if (!tasks) {
      message("Error", "Could not list the cluster's tasks:\n" + tasks.error().Text);
      return;
    }
    if (tasks->empty()) {
      message("No tasks", "The cluster has no running or recent tasks.");
      return;
    }
    std::optional<clusterTask> picked = pickTask(*tasks, "tasks", filter, lastUPID);
    if (!picked) return;
    lastUPID = picked->UPID;
    openTask(*picked);
  }
}

void guestTaskHistory(const guest& g) {
  const std::string what = "tasks of " + g.shortText();
  std::optional<std::string> filter;
  std::string lastUPID;
  for (;;) {
    result<std::vector<clusterTask>> tasks = listGuestTasks(g.Node, std::to_string(g.ID));
    if (!tasks) {
      message("Error", "Could not list the tasks of " + g.shortText() + ":\n" + tasks.error().Text);
      return;
    }
    if (tasks->empty()) {
      message("No tasks", "Node " + g.Node + " has no tasks of " + g.shortText() + ".");
      return;
    }
    std::optional<clusterTask> picked = pickTask(*tasks, what, filter, lastUPID);
    if (!picked) return;
    lastUPID = picked->UPID;
    openTask(*picked);
  }
}

}  // namespace tarnfold

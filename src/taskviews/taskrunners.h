// The two ways a confirmed, state-changing request is carried out and its
// outcome shown: run-and-wait (a silent wait, then the log in the text
// viewer) and run-and-follow (the log printed live on the terminal until the
// task stops or the operator presses Ctrl-C). Neither cancels a task.
#pragma once

#include <string>
#include <vector>

namespace tarnfold {

// How a run-and-wait change ended, for a flow that records its outcome.
// Completed: the request answered without a task, or its task was seen to
// end with success. Failure says why not otherwise (the request's failure,
// the task's exit status, or that it is still running). LeftRunning: the
// request or its task was still running when the wait ended.
struct changeOutcome {
  bool Completed = false;
  bool TaskStarted = false;
  std::string Failure{};
  bool LeftRunning = false;

  // A task was seen to end with success (OK, or WARNINGS: N); false for
  // anything else, a task left running and an answer without a task
  // included.
  bool ranTaskToSuccess() const { return Completed && TaskStarted; }
};

// Sends the request and, when it starts a task, waits for it up to the task
// wait (TaskWait in os/timings.h); then shows the log and the result in
// the viewer titled `title`, and tells how the change ended.
changeOutcome runAndWait(const std::string& title, const std::string& method,
                         const std::string& path, const std::vector<std::string>& params);

// How a followed task ended, for a flow whose next step depends on it.
// ExitStatus is empty when the end was not seen: no task was started, the
// request failed, or the following was stopped.
struct followedTask {
  std::string UPID;
  std::string ExitStatus;
};

// Sends the request and follows the task it starts on the terminal.
followedTask runAndFollow(const std::string& title, const std::string& method,
                          const std::string& path, const std::vector<std::string>& params);

// Prints the task's log as it grows until the task stops or an interrupt
// arrives, then waits for Enter. An interrupt already pending when it is
// called is discarded. Everything from the cluster is printed through
// terminalSafe.
void followTask(const std::string& title, const std::string& upid);

}  // namespace tarnfold

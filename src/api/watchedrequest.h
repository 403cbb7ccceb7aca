// One task-starting request watched from the moment it is sent until its
// outcome is logged, in explicit states. Every runner (run-and-wait,
// run-and-follow, a bulk run, a backup job's node run) is a loop that moves
// its requests through these states; each move is one method, which writes
// the move's action-log event and settles the request's os/watches entry,
// so that no runner logs an outcome of its own.
#pragma once

#include <string>
#include <vector>

#include "api/taskrequest.h"
#include "api/tasks.h"

namespace tarnfold {

class watchedRequest {
 public:
  enum class state {
    failedToSend,         // never started: refused, or pvesh could not be started
    sent,                 // running; nothing known of its task yet
    runningWithoutUPID,   // running; its task was looked for and not found (yet)
    taskKnown,            // its task's UPID is known, from the task list or its answer
    answeredWithoutTask,  // ended with an answer that names no task: nothing to watch
    failed,               // ended with a failure of its own (exit status, signal)
    outcomeUnknown,       // ended without a UPID in an output that may be cut; no task found
    ended,                // its task was seen to end
    statusUnknown,        // its task ended with the request, its status could not be read
    leftRunning,          // no longer watched while it or its task may still run
  };

  // Sends the request (sendTaskRequest); `subject` names it in its failure
  // event within a run of many. Failed to send, it is failedToSend.
  static watchedRequest send(const std::string& method, const std::string& path,
                             const std::vector<std::string>& params,
                             const std::string& subject = {});
  // A task that was not started here, followed by its UPID alone: taskKnown
  // from the start, without a request.
  static watchedRequest ofTask(const std::string& upid);

  state current() const { return state_; }
  // Sent, and neither judged nor given up: its child may still run.
  bool awaited() const { return state_ == state::sent || state_ == state::runningWithoutUPID; }
  // The failure of failedToSend or failed.
  const std::string& failureText() const { return failure_; }
  const std::string& upid() const { return upid_; }
  // The request itself: its child, its output, its target. Empty for
  // failedToSend and ofTask.
  taskRequest& request() { return request_; }
  const taskRequest& request() const { return request_; }
  // What it answered, once it has ended (answeredWithoutTask, or taskKnown
  // through its answer).
  const requestEnd& answer() const { return end_; }

  // Whether its output may have been cut is judged by the room left beside
  // it, so a run of many notes it as soon as it sees a request end (another
  // request's lookup may make room meanwhile). Nothing when it has not ended
  // or was noted before.
  void noteEnd();

  // sent or runningWithoutUPID: looks its task up in its node's list of
  // running tasks once; taskKnown when found, runningWithoutUPID otherwise.
  bool lookForTask();
  // Its child has ended: reads its outcome (requestOutcome, then the task of
  // an output that may be cut). answeredWithoutTask, taskKnown, failed or
  // outcomeUnknown, each logged as requestOutcome and lostTaskFound log it.
  void readEnd();
  // It, or its task, keeps running unwatched: "still running, no longer
  // followed", of its task when that is known and of its request otherwise.
  void leaveRunning();
  // taskKnown: the task was seen to end with `exitStatus`.
  void taskEnded(const std::string& exitStatus, const std::vector<std::string>& reasonLines);
  // taskKnown: the task ended with its request and its status could not be
  // read.
  void statusNotRead(const std::string& reason);
  // taskKnown: its status could not be read for as long as a task wait, so
  // it may run on.
  void leaveUnreadable(const std::string& reason);
  // taskKnown: the outcome of a waitTask on its task, as one of the three
  // moves above or leaveRunning.
  void judgeWait(const taskWaitResult& wait, const std::vector<std::string>& reasonLines);

 private:
  state state_ = state::sent;
  taskRequest request_;
  requestEnd end_;
  std::string upid_;
  std::string failure_;
  bool endNoted_ = false;
  bool cutAtEnd_ = false;
};

}  // namespace tarnfold

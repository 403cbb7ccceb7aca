/*
 * Moves one request, or a bare UPID, through its states and logs how it ended. While the request
 * is awaited, lookForTask may learn the UPID early; otherwise readEnd takes it from the answer,
 * and the later moves log against it. Only noteEnd and lookForTask check the current state, so
 * callers must keep the order of the others. noteEnd has to come before readEnd, after which the
 * request is no longer awaited and it does nothing.
 */
#include "api/watchedrequest.h"

#include <utility>

namespace tarnfold {

watchedRequest watchedRequest::send(const std::string& method, const std::string& path,
                                    const std::vector<std::string>& params,
                                    const std::string& subject) {
  watchedRequest watched;
  result<taskRequest> sent = sendTaskRequest(method, path, params, subject);
  if (!sent) {
    watched.state_ = state::failedToSend;
    watched.failure_ = sent.error().Text;
    return watched;
  }
  watched.request_ = std::move(*sent);
  return watched;
}

watchedRequest watchedRequest::ofTask(const std::string& upid) {
  watchedRequest watched;
  watched.state_ = state::taskKnown;
  watched.upid_ = upid;
  watched.request_.Watch = watchedTask(upid);
  return watched;
}

void watchedRequest::noteEnd() {
  if (!awaited() || endNoted_ || !request_.Child.ended()) return;
  endNoted_ = true;
  cutAtEnd_ = request_.Child.outputMayBeCut();
}

// A miss leaves the request awaited, so the lookup can be repeated; once it is no longer awaited,
// no lookup is made.
bool watchedRequest::lookForTask() {
  if (!awaited()) return state_ == state::taskKnown;
  std::string upid = findRunningTask(request_);
  if (upid.empty()) {
    state_ = state::runningWithoutUPID;
    return false;
  }
  upid_ = std::move(upid);
  state_ = state::taskKnown;
  return true;
}

void watchedRequest::readEnd() {
  result<requestEnd> end = requestOutcome(request_);
  if (!end) {
    state_ = state::failed;
    failure_ = end.error().Text;
    return;
  }
  end_ = std::move(*end);
  // A cut noted earlier is only ever added, and must be in end_ before lostTaskFound is given it.
  if (end_.Answer.UPID.empty() && cutAtEnd_) end_.OutputMayBeCut = true;
  if (!lostTaskFound(request_, end_)) {
    state_ = state::outcomeUnknown;
    return;
  }
  if (end_.Answer.UPID.empty()) {
    state_ = state::answeredWithoutTask;
    request_.Watch.settle();
    return;
  }
  upid_ = end_.Answer.UPID;
  state_ = state::taskKnown;
}

void watchedRequest::leaveRunning() {
  if (upid_.empty())
    logRequestLeftRunning(request_);
  else
    logTaskLeftRunning(upid_);
  state_ = state::leftRunning;
}

void watchedRequest::taskEnded(const std::string& exitStatus,
                               const std::vector<std::string>& reasonLines) {
  logTaskEnded(upid_, exitStatus, reasonLines);
  state_ = state::ended;
}

void watchedRequest::statusNotRead(const std::string& reason) {
  logTaskStatusUnknown(upid_, reason);
  state_ = state::statusUnknown;
}

void watchedRequest::leaveUnreadable(const std::string& reason) {
  logTaskUnreadable(upid_, reason);
  state_ = state::leftRunning;
}

// Error is tested first because Unreadable can be set with or without it. Three failed reads in a
// row with RequestEnded set give Unreadable alone, hence statusUnknown; without RequestEnded,
// reads failing up to the deadline give both, hence leftRunning.
void watchedRequest::judgeWait(const taskWaitResult& wait,
                               const std::vector<std::string>& reasonLines) {
  if (wait.Error) {
    if (wait.Unreadable.empty())
      leaveRunning();
    else
      leaveUnreadable(wait.Unreadable);
  } else if (!wait.Unreadable.empty()) {
    statusNotRead(wait.Unreadable);
  } else {
    taskEnded(wait.Status.ExitStatus, reasonLines);
  }
}

}  // namespace tarnfold

/*
 * Sends the requests of a run, bounds the wait for them and turns the end of each into a report
 * line. A run's loop fills slots with send, sleeps in waitForAnEnd, and has awaitOutcome judge a
 * request that was sent. The OverWait mark ties the last two together: waitForAnEnd sets it, which
 * takes the request out of the running ones, and awaitOutcome then reports it as still running
 * without waiting again.
 */
#include "taskviews/requestrun.h"

#include <poll.h>

#include <algorithm>

#include "api/pvesh.h"
#include "os/poll.h"
#include "os/termination.h"
#include "os/timings.h"
#include "text/termsafe.h"
#include "text/textfmt.h"
#include "ui/viewers.h"

namespace tarnfold {

// `i` must be below size(), which is not checked here. The returned reference points into the
// slot, and a second send to the same slot replaces the request it refers to.
watchedRequest& requestRun::send(size_t i, const plannedRequest& planned,
                                 const std::string& subject) {
  slots_[i].Request = watchedRequest::send(planned.Method, planned.Path, planned.Params, subject);
  return *slots_[i].Request;
}

// A child that has ended no longer counts, even while its answer is still unread, so its place is
// free for the next request.
bool requestRun::running(slot& each) {
  return each.Request && each.Request->awaited() && !each.OverWait &&
         !each.Request->request().Child.ended();
}

size_t requestRun::runningCount() {
  return static_cast<size_t>(
      std::count_if(slots_.begin(), slots_.end(), [this](slot& each) { return running(each); }));
}

void requestRun::noteEnds(size_t from, size_t to) {
  for (size_t i = from; i < to && i < slots_.size(); ++i)
    if (slots_[i].Request) slots_[i].Request->noteEnd();
}

// Does not tell which request ended, so the caller has to look again after it returns. The
// deadline is cut to the oldest request's limit: with a task wait of 10 minutes, a request sent at
// minute 0 turns an `until` of minute 12 into minute 10, and the next call marks that request.
void requestRun::waitForAnEnd(std::chrono::steady_clock::time_point until) {
  using clock = std::chrono::steady_clock;
  const auto wait = timings().TaskWait;
  std::vector<slot*> busy;
  for (slot& each : slots_)
    if (running(each)) busy.push_back(&each);
  if (!busy.empty()) {
    slot* oldest = busy.front();
    for (slot* each : busy)
      if (each->Request->request().Sent < oldest->Request->request().Sent) oldest = each;
    const auto oldestEnd = oldest->Request->request().Sent + wait;
    if (clock::now() >= oldestEnd) {
      // One request is marked per call; another that is also past its limit is marked by the next.
      oldest->OverWait = true;
      return;
    }
    until = std::min(until, oldestEnd);
  } else if (until == clock::time_point::max()) {
    // With nothing running and no deadline, the poll below would have no end to wait for. With a
    // deadline it serves as a plain pause.
    return;
  }
  std::vector<pollfd> fds;
  for (slot* each : busy) {
    const int fd = each->Request->request().Child.endFd();
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  }
  // Children without an end descriptor are looked at every EndLookInterval.
  if (fds.size() < busy.size()) until = std::min(until, clock::now() + timings().EndLookInterval);
  // The requests are never signalled: the hang-up pipe is what wakes this
  // wait for a SIGTERM or SIGHUP.
  if (termination::wakeFd() >= 0) fds.push_back({termination::wakeFd(), POLLIN, 0});
  pollUntil(fds, until);
  termination::checkpoint();
}

namespace {

// `line` is printed as it stands, so callers make it terminal-safe first; `failure` stays raw.
runOutcome failedOutcome(const std::string& line, const std::string& failure) {
  return {runOutcome::kind::failed, line, failure};
}

}  // namespace

void showRunHeading(const std::string& title) {
  writeTerminal(std::string(clearScreen) + sprintfText("=== %s ===\n\n", terminalSafe(title)));
}

runOutcome awaitOutcome(requestRun& run, size_t i, const runWaitOptions& options) {
  watchedRequest& watched = run.at(i);
  const auto wait = timings().TaskWait;
  // Each wait has its own limit, counted from the moment it begins.
  const auto waitStart = std::chrono::steady_clock::now();
  bool ranTask = false;
  if (watched.awaited()) {
    if (run.overWait(i) || !watched.request().Child.waitUntil(waitStart + wait)) {
      watched.lookForTask();
      watched.leaveRunning();
      return failedOutcome(terminalSafe(stillRunningText(wait)), stillRunningText(wait));
    }
    watched.readEnd();
    ranTask = options.LateEndRanTask || carriesTaskOutput(watched.answer().Answer);
  } else {
    ranTask = carriesTaskOutput(watched.answer().Answer);
  }
  // The states that leave no task to wait for return here; the code below needs a UPID.
  switch (watched.current()) {
    case watchedRequest::state::failed:
      return failedOutcome("FAILED (" + terminalSafe(watched.failureText()) + ")",
                           watched.failureText());
    case watchedRequest::state::outcomeUnknown:
      return failedOutcome(outcomeUnknownLine, outcomeUnknownLine);
    case watchedRequest::state::answeredWithoutTask:
      return {runOutcome::kind::done, "done", {}};
    default:
      break;
  }
  taskWaitOptions waitOptions;
  waitOptions.RequestEnded = ranTask;
  waitOptions.Log = options.Log;
  // Passing waitStart makes the task share the limit with the request's end: if that took 4 of 10
  // minutes, 6 remain.
  const taskWaitResult waited = waitTask(watched.upid(), wait, waitStart, waitOptions);
  std::vector<std::string> reasons;
  if (options.ReasonsFromLog && !waited.Error && waited.Unreadable.empty()) {
    taskErrorLines errors;
    errors.add(splitLines(waited.Log));
    reasons = errors.reasonLines(waited.Status.ExitStatus);
  }
  // Comes before the returns below so that unreadable and failed waits are judged too.
  watched.judgeWait(waited, reasons);
  if (waited.Error) return failedOutcome(terminalSafe(waited.Error->Text), waited.Error->Text);
  // Not known to have succeeded, so not counted as such.
  if (!waited.Unreadable.empty()) {
    const std::string text = statusUnknownText(waited.Unreadable);
    return failedOutcome(terminalSafe(text), text);
  }
  const std::string& status = waited.Status.ExitStatus;
  // Tested before taskSucceeded, which accepts more than a plain "OK"; what only that accepts is
  // reported as a warning.
  if (status == "OK")
    return {runOutcome::kind::succeeded,
            isHARequest(watched.upid()) ? "OK (handed to the HA manager)" : "OK",
            {}};
  if (taskSucceeded(status))
    return {runOutcome::kind::warned, "OK (" + terminalSafe(status) + ")", {}};
  // The line shows the status alone; the repeated failure adds the first reason, as in "exit code
  // 1: disk full".
  return failedOutcome("FAILED (" + terminalSafe(status) + ")",
                       reasons.empty() ? status : status + ": " + reasons.front());
}

}  // namespace tarnfold

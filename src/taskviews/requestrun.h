// What a run of many task requests side by side shares (a pool's bulk run,
// a backup job's node run): its requests as watched requests, at most
// maxRunningRequests of them running at once, the one bounded wait for any
// of them to end, and the judging of each one's outcome for its report line.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "api/tasks.h"
#include "api/watchedrequest.h"
#include "inventory/requests.h"

namespace tarnfold {

// Each request is a pvesh of its own, a full interpreter of the platform's
// API on the node (on a real node some 100 MB each), and on a real node it
// runs as long as its task. The platform's own bulk actions (start all, stop
// all, the HA manager) run at most 4 workers at once per node by default;
// so does a run of this console.
inline constexpr size_t maxRunningRequests = 4;

// The requests of one run, in the order of its report; each is sent when
// the run's loop says so.
class requestRun {
 public:
  explicit requestRun(size_t count) : slots_(count) {}

  size_t size() const { return slots_.size(); }
  // Request `i`, once it has been sent.
  watchedRequest& at(size_t i) { return *slots_[i].Request; }
  // Sends request `i`; `subject` names it in its failure event (empty: the
  // command line alone tells which it was).
  watchedRequest& send(size_t i, const plannedRequest& planned, const std::string& subject);
  // Requests sent whose child runs and that have not run a whole task wait.
  size_t runningCount();
  // Request `i` ran a whole task wait while another was waited for: it is
  // no longer waited for, and is reported as still running.
  bool overWait(size_t i) const { return slots_[i].OverWait; }
  // Notes the end of each of requests [from, to) seen ended
  // (watchedRequest::noteEnd).
  void noteEnds(size_t from, size_t to);
  // Waits until a running request ends or `until` passes, whichever is
  // first (time_point::max(): until one ends). A request that has run for a
  // whole task wait is not waited for again: it is marked overWait instead,
  // and the wait returns.
  void waitForAnEnd(std::chrono::steady_clock::time_point until);

 private:
  struct slot {
    std::optional<watchedRequest> Request;  // nothing until it is sent
    bool OverWait = false;
  };
  bool running(slot& s);
  std::vector<slot> slots_;
};

// How one request of a run ended, for its report line.
struct runOutcome {
  enum class kind { done, succeeded, warned, failed };
  kind Kind = kind::done;
  // The line's text after "  LABEL: ", terminal-safe.
  std::string Line;
  // Why it failed, as a run repeats its failures after its summary (not
  // yet terminal-safe); empty unless it failed.
  std::string Failure;
};

struct runWaitOptions {
  // A request that ends only in this wait ran past the time a platform that
  // answers at once takes, so it ran its task inside it. Otherwise that is
  // judged by whether it printed the task's output.
  bool LateEndRanTask = false;
  // What is read of the task's log once it has stopped.
  taskWaitOptions::logPart Log = taskWaitOptions::logPart::none;
  // The log's error lines name a failed task's reason in its end event and
  // its repeated failure.
  bool ReasonsFromLog = true;
};

// Clears the screen for a run's report, headed by `title` (terminal-safe:
// names come from the cluster).
void showRunHeading(const std::string& title);

// Waits, up to a task wait counted from now, for request `i` of `run`: its
// end when it is still awaited, then its task. Every outcome is logged by
// its watched request.
runOutcome awaitOutcome(requestRun& run, size_t i, const runWaitOptions& options);

// A request whose output could not be kept whole and whose task was not
// found: not known to have succeeded, so not counted as such.
inline constexpr const char* outcomeUnknownLine =
    "the outcome is unknown (the output could not be kept whole, no task found)";

}  // namespace tarnfold

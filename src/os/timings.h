// The program's pacing and limits in one record: how often a wait looks
// again, how long a request is given before it is judged, and how long a
// task or a command is waited for at most. The program reads it through
// timings() and never changes it; a test installs other values for a scope
// (scopedTimings) to cross a limit in milliseconds. Texts that name a limit
// ("after 10m0s") print the value in use.
#pragma once

#include <chrono>

#include "base/replaceable.h"

namespace tarnfold {

struct programTimings {
  using milliseconds = std::chrono::milliseconds;

  // Between two passes of a followed task. A pass through the API is a log
  // read and a status read, each a pvesh of its own (a whole interpreter of
  // the platform's API on the node), so the pace is what following costs;
  // a new log line is on the screen within it.
  milliseconds FollowInterval{2000};
  // While the task of a running request is looked for. Each look is one
  // read of the node's task list, a pvesh of its own.
  milliseconds FindInterval{1000};
  // A platform that answers a task-starting request at once has answered
  // well within this, and its answer is then handled without any screen in
  // between; it is also within one poll of a task that a real node runs
  // inside its request, whose log is followed from its first line once it
  // is found.
  milliseconds AnswerGrace{2000};
  // Between two status reads of a task waited for (run-and-wait, a bulk
  // run, a node's backup run, the stop of a task): each read is a pvesh of
  // its own, and a task's end is seen within this.
  milliseconds StatusPollInterval{1000};
  // How long run-and-wait and each wait of a bulk run or of a node's backup
  // run wait for a task, counted from sending or from the wait's start; and
  // how long a task followed by its UPID alone may have a status that
  // cannot be read before the following ends.
  milliseconds TaskWait{std::chrono::minutes(10)};
  // How long run-and-follow looks for the task of a request still running
  // before it shows the request's own output instead.
  milliseconds FindTask{std::chrono::seconds(30)};
  // Long enough for a platform that answers at once to have answered, and
  // usually for a check that fails before any task starts (a locked guest,
  // a guest already running), so that such an outcome is printed under its
  // own request line of a bulk run. A request still running after it runs
  // its task inside it and is judged in the wait phase. The requests do not
  // wait for it to be sent: only the report's lines do.
  milliseconds SettleTime{2000};
  // A bulk run looks this often at requests without an end descriptor (a
  // kernel without pidfd): each look is only a waitpid, so an end is seen
  // soon at no cost to the node.
  milliseconds EndLookInterval{200};
  // The platform answers a stop once the task's worker has ended (it gives
  // it five seconds, then kills it); the end status is read for a while
  // longer.
  milliseconds StopWait{std::chrono::seconds(15)};
  // `pct unlock` through ssh, the whole run (the connection has a shorter
  // limit of its own on ssh's command line).
  milliseconds UnlockTimeout{std::chrono::seconds(30)};
  // A pvesh read, killed when it is reached, so that no read hangs the
  // console.
  milliseconds ReadTimeout{std::chrono::seconds(60)};
  // The read of the next free guest ID, which only suggests the ID a
  // restore offers: shorter than a read's, as nothing depends on it.
  milliseconds NextIDTimeout{std::chrono::seconds(15)};
  // A request through the API that starts no task (apiCall: stopping a
  // task, a backup's protection or notes), killed when it is reached.
  milliseconds RequestTimeout{std::chrono::seconds(120)};
  // A command whose output a viewer shows, killed when it is reached.
  milliseconds ViewerTimeout{std::chrono::seconds(120)};
  // At the program's end on a hang-up or SIGTERM, how long a child it waits
  // on in the foreground (a dialog, a read, a viewer's command) has to end
  // after SIGTERM before it is killed: long enough for any that heeds it,
  // short enough that the end is not held up by one that does not.
  milliseconds KillGrace{2000};
};

// The values in use: the program's own unless a test has installed others.
const programTimings& timings();

// Installs `values` for the life of the guard and puts the previous ones
// back after it; guards nest. The guard keeps its own copy.
class scopedTimings {
 public:
  explicit scopedTimings(const programTimings& values);

 private:
  programTimings values_;
  scopedReplacement<const programTimings> installed_;
};

}  // namespace tarnfold

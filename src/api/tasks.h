// Tracking of the cluster tasks that requests start: the node that serves a
// task, one status read, the task log a page at a time, and a blocking wait
// for the task to stop. Nothing here stops, cancels or retries a task.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "api/json.h"
#include "base/result.h"
// The events of a task's end and of one left running (logTaskEnded,
// logTaskLeftRunning, ...) are the log's; every follower of a task writes them.
#include "os/actionevents.h"

namespace tarnfold {

struct taskStatus {
  std::string Status;      // exactly "stopped" once the task has ended
  std::string ExitStatus;  // "OK", or the platform's failure text; empty while running
};

template <>
inline constexpr auto jsonKeys<taskStatus> = std::array{
    textKey("status", &taskStatus::Status), textKey("exitstatus", &taskStatus::ExitStatus)};

// The task log is read in pages of this many lines.
inline constexpr long taskLogPage = 1000;

// The second colon-separated field of the UPID when it is a valid node name,
// otherwise the local node.
std::string upidNode(const std::string& upid);

result<taskStatus> taskState(const std::string& upid);

// Up to taskLogPage lines from line `start` (0 is the first), without their
// line feeds; an empty list when the read fails.
std::vector<std::string> taskLog(const std::string& upid, long start);
// Every line from line `start` to the end, in one read: for a task that has
// ended, whose log no longer grows, however long its unread tail.
std::vector<std::string> taskLogRest(const std::string& upid, long start);

// The last taskLogPage lines of `lines`, joined by "\n", after a first line
// saying how many came before them when any did.
std::string lastLogPage(const std::vector<std::string>& lines);

// A record rather than a result: after a time-out the log read so far is
// still shown, and the last status still told.
struct taskWaitResult {
  taskStatus Status;  // of the last poll; empty when that read failed
  std::string Log;    // the part of the log the options ask for, lines joined by "\n"
  failure Error;      // set only when the task was not seen stopped by the deadline
  // The reason the last status read failed; then the task's state is not
  // known (with no Error: it has ended, its exit status is not known).
  std::string Unreadable;
};

// This many failed status reads in a row make the status "cannot be read".
inline constexpr int unreadableReads = 3;

struct taskWaitOptions {
  // The request ran the task inside itself and has ended, so the task has
  // ended too: reads that keep failing give its status as unknown at once
  // instead of waiting for the deadline.
  bool RequestEnded = false;
  // Told the reason once unreadableReads reads in a row have failed, while
  // the wait goes on.
  std::function<void(const std::string& reason)> OnUnreadable;
  // What is read of the log once the wait is over: the first page (as a
  // view of it always showed), the end of it (lastLogPage: where a failure
  // tells its reason), or nothing (a caller that shows only the status).
  enum class logPart { firstPage, lastPage, none };
  logPart Log = logPart::firstPage;
};

// Polls every StatusPollInterval (os/timings.h) until the task has stopped
// or `timeout` has passed.
// The first poll is made at once; a failed status read counts as still
// running. Blocks without looking at the interrupt channel.
taskWaitResult waitTask(const std::string& upid, std::chrono::milliseconds timeout);
// The same wait with the deadline counted from `since`, the moment the
// request that started the task was sent; the time-out text still names
// `timeout`.
taskWaitResult waitTask(const std::string& upid, std::chrono::milliseconds timeout,
                        std::chrono::steady_clock::time_point since);
taskWaitResult waitTask(const std::string& upid, std::chrono::milliseconds timeout,
                        std::chrono::steady_clock::time_point since,
                        const taskWaitOptions& options);

// Whether a stopped task succeeded: the platform counts "OK" and "WARNINGS:
// N" (the task logged N warnings and still did its work) as success, every
// other exit status as a failure.
bool taskSucceeded(const std::string& exitStatus);
// "WARNINGS: N" alone: a success that has something to say.
bool endedWithWarnings(const std::string& exitStatus);

// "task still running after 10m0s (see Cluster > Recent tasks)" for 600 s.
std::string stillRunningText(std::chrono::milliseconds timeout);

// A failed task's reason is written in its log, often far above its end
// (a backup job's "ERROR: Backup of VM 104 failed - ..." under a closing
// "job errors"). The most error lines a result repeats:
inline constexpr size_t maxErrorLines = 10;

// Collects a task's error lines (those that begin with "ERROR:" or "TASK
// ERROR:") from its log as it is read, the first maxErrorLines of them. The
// closing "TASK ERROR: STATUS" says no more than the exit status shown
// beside it and is left out of reasonLines.
class taskErrorLines {
 public:
  void add(const std::vector<std::string>& lines);
  // The lines for a task that ended with `exitStatus`; none for a success.
  std::vector<std::string> reasonLines(const std::string& exitStatus) const;

 private:
  std::vector<std::string> lines_;
};

// A task whose status could not be read. "ended; status unknown: REASON"
// for a task known to have ended (its request ran it and has ended), shown
// so and logged with logTaskStatusUnknown; and the time-out text for one
// that may still run, logged with logTaskUnreadable.
std::string statusUnknownText(const std::string& reason);
std::string unreadableText(std::chrono::milliseconds timeout, const std::string& reason);

}  // namespace tarnfold

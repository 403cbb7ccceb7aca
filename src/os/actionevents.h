// The action log's vocabulary: every event the program writes to the log
// (os/actionlog.h), one function each, so that a reader finds all the words
// the log can hold in one file, and the start-up look at tasks left running
// (which reads these lines back) and the code that writes them cannot drift
// apart. Nothing else calls logAction. The parameters are plain text and
// numbers: the callers turn their records into them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace tarnfold {

// The console's start and end: "toolkit VERSION started on node NODE[
// (read-only)] (pid PID)" and "toolkit exited (pid PID)". The process ID
// tells apart consoles that run at once on one node and write the same log.
void logConsoleStarted(const std::string& version, const std::string& node, bool readOnly, int pid);
void logConsoleExited(int pid);

// A change refused in read-only mode: "refused (read-only): WHAT".
void logRefused(const std::string& what);

// How the log names a request in its events: "pvesh ARGS", the arguments
// (pvesh's own, the output option included) as commandLineText writes them.
// A watch of a request whose task is not known yet carries this name.
std::string loggedRequest(const std::vector<std::string>& args);

// "api: pvesh ARGS": a request through the API, logged before it runs so
// that one that then fails or hangs is on record.
void logRequestSent(const std::vector<std::string>& args);

// The preamble of every request through the API, run or detached: in
// read-only mode the refusal (logged, and the failure to show); otherwise
// the request's event (logRequestSent) and no failure.
failure admitRequest(const std::vector<std::string>& args);

// "api failed: REASON", or "api failed: SUBJECT: REASON" when the request
// names what it acts on (a bulk run's "guest 104").
void logRequestFailed(const std::string& subject, const std::string& reason);

// A command run on a host rather than through the API ("pct unlock 104",
// maybe through ssh): "command: COMMAND ARGS" before it runs, "command
// failed: REASON" when it failed.
void logCommandRun(const std::string& command, const std::vector<std::string>& args);
void logCommandFailed(const std::string& reason);

// "task: UPID ended: STATUS" when the console sees a task it started or
// waited for end; with the first of its error lines when it has any: "task:
// UPID ended: STATUS (FIRST ERROR LINE)". Either settles every watch of the
// UPID (os/watches.h).
void logTaskEnded(const std::string& upid, const std::string& exitStatus);
void logTaskEnded(const std::string& upid, const std::string& exitStatus,
                  const std::vector<std::string>& reasonLines);

// "task: TASK still running, no longer followed", the one event of a task
// the console stops watching while it runs on: TASK is its UPID, or the
// request's name (loggedRequest) when its task is not known. The start-up
// look at tasks left running reads this line back.
void logLeftRunning(const std::string& task);
// The same for a task known by its UPID, settling every watch of it.
void logTaskLeftRunning(const std::string& upid);

// A task whose status could not be read: "task: UPID ended; status unknown:
// REASON" for one known to have ended, and "task: UPID status unknown, no
// longer followed: REASON" for one that may still run. Either ends the
// watching, and so settles every watch of the UPID.
void logTaskStatusUnknown(const std::string& upid, const std::string& reason);
void logTaskUnreadable(const std::string& upid, const std::string& reason);

// "task: pvesh ARGS ended, the outcome is unknown": a request that ended
// without a UPID in an output that may have been cut, whose task was not
// found either.
void logRequestOutcomeUnknown(const std::vector<std::string>& args);

// An unlock starts no task whose end the log would record, so its outcome
// is logged itself, naming the guest and the lock it had: "unlocked: ID
// (lock was LOCK)", "unlock failed: ID: REASON".
void logUnlocked(std::int64_t guestID, const std::string& lock);
void logUnlockFailed(std::int64_t guestID, const std::string& reason);

// What a failed forced restore left of the guest it was to replace, which
// the platform removes before it reads the archive: nothing, an empty
// configuration locked 'restore', or what is left could not be read.
void logRestoreLeftNothing(std::int64_t guestID, const std::string& node);
void logRestoreLeftEmptyStub(std::int64_t guestID, const std::string& node);
void logRestoreLeftUnknown(std::int64_t guestID, const std::string& node);

// A bulk run's start, "bulk: TITLE (N guests)" or, for a backup job run one
// request per node, "bulk: TITLE (N nodes)", and its end, "bulk: TITLE:
// COUNTS" with the summary's counts as the report writes them.
void logBulkStarted(const std::string& title, int guests);
void logNodeRunStarted(const std::string& title, int nodes);
void logBulkEnded(const std::string& title, const std::string& counts);

}  // namespace tarnfold

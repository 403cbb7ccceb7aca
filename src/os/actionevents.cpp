/*
 * Turns each event into one log line through logAction, which escapes the text and reports no
 * failure to the caller. A request passes admitRequest first: it is either refused, or logged and
 * let through to be sent. The functions that end the watching of a UPID log first and then call
 * settleWatched, so the watch is settled even when the line could not be written.
 */
#include "os/actionevents.h"

#include "os/actionlog.h"
#include "os/readonly.h"
#include "os/watches.h"
#include "text/commandtext.h"
#include "text/textfmt.h"

namespace tarnfold {

void logConsoleStarted(const std::string& version, const std::string& node, bool readOnly,
                       int pid) {
  // The read-only mark is empty in normal mode and brings its own leading space, so the line has
  // no gap: "node pve1 (pid 812)" or "node pve1 (read-only) (pid 812)".
  logAction("toolkit %s started on node %s%s (pid %d)", version, node,
            std::string(readOnly ? " (read-only)" : ""), pid);
}

void logConsoleExited(int pid) { logAction("toolkit exited (pid %d)", pid); }

void logRefused(const std::string& what) { logAction("refused (read-only): %s", what); }

std::string loggedRequest(const std::vector<std::string>& args) {
  return "pvesh " + commandLineText(args);
}

void logRequestSent(const std::vector<std::string>& args) {
  logAction("api: %s", loggedRequest(args));
}

failure admitRequest(const std::vector<std::string>& args) {
  // Every request changes something; a read-only console sends none. The
  // refusal names the request with its arguments as they are, as it always
  // has.
  if (failure refused = refuseWhenReadOnly("pvesh " + joinLines(args, " "))) return refused;
  logRequestSent(args);
  // An empty failure is the go-ahead; by now the request is already in the log.
  return std::nullopt;
}

void logRequestFailed(const std::string& subject, const std::string& reason) {
  // Without this case an empty subject would leave a stray separator, "api failed: : REASON".
  if (subject.empty())
    logAction("api failed: %s", reason);
  else
    logAction("api failed: %s: %s", subject, reason);
}

void logCommandRun(const std::string& command, const std::vector<std::string>& args) {
  logAction("command: %s %s", command, commandLineText(args));
}

void logCommandFailed(const std::string& reason) { logAction("command failed: %s", reason); }

void logTaskEnded(const std::string& upid, const std::string& exitStatus) {
  logAction("task: %s ended: %s", upid, exitStatus);
  settleWatched(upid);
}

void logTaskEnded(const std::string& upid, const std::string& exitStatus,
                  const std::vector<std::string>& reasonLines) {
  // Guards front() below, which needs at least one line. The shorter overload logs and settles by
  // itself, so returning here keeps the event single.
  if (reasonLines.empty()) {
    logTaskEnded(upid, exitStatus);
    return;
  }
  logAction("task: %s ended: %s (%s)", upid, exitStatus, reasonLines.front());
  settleWatched(upid);
}

// Settles nothing, because `task` may be a request's name instead of a UPID.
void logLeftRunning(const std::string& task) {
  logAction("task: %s still running, no longer followed", task);
}

void logTaskLeftRunning(const std::string& upid) {
  // Shares the one wording that the start-up look reads back.
  logLeftRunning(upid);
  settleWatched(upid);
}

void logTaskStatusUnknown(const std::string& upid, const std::string& reason) {
  logAction("task: %s ended; status unknown: %s", upid, reason);
  settleWatched(upid);
}

void logTaskUnreadable(const std::string& upid, const std::string& reason) {
  logAction("task: %s status unknown, no longer followed: %s", upid, reason);
  settleWatched(upid);
}

// Named by loggedRequest, so the text matches the request's earlier "api:" line; with no UPID
// there is nothing to settle by one.
void logRequestOutcomeUnknown(const std::vector<std::string>& args) {
  logAction("task: %s ended, the outcome is unknown", loggedRequest(args));
}

void logUnlocked(std::int64_t guestID, const std::string& lock) {
  logAction("unlocked: %s (lock was %s)", std::to_string(guestID), lock);
}

void logUnlockFailed(std::int64_t guestID, const std::string& reason) {
  logAction("unlock failed: %s: %s", std::to_string(guestID), reason);
}

// The three restore events carry a guest ID, not a UPID, and settle no watch.
void logRestoreLeftNothing(std::int64_t guestID, const std::string& node) {
  logAction(
      "restore: original guest %ld on %s was removed before the restore failed; nothing is "
      "left of it",
      guestID, node);
}

void logRestoreLeftEmptyStub(std::int64_t guestID, const std::string& node) {
  logAction(
      "restore: original guest %ld on %s was removed before the restore failed; an empty "
      "configuration locked 'restore' is left",
      guestID, node);
}

void logRestoreLeftUnknown(std::int64_t guestID, const std::string& node) {
  logAction(
      "restore: forced restore of guest %ld on %s failed; what is left of the original could "
      "not be read",
      guestID, node);
}

void logBulkStarted(const std::string& title, int guests) {
  logAction("bulk: %s (%d guests)", title, guests);
}

void logNodeRunStarted(const std::string& title, int nodes) {
  logAction("bulk: %s (%d nodes)", title, nodes);
}

void logBulkEnded(const std::string& title, const std::string& counts) {
  logAction("bulk: %s: %s", title, counts);
}

}  // namespace tarnfold

/*
 * Checks what the action log holds after each event is written, and which events close the watch
 * on a running task. Tables pair a call with its expected outcome, and a loop runs each row inside
 * a fresh testkit::consoleSession whose actionLog() is read back afterwards. The first test
 * compares exact wording, the second sends the same arguments through admitRequest in both modes,
 * and the third counts lines around logWatchesLeftRunning to see whether a watchedTask was still
 * open. The upid and args constants feed all of this, so changing either affects several tests.
 */
#include "os/actionevents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "os/readonly.h"
#include "os/watches.h"
#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;

// The closing colon belongs to the UPID, so an expected line reads "root@pam: ended: OK". Lines
// naming a task are concatenated from this constant, whereas most of those showing args are
// spelled out and have to be edited along with it.
const std::string upid = "UPID:pve1:0000A1B2:0001C3D4:65A0B1C2:vzdump:104:root@pam:";
// An argument with a blank: the log quotes it, so that it reads as one.
const std::vector<std::string> args = {"create",           "/nodes/pve1/vzdump",
                                       "--notes-template", "{{guestname}} nightly",
                                       "--output-format",  "json"};

// One row of a table. The call is stored rather than made, because it has to run after the loop
// has opened the row's session; a call made while the table is built would write before that
// session exists.
struct eventCase {
  const char* Name;
  std::function<void()> Write;
  // The whole text of the event without a time stamp. The settling table leaves it empty, as its
  // loop never reads it.
  std::string Line;
};

// Every event and the exact line it writes: the start-up look at tasks left
// running and whoever reads the log rely on these words.
TEST(actionEvents, EachWritesItsLine) {
  // The lambdas need no captures because upid and args live at namespace scope. An event with an
  // optional part has a row with it and a row without: the read-only mark, the subject of a failed
  // request, the error lines of a task.
  const std::vector<eventCase> cases = {
      {"console started", [] { logConsoleStarted("V0.4.0", "pve1", false, 4321); },
       "toolkit V0.4.0 started on node pve1 (pid 4321)"},
      {"console started read-only", [] { logConsoleStarted("V0.4.0", "pve2", true, 7); },
       "toolkit V0.4.0 started on node pve2 (read-only) (pid 7)"},
      {"console exited", [] { logConsoleExited(4321); }, "toolkit exited (pid 4321)"},
      {"refused", [] { logRefused("pct unlock 104"); }, "refused (read-only): pct unlock 104"},
      {"request sent", [] { logRequestSent(args); },
       "api: pvesh create /nodes/pve1/vzdump --notes-template '{{guestname}} nightly' "
       "--output-format json"},
      {"request failed", [] { logRequestFailed("", "exit status 255: no quorum"); },
       "api failed: exit status 255: no quorum"},
      {"request failed for a subject",
       [] { logRequestFailed("guest 104", "exit status 2: locked"); },
       "api failed: guest 104: exit status 2: locked"},
      {"command run",
       [] {
         logCommandRun("ssh", {"root@10.0.0.2", "--", "pct", "unlock", "104"});
       },
       "command: ssh root@10.0.0.2 -- pct unlock 104"},
      {"command failed", [] { logCommandFailed("timed out after 30s"); },
       "command failed: timed out after 30s"},
      {"task ended", [] { logTaskEnded(upid, "OK"); }, "task: " + upid + " ended: OK"},
      {"task ended without error lines", [] { logTaskEnded(upid, "job errors", {}); },
       "task: " + upid + " ended: job errors"},
      {"task ended with error lines",
       [] {
         // Two error lines go in and only the first comes out, in parentheses; "ERROR: second"
         // appearing anywhere would fail the exact match.
         logTaskEnded(upid, "job errors",
                      {"ERROR: Backup of VM 104 failed - no space", "ERROR: second"});
       },
       "task: " + upid + " ended: job errors (ERROR: Backup of VM 104 failed - no space)"},
      {"task left running", [] { logTaskLeftRunning(upid); },
       "task: " + upid + " still running, no longer followed"},
      {"request left running", [] { logLeftRunning(loggedRequest(args)); },
       "task: pvesh create /nodes/pve1/vzdump --notes-template '{{guestname}} nightly' "
       "--output-format json still running, no longer followed"},
      {"status unknown", [] { logTaskStatusUnknown(upid, "exit status 1: timeout"); },
       "task: " + upid + " ended; status unknown: exit status 1: timeout"},
      {"status unreadable", [] { logTaskUnreadable(upid, "exit status 1: timeout"); },
       "task: " + upid + " status unknown, no longer followed: exit status 1: timeout"},
      {"outcome unknown", [] { logRequestOutcomeUnknown(args); },
       "task: pvesh create /nodes/pve1/vzdump --notes-template '{{guestname}} nightly' "
       "--output-format json ended, the outcome is unknown"},
      {"unlocked", [] { logUnlocked(104, "backup"); }, "unlocked: 104 (lock was backup)"},
      {"unlock failed", [] { logUnlockFailed(104, "exit status 2: no lock"); },
       "unlock failed: 104: exit status 2: no lock"},
      {"restore left nothing", [] { logRestoreLeftNothing(203, "pve2"); },
       "restore: original guest 203 on pve2 was removed before the restore failed; nothing is "
       "left of it"},
      {"restore left a stub", [] { logRestoreLeftEmptyStub(103, "pve1"); },
       "restore: original guest 103 on pve1 was removed before the restore failed; an empty "
       "configuration locked 'restore' is left"},
      {"restore left unknown", [] { logRestoreLeftUnknown(103, "pve1"); },
       "restore: forced restore of guest 103 on pve1 failed; what is left of the original "
       "could not be read"},
      {"bulk started", [] { logBulkStarted("Start all guests of pool prod", 39); },
       "bulk: Start all guests of pool prod (39 guests)"},
      {"node run started", [] { logNodeRunStarted("Run backup job nightly now", 3); },
       "bulk: Run backup job nightly now (3 nodes)"},
      {"bulk ended",
       [] { logBulkEnded("Start all guests of pool prod", "38 succeeded, 1 failed"); },
       "bulk: Start all guests of pool prod: 38 succeeded, 1 failed"},
  };
  for (const eventCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testkit::consoleSession session;
    c.Write();
    // A single-element match also fails when an event writes a second line or none at all.
    EXPECT_THAT(session.actionLog(), ElementsAre(c.Line));
  }
}

// The preamble of a request: refused and logged so in read-only mode, with
// the arguments as they are; otherwise logged as the log names requests,
// before anything is sent.
TEST(actionEvents, ARequestIsRefusedInReadOnlyModeOrLoggedBeforeItIsSent) {
  struct modeCase {
    // Serves both as the mode to set and as the expected answer to whether the request is refused.
    bool ReadOnly;
    std::string Line;
  };
  // The same arguments read differently in the two rows: the sent form puts quotes around
  // '{{guestname}} nightly', the refused form leaves the blank bare.
  const std::vector<modeCase> cases = {
      {false,
       "api: pvesh create /nodes/pve1/vzdump --notes-template '{{guestname}} nightly' "
       "--output-format json"},
      {true,
       "refused (read-only): pvesh create /nodes/pve1/vzdump --notes-template {{guestname}} "
       "nightly --output-format json"},
  };
  for (const modeCase& c : cases) {
    SCOPED_TRACE(c.ReadOnly ? "read-only" : "read-write");
    testkit::consoleSession session;
    setReadOnlyMode(c.ReadOnly);
    const failure refused = admitRequest(args);
    // The mode outlasts the call, so it is switched back before any check runs; otherwise later
    // tests in this process would start in read-only mode.
    setReadOnlyMode(false);
    EXPECT_EQ(refused.has_value(), c.ReadOnly);
    if (refused) {
      EXPECT_THAT(refused->Text, testing::HasSubstr("read-only mode: nothing was sent"));
    }
    // Exactly one line in either mode: admitRequest writes the "api:" line itself, so a caller
    // that also used logRequestSent would log the request twice.
    EXPECT_THAT(session.actionLog(), ElementsAre(c.Line));
  }
}

// A task's end (its status known or not) and its abandonment by UPID settle
// every watch of it, so an end by a signal does not log it again; the bare
// left-running event (a request's name, or the signal's own list) settles
// nothing.
TEST(actionEvents, EndAndAbandonmentByUPIDSettleItsWatches) {
  const std::vector<eventCase> settling = {
      {"ended", [] { logTaskEnded(upid, "OK"); }, ""},
      {"ended with error lines", [] { logTaskEnded(upid, "job errors", {"ERROR: x"}); }, ""},
      {"left running", [] { logTaskLeftRunning(upid); }, ""},
      {"status unknown", [] { logTaskStatusUnknown(upid, "timed out"); }, ""},
      {"unreadable", [] { logTaskUnreadable(upid, "timed out"); }, ""},
  };
  for (const eventCase& c : settling) {
    SCOPED_TRACE(c.Name);
    testkit::consoleSession session;
    // A named object, so that the watch lives until the end of the iteration; a temporary would be
    // gone before the event is written.
    const watchedTask watch(upid);
    c.Write();
    // Counted after the event, so its own line is included. A watch left open would then add one
    // more, for example taking the count from 1 to 2.
    const size_t written = session.actionLog().size();
    logWatchesLeftRunning();
    EXPECT_EQ(session.actionLog().size(), written);
  }
  // The counterpart of the loop: here the watch stays open and logWatchesLeftRunning does write a
  // line for it, which shows that the unchanged counts above come from settling. The watch goes by
  // the request's text while the event names the UPID, so the two lines differ and their order can
  // be checked.
  testkit::consoleSession session;
  const watchedTask watch(loggedRequest(args));
  logLeftRunning(upid);
  logWatchesLeftRunning();
  EXPECT_THAT(session.actionLog(),
              ElementsAre("task: " + upid + " still running, no longer followed",
                          "task: " + loggedRequest(args) + " still running, no longer followed"));
}

}  // namespace
}  // namespace tarnfold

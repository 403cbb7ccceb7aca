#include "backups/noderun.h"

#include <chrono>
#include <optional>
#include <utility>

#include "api/pvesh.h"
#include "api/taskrequest.h"
#include "api/tasks.h"
#include "os/actionevents.h"
#include "os/timings.h"
#include "text/termsafe.h"
#include "text/textfmt.h"
#include "ui/viewers.h"

namespace tarnfold {

namespace {

std::string guestIDs(const std::vector<guest>& guests) {
  std::vector<std::string> ids;
  for (const guest& g : guests) ids.push_back(std::to_string(g.ID));
  return joinLines(ids, ", ");
}

// Each request is a pvesh of its own, a full interpreter of the platform's
// API on this node, and runs as long as its task: no more than a pool's
// bulk run keeps running at once.
constexpr size_t maxRunningRequests = 4;

struct sentRun {
  nodeBackup Run;
  std::optional<taskRequest> Request;  // nothing when it could not be started
  bool LeftRunning = false;            // still running a whole task wait after it was sent
};

bool running(sentRun& s) { return s.Request && !s.LeftRunning && !s.Request->Child.ended(); }

// Waits until fewer than maxRunningRequests requests run. One that has run
// for a whole task wait is no longer waited for: it keeps running, and the
// wait phase reports it so.
void waitForFreeSlot(std::vector<sentRun>& sent) {
  const auto wait = timings().TaskWait;
  for (;;) {
    sentRun* oldest = nullptr;
    size_t busy = 0;
    for (sentRun& s : sent) {
      if (!running(s)) continue;
      if (!oldest) oldest = &s;
      ++busy;
    }
    if (busy < maxRunningRequests) return;
    if (!oldest->Request->Child.waitUntil(oldest->Request->Sent + wait)) oldest->LeftRunning = true;
  }
}

// A job whose backups were all made but logged warnings ends "WARNINGS: N".
bool succeeded(const std::string& exitStatus) {
  return exitStatus == "OK" || exitStatus.rfind("WARNINGS: ", 0) == 0;
}

}  // namespace

void runNodeBackups(const std::string& title, std::vector<nodeBackup> runs) {
  const int n = static_cast<int>(runs.size());
  writeTerminal("\033[2J\033[H" + sprintfText("=== %s ===\n\n", terminalSafe(title)));
  logNodeRunStarted(title, n);

  // A node's request runs as long as its task, so all go out before the
  // first wait: the nodes back up their guests at the same time.
  int failed = 0;
  std::vector<sentRun> sent;
  sent.reserve(runs.size());
  for (int i = 0; i < n; ++i) {
    nodeBackup& run = runs[static_cast<size_t>(i)];
    waitForFreeSlot(sent);
    writeTerminal(
        sprintfText("[%d/%d] %s (%s): requesting...\n", i + 1, n, run.Node, guestIDs(run.Guests)));
    result<taskRequest> request =
        sendTaskRequest("create", "/nodes/" + run.Node + "/vzdump", run.Params);
    sentRun s{std::move(run), std::nullopt};
    if (!request) {
      writeTerminal(sprintfText("      FAILED: %s\n", terminalSafe(request.error().Text)));
      ++failed;
    } else {
      s.Request = std::move(*request);
    }
    sent.push_back(std::move(s));
  }

  writeTerminal("\nWaiting for the backups to finish...\n");
  const auto wait = timings().TaskWait;
  for (sentRun& s : sent) {
    if (!s.Request) continue;
    const std::string& node = s.Run.Node;
    taskRequest& request = *s.Request;
    const auto waitStart = std::chrono::steady_clock::now();
    if (s.LeftRunning || !request.Child.waitUntil(waitStart + wait)) {
      writeTerminal(sprintfText("  %s: %s\n", node, terminalSafe(stillRunningText(wait))));
      const std::string upid = findRunningTask(request);
      if (upid.empty())
        logLeftRunning("pvesh " + joinLines(request.Args, " "));
      else
        logTaskLeftRunning(upid);
      ++failed;
      continue;
    }
    result<requestEnd> end = requestOutcome(request);
    if (!end) {
      writeTerminal(sprintfText("  %s: FAILED (%s)\n", node, terminalSafe(end.error().Text)));
      ++failed;
      continue;
    }
    if (end->Answer.UPID.empty()) {
      writeTerminal(sprintfText("  %s: done\n", node));
      continue;
    }
    const std::string upid = end->Answer.UPID;
    taskWaitResult w = waitTask(upid, wait, waitStart);
    if (w.Error) {
      writeTerminal(sprintfText("  %s: %s\n", node, terminalSafe(w.Error->Text)));
      logTaskLeftRunning(upid);
      ++failed;
      continue;
    }
    logTaskEnded(upid, w.Status.ExitStatus);
    if (w.Status.ExitStatus == "OK") {
      writeTerminal(sprintfText("  %s: OK\n", node));
    } else if (succeeded(w.Status.ExitStatus)) {
      writeTerminal(sprintfText("  %s: OK (%s)\n", node, terminalSafe(w.Status.ExitStatus)));
    } else {
      writeTerminal(sprintfText("  %s: FAILED (%s)\n", node, terminalSafe(w.Status.ExitStatus)));
      ++failed;
    }
  }

  writeTerminal(sprintfText("\nFinished: %d succeeded, %d failed.\n", n - failed, failed));
  waitEnter();
}

}  // namespace tarnfold

#include "backups/noderun.h"

#include <utility>

#include "api/pvesh.h"
#include "api/watchedrequest.h"
#include "os/actionevents.h"
#include "taskviews/requestrun.h"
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

}  // namespace

void runNodeBackups(const std::string& title, std::vector<nodeBackup> runs) {
  const int n = static_cast<int>(runs.size());
  showRunHeading(title);
  logNodeRunStarted(title, n);

  // A node's request runs as long as its task, so all go out before the
  // first wait, as many at once as a run allows: the nodes back up their
  // guests at the same time.
  int failed = 0;
  requestRun run(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const nodeBackup& node = runs[i];
    while (run.runningCount() >= maxRunningRequests)
      run.waitForAnEnd(std::chrono::steady_clock::time_point::max());
    writeTerminal(sprintfText("[%d/%d] %s (%s): requesting...\n", static_cast<int>(i + 1), n,
                              node.Node, guestIDs(node.Guests)));
    watchedRequest& watched =
        run.send(i, {"create", "/nodes/" + node.Node + "/vzdump", node.Params}, std::string());
    if (watched.current() == watchedRequest::state::failedToSend) {
      writeTerminal(sprintfText("      FAILED: %s\n", terminalSafe(watched.failureText())));
      ++failed;
    }
  }

  writeTerminal("\nWaiting for the backups to finish...\n");
  runWaitOptions options;
  // The first page of the log is read as it always was; the report and the
  // end event give the exit status alone.
  options.Log = taskWaitOptions::logPart::firstPage;
  options.ReasonsFromLog = false;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (run.at(i).current() == watchedRequest::state::failedToSend) continue;
    const runOutcome outcome = awaitOutcome(run, i, options);
    writeTerminal(sprintfText("  %s: %s\n", runs[i].Node, outcome.Line));
    if (outcome.Kind == runOutcome::kind::failed) ++failed;
  }

  writeTerminal(sprintfText("\nFinished: %d succeeded, %d failed.\n", n - failed, failed));
  waitEnter();
}

}  // namespace tarnfold

#include "pools/bulk.h"

#include <chrono>
#include <utility>

#include "api/tasks.h"
#include "host/actionlog.h"
#include "host/dialogs.h"
#include "host/termsafe.h"
#include "host/textfmt.h"
#include "host/validate.h"
#include "host/viewers.h"
#include "inventory/listings.h"
#include "pools/pools.h"

namespace tarnfold {

namespace {

// Counted from the start of each wait, not of the run.
constexpr auto taskWaitTimeout = std::chrono::seconds(600);

// The confirmation lists this many targets, then how many more there are.
constexpr int confirmListLimit = 12;

// A request whose answer was a task identifier.
struct pending {
  guest g;
  std::string upid;
};

bool qualifies(const std::string& action, const guest& g) {
  if (action == "start") return g.Status == "stopped" && !g.Template;
  if (action == "shutdown") return g.Status == "running";
  if (action == "snapshot") return !g.Template;
  return false;
}

// Everything the action needs before the confirmation; OK is false when the
// operator gave up (or was told why) on the way.
struct plannedAction {
  std::string Verb;
  guestRequest Request;
  bool Destructive = false;
  bool OK = false;
};

plannedAction planFor(const std::string& action) {
  if (action == "start") {
    return {"Start", [](const guest& g) { return apiCall("create", g.path("/status/start"), {}); },
            false, true};
  }
  if (action == "shutdown") {
    return {"Gracefully shut down",
            [](const guest& g) {
              return apiCall("create", g.path("/status/shutdown"), {"--timeout", "60"});
            },
            true, true};
  }
  // One name for the whole run, asked before the confirmation so that the
  // question can be answered knowing everything that will be sent.
  typedValue name = askSnapshotName();
  if (!name.OK) return {};
  return {"Snapshot '" + name.Value + "' on",
          [snapname = name.Value](const guest& g) {
            return apiCall("create", g.path("/snapshot"), {"--snapname", snapname});
          },
          true, true};
}

}  // namespace

void poolAction(const std::string& action) {
  if (action != "start" && action != "shutdown" && action != "snapshot") return;
  pickedPool p = pickPool();
  if (!p.OK) return;
  guestList inventory = listGuests("");
  if (inventory.Err) {
    message("Error", "Could not list guests:\n" + inventory.Err->Text);
    return;
  }
  std::vector<guest> targets;
  for (guest& g : poolMembers(inventory.Guests, p.ID)) {
    if (qualifies(action, g)) targets.push_back(std::move(g));
  }
  if (targets.empty()) {
    message("Nothing to do", "No guests in pool '" + p.ID + "' match this action.");
    return;
  }
  plannedAction plan = planFor(action);
  if (!plan.OK) return;
  const std::string question = sprintfText("%s these %d guests in pool '%s'?\n\n%s", plan.Verb,
                                           static_cast<int>(targets.size()), p.ID,
                                           describeGuests(targets, confirmListLimit));
  if (!confirmAction(question, plan.Destructive)) return;
  bulkRun(plan.Verb + " pool " + p.ID, targets, plan.Request);
}

void bulkRun(const std::string& title, const std::vector<guest>& targets, const guestRequest& fn) {
  // Names, error texts and exit statuses come from the cluster and may hold
  // terminal controls; only the screen clear and home are the program's own.
  // An error text of several lines thus prints as one, which also keeps every
  // line of the report the program's.
  const int n = static_cast<int>(targets.size());
  writeTerminal("\033[2J\033[H" + sprintfText("=== %s ===\n\n", terminalSafe(title)));
  logAction("bulk: %s (%d guests)", title, n);

  // Every request goes out before the first wait, so the cluster works on
  // all the tasks at once while their results are collected in turn.
  int failed = 0;
  std::vector<pending> queue;
  for (int i = 0; i < n; ++i) {
    const guest& g = targets[static_cast<size_t>(i)];
    writeTerminal(
        sprintfText("[%d/%d] %s: requesting...\n", i + 1, n, terminalSafe(g.shortText())));
    apiAnswer answer = fn(g);
    if (answer.Err) {
      writeTerminal(sprintfText("      FAILED: %s\n", terminalSafe(answer.Err->Text)));
      ++failed;
    } else if (patterns().upidRe.matches(answer.Out)) {
      queue.push_back({g, std::move(answer.Out)});
    } else {
      writeTerminal("      done\n");
    }
  }

  if (!queue.empty()) writeTerminal("\nWaiting for tasks to finish...\n");
  for (const pending& p : queue) {
    const std::string who = terminalSafe(p.g.shortText());
    taskWaitResult w = waitTask(p.upid, taskWaitTimeout);
    if (w.Err) {
      writeTerminal(sprintfText("  %s: %s\n", who, terminalSafe(w.Err->Text)));
      ++failed;
    } else if (w.Status.ExitStatus == "OK") {
      writeTerminal(sprintfText("  %s: OK\n", who));
    } else {
      writeTerminal(sprintfText("  %s: FAILED (%s)\n", who, terminalSafe(w.Status.ExitStatus)));
      ++failed;
    }
  }

  writeTerminal(sprintfText("\nFinished: %d succeeded, %d failed.\n", n - failed, failed));
  waitEnter();
}

}  // namespace tarnfold

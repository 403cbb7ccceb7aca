#include "pools/bulk.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "api/pvesh.h"
#include "api/tasks.h"
#include "api/watchedrequest.h"
#include "inventory/listings.h"
#include "os/actionevents.h"
#include "os/timings.h"
#include "pools/pools.h"
#include "taskviews/requestrun.h"
#include "text/commandtext.h"
#include "text/patterns.h"
#include "text/termsafe.h"
#include "text/textfmt.h"
#include "ui/dialogs.h"
#include "ui/prompts.h"
#include "ui/viewers.h"

namespace tarnfold {

namespace {

// The confirmation lists this many targets, then how many more there are.
constexpr int confirmListLimit = 12;

// One request of a run: what the report calls it ("100 web01 [VM] on
// pve1"), what its failure event names ("guest 100"), and the request.
struct bulkTarget {
  std::string Label;
  std::string Subject;
  plannedRequest Planned;
};

// Sends every target's request and reports as bulkRun does; `guests` is how
// many guests the requests are for, for the start event.
void runBulkTargets(const std::string& title, const std::vector<bulkTarget>& targets,
                    const std::vector<guest>& leftOut, int guests);

// Whether the first outcome of a sent request can be printed under its
// request line: it has ended, could not be started, or has run past the
// settle time (then it runs its task and is judged later).
bool settled(watchedRequest& watched) {
  return watched.current() == watchedRequest::state::failedToSend ||
         watched.request().Child.ended() ||
         std::chrono::steady_clock::now() >= watched.request().Sent + timings().SettleTime;
}

// The closing line; the warning count only where a task had warnings, so
// that a clean run reads as it always has.
// The warning and not-done counts appear only where there were any, so a
// run without either ends with the summary it always had.
// "38 succeeded, 1 failed": the counts as the summary line and the log's
// summary event give them.
std::string countsText(int succeeded, int warned, int failed, int notDone) {
  std::string text = sprintfText("%d succeeded", succeeded);
  if (warned > 0) text += sprintfText(" (%d with warnings)", warned);
  text += sprintfText(", %d failed", failed);
  if (notDone > 0) text += sprintfText(", %d not done", notDone);
  return text;
}

std::string summaryLine(int succeeded, int warned, int failed, int notDone) {
  return "\nFinished: " + countsText(succeeded, warned, failed, notDone) + ".\n";
}

bool qualifies(bulkAction action, const guest& g) {
  switch (action) {
    case bulkAction::start:
      return g.Status == "stopped" && !g.Template;
    case bulkAction::shutdown:
      return g.Status == "running";
    case bulkAction::snapshot:
      return !g.Template;
    // Only a VM can be paused; the platform lists a paused one as such.
    case bulkAction::suspend:
      return g.Type == "qemu" && g.Status == "running";
    case bulkAction::resume:
      return g.Type == "qemu" && g.Status == "paused";
    case bulkAction::backup:
      return !g.Template;
    // A paused VM's process runs too, and is powered off the same way.
    case bulkAction::stop:
      return g.Status == "running" || g.Status == "paused";
  }
  return false;
}

// A member whose node has been silent for minutes: the cluster gives its
// place and no state, so it can be neither judged nor reached.
bool onSilentNode(const guest& g) { return g.Status == "unknown"; }

// The pool's members, as the pool lists them, each with its record from the
// inventory where that has one (it carries the HA state the pool read
// lacks).
std::vector<guest> withInventoryRecords(std::vector<guest> members,
                                        const std::vector<guest>& inventory) {
  for (guest& m : members) {
    auto it = std::lower_bound(inventory.begin(), inventory.end(), m.ID,
                               [](const guest& g, int64_t id) { return g.ID < id; });
    if (it != inventory.end() && it->ID == m.ID && it->Type == m.Type) {
      const std::string poolID = m.Pool;
      m = *it;
      m.Pool = poolID;
    }
  }
  return members;
}

// "300 [VM] on pve3": a silent node's entry has no name.
std::string leftOutText(const guest& g) {
  if (!g.Name.empty()) return g.shortText();
  return std::to_string(g.ID) + " " + std::string(g.kindMark()) + " on " + g.Node;
}

// "pve3", "pve3 and pve4", "pve3, pve4 and pve5"
std::string nodeList(const std::vector<std::string>& nodes) {
  std::string out;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) out += i + 1 == nodes.size() ? " and " : ", ";
    out += nodes[i];
  }
  return out;
}

// "\n\n1 guest on offline node pve3 is left out:\n  300 [VM] on pve3", or
// nothing when every member could be tried.
std::string leftOutNote(const std::vector<guest>& leftOut) {
  if (leftOut.empty()) return {};
  std::vector<std::string> nodes;
  for (const guest& g : leftOut)
    if (std::find(nodes.begin(), nodes.end(), g.Node) == nodes.end()) nodes.push_back(g.Node);
  const bool one = leftOut.size() == 1;
  std::string text =
      sprintfText("\n\n%d %s on offline %s %s %s left out:", static_cast<int>(leftOut.size()),
                  one ? "guest" : "guests", nodes.size() == 1 ? "node" : "nodes", nodeList(nodes),
                  one ? "is" : "are");
  for (size_t i = 0; i < leftOut.size(); ++i) {
    if (i == static_cast<size_t>(confirmListLimit)) {
      text += sprintfText("\n...and %d more", static_cast<int>(leftOut.size() - i));
      break;
    }
    text += "\n  " + leftOutText(leftOut[i]);
  }
  return text;
}

// The HA manager turns the shutdown of a guest it manages into its stop with
// the time-out, which powers the guest off when the time-out passes.
std::string haShutdownNote(const std::vector<guest>& targets) {
  std::vector<guest> managed;
  for (const guest& g : targets)
    if (!g.HAState.empty()) managed.push_back(g);
  if (managed.empty()) return {};
  const bool one = managed.size() == 1;
  return sprintfText(
      "\n\n%d of these guests %s managed by HA: the HA manager powers %s off if %s not shut "
      "down when the 60 seconds pass.\n%s",
      static_cast<int>(managed.size()), one ? "is" : "are", one ? "it" : "them",
      one ? "it has" : "they have", describeGuests(managed, confirmListLimit));
}

// Everything the action needs before the confirmation.
struct plannedAction {
  std::string Verb;
  guestRequest Request;
  bool Destructive = false;
};

// Nothing when the operator gave up (or was told why) on the way.
std::optional<plannedAction> planFor(bulkAction action) {
  switch (action) {
    case bulkAction::start:
      return plannedAction{"Start", [](const guest& g) { return powerRequest(g, "start"); }, false};
    case bulkAction::shutdown:
      return plannedAction{"Gracefully shut down",
                           [](const guest& g) { return powerRequest(g, "shutdown"); }, true};
    case bulkAction::suspend:
      return plannedAction{"Suspend", [](const guest& g) { return powerRequest(g, "suspend"); },
                           true};
    case bulkAction::resume:
      return plannedAction{"Resume", [](const guest& g) { return powerRequest(g, "resume"); },
                           false};
    case bulkAction::stop:
      return plannedAction{"Stop", [](const guest& g) { return powerRequest(g, "stop"); }, true};
    case bulkAction::backup:
    case bulkAction::snapshot:
      break;
  }
  // One name for the whole run, asked before the confirmation so that the
  // question can be answered knowing everything that will be sent.
  std::optional<std::string> name = askSnapshotName();
  if (!name) return std::nullopt;
  return plannedAction{"Snapshot '" + *name + "' on",
                       [snapname = *name](const guest& g) { return snapshotRequest(g, snapname); },
                       true};
}

struct backupStorageName {
  std::string Storage;
};

}  // namespace

template <>
inline constexpr auto jsonKeys<backupStorageName> =
    std::array{textKey("storage", &backupStorageName::Storage)};

namespace {

// The backup storages that every one of `nodes` has enabled, by name, as
// every storage menu orders them: one storage for the whole run, reached by
// each node's request. Nothing when a message box has said why none can be chosen.
std::optional<std::string> pickSharedBackupStorage(const std::vector<std::string>& nodes) {
  std::vector<std::string> common;
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::vector<backupStorageName> listed;
    failure error = pveshGet(listed, "/nodes/" + nodes[i] + "/storage",
                             {"--content", "backup", "--enabled", "1"});
    if (error) {
      message("Storage error",
              "Could not list backup storage on " + nodes[i] + ":\n" + error->Text);
      return std::nullopt;
    }
    std::vector<std::string> names;
    for (const backupStorageName& s : listed)
      if (patterns().StorageName.matches(s.Storage)) names.push_back(s.Storage);
    if (i == 0) {
      common = names;
      continue;
    }
    std::erase_if(common, [&names](const std::string& c) {
      return std::find(names.begin(), names.end(), c) == names.end();
    });
  }
  if (common.empty()) {
    message("No backup storage",
            "No enabled backup storage is available on every node of these guests (" +
                nodeList(nodes) + ").");
    return std::nullopt;
  }
  std::sort(common.begin(), common.end());
  std::vector<std::string> items;
  for (const std::string& c : common) items.insert(items.end(), {c, "backup storage"});
  std::string answer = menu("Backup storage", "Select a storage:", items);
  if (answer.empty()) return std::nullopt;
  return answer;
}

// The platform backs up the guests of one request one after the other on
// their node, so the pool's guests go in one request per node, side by side.
// Older backups are kept: pruning is a decision of its own.
void backUpPool(const std::string& poolID, const std::vector<guest>& targets,
                const std::vector<guest>& leftOut) {
  std::vector<std::string> nodes;
  for (const guest& g : targets)
    if (std::find(nodes.begin(), nodes.end(), g.Node) == nodes.end()) nodes.push_back(g.Node);
  std::sort(nodes.begin(), nodes.end());
  std::optional<std::string> storage = pickSharedBackupStorage(nodes);
  if (!storage) return;
  std::string question = sprintfText(
      "Back up these %d guests in pool '%s'?\n\n%s\n\nStorage: %s\nMode: snapshot\n"
      "Compression: zstd\n\nOne backup job per node; older backups are kept.",
      static_cast<int>(targets.size()), poolID, describeGuests(targets, confirmListLimit),
      *storage);
  question += leftOutNote(leftOut);
  std::vector<bulkTarget> requests;
  for (const std::string& node : nodes) {
    std::vector<std::string> ids;
    for (const guest& g : targets)
      if (g.Node == node) ids.push_back(std::to_string(g.ID));
    requests.push_back({"node " + node + " (" + joinLines(ids, ", ") + ")",
                        "node " + node,
                        {"create",
                         "/nodes/" + node + "/vzdump",
                         {"--vmid", joinLines(ids, ","), "--storage", *storage, "--mode",
                          "snapshot", "--compress", "zstd", "--remove", "0"}}});
  }
  const plannedRequest& first = requests.front().Planned;
  question += runsNote(requestText(first.Method, first.Path, first.Params), requests.size() - 1);
  if (!confirmAction(question, false)) return;
  runBulkTargets("Back up pool " + poolID, requests, leftOut, static_cast<int>(targets.size()));
}

// The first guest's request stands for all of them: the others differ only
// in the guest.
std::string bulkRunsNote(const std::vector<guest>& targets, const guestRequest& makeRequest) {
  if (targets.empty()) return {};
  const plannedRequest first = makeRequest(targets.front());
  return runsNote(requestText(first.Method, first.Path, first.Params), targets.size() - 1);
}

}  // namespace

bulkActionText actionText(bulkAction action) {
  switch (action) {
    case bulkAction::start:
      return {"start", "Start all stopped guests in a pool"};
    case bulkAction::shutdown:
      return {"shutdown", "Gracefully shut down all running guests in a pool"};
    case bulkAction::snapshot:
      return {"snapshot", "Snapshot all guests in a pool"};
    case bulkAction::suspend:
      return {"suspend", "Suspend all running VMs in a pool"};
    case bulkAction::resume:
      return {"resume", "Resume all paused VMs in a pool"};
    case bulkAction::backup:
      return {"backup", "Back up all guests"};
    case bulkAction::stop:
      return {"stop", "Stop all guests"};
  }
  return {};
}

namespace {

const char* const stopNote =
    "\n\nThis immediately powers off the guests without shutting down their OS. Unsaved data may "
    "be lost.";

}  // namespace

void poolAction(bulkAction action) {
  // The resource list read for the picker serves the run too.
  std::optional<result<std::vector<guest>>> inventoryRead;
  std::optional<std::string> poolID = pickPool(inventoryRead);
  if (!poolID || !inventoryRead) return;
  result<std::vector<guest>>& inventory = *inventoryRead;
  if (!inventory) {
    message("Error", "Could not list guests:\n" + inventory.error().Text);
    return;
  }
  // The pool says which guests it holds: the resource list stops naming the
  // pool of a guest whose node has gone silent, which would leave it out
  // without a word.
  result<std::vector<guest>> members = readPoolMembers(*poolID);
  if (!members) {
    message("Error", "Could not read pool '" + *poolID + "':\n" + members.error().Text);
    return;
  }
  std::vector<guest> targets, leftOut;
  for (guest& g : withInventoryRecords(std::move(*members), *inventory)) {
    if (onSilentNode(g))
      leftOut.push_back(std::move(g));
    else if (qualifies(action, g))
      targets.push_back(std::move(g));
  }
  if (targets.empty()) {
    message("Nothing to do",
            "No guests in pool '" + *poolID + "' match this action." + leftOutNote(leftOut));
    return;
  }
  if (action == bulkAction::backup) {
    backUpPool(*poolID, targets, leftOut);
    return;
  }
  std::optional<plannedAction> plan = planFor(action);
  if (!plan) return;
  std::string question = sprintfText("%s these %d guests in pool '%s'?\n\n%s", plan->Verb,
                                     static_cast<int>(targets.size()), *poolID,
                                     describeGuests(targets, confirmListLimit));
  if (action == bulkAction::shutdown) question += haShutdownNote(targets);
  if (action == bulkAction::stop) question += stopNote;
  question += leftOutNote(leftOut);
  question += bulkRunsNote(targets, plan->Request);
  if (!confirmAction(question, plan->Destructive)) return;
  bulkRun(plan->Verb + " pool " + *poolID, targets, leftOut, plan->Request);
}

void groupAction(bulkAction action, const std::vector<guest>& members, const std::string& what,
                 const std::string& runName) {
  std::vector<guest> targets;
  for (const guest& g : members)
    if (qualifies(action, g)) targets.push_back(g);
  if (targets.empty()) {
    message("Nothing to do", "No guests " + what + " match this action.");
    return;
  }
  std::optional<plannedAction> plan = planFor(action);
  if (!plan) return;
  std::string question =
      sprintfText("%s these %d guests %s?\n\n%s", plan->Verb, static_cast<int>(targets.size()),
                  what, describeGuests(targets, confirmListLimit));
  if (action == bulkAction::shutdown) question += haShutdownNote(targets);
  if (action == bulkAction::stop) question += stopNote;
  question += bulkRunsNote(targets, plan->Request);
  if (!confirmAction(question, plan->Destructive)) return;
  bulkRun(plan->Verb + " " + runName, targets, plan->Request);
}

void bulkRun(const std::string& title, const std::vector<guest>& targets,
             const guestRequest& makeRequest) {
  bulkRun(title, targets, {}, makeRequest);
}

void bulkRun(const std::string& title, const std::vector<guest>& targets,
             const std::vector<guest>& leftOut, const guestRequest& makeRequest) {
  std::vector<bulkTarget> requests;
  for (const guest& g : targets)
    requests.push_back({g.shortText(), "guest " + std::to_string(g.ID), makeRequest(g)});
  runBulkTargets(title, requests, leftOut, static_cast<int>(targets.size()));
}

namespace {

void runBulkTargets(const std::string& title, const std::vector<bulkTarget>& targets,
                    const std::vector<guest>& leftOut, int guests) {
  // Names, error texts and exit statuses come from the cluster and may hold
  // terminal controls; only the screen clear and home are the program's own.
  // An error text of several lines thus prints as one, which also keeps every
  // line of the report the program's.
  const int n = static_cast<int>(targets.size());
  showRunHeading(title);
  logBulkStarted(title, guests);

  // The requests go out side by side, so the cluster works on the tasks
  // while their results are collected in turn: up to maxRunningRequests at
  // once from the start, the next as soon as one ends. A request runs
  // detached for as long as its task, so a failure inside a task is known
  // only from the task's status, in the wait phase. The report's lines
  // follow in the order of the targets, each request's line with what was
  // known of it within its settle time.
  int failed = 0;
  int warned = 0;  // succeeded, with warnings
  // Repeated together after the summary: in a long run they have scrolled
  // far out of view by then.
  std::vector<std::string> failures;
  const auto failure = [&failed, &failures](const bulkTarget& t, const std::string& reason) {
    failures.push_back(
        sprintfText("Failed: %s: %s\n", terminalSafe(t.Label), terminalSafe(reason)));
    ++failed;
  };
  requestRun run(targets.size());
  std::vector<bool> lineShown(targets.size());  // its "requesting..." line is on the screen
  bool anyPending = false;
  size_t sent = 0;
  size_t shown = 0;
  const size_t count = targets.size();
  for (;;) {
    while (sent < count && run.runningCount() < maxRunningRequests) {
      const bulkTarget& t = targets[sent];
      run.send(sent, t.Planned, t.Subject);
      ++sent;
    }
    run.noteEnds(shown, sent);
    while (shown < sent) {
      watchedRequest& watched = run.at(shown);
      const bulkTarget& t = targets[shown];
      if (!lineShown[shown]) {
        writeTerminal(sprintfText("[%d/%d] %s: requesting...\n", static_cast<int>(shown + 1), n,
                                  terminalSafe(t.Label)));
        lineShown[shown] = true;
      }
      if (!settled(watched)) break;
      ++shown;
      if (watched.current() == watchedRequest::state::failedToSend) {
        writeTerminal(sprintfText("      FAILED: %s\n", terminalSafe(watched.failureText())));
        failure(t, watched.failureText());
        continue;
      }
      if (!watched.request().Child.ended()) {
        anyPending = true;
        continue;
      }
      watched.readEnd();
      switch (watched.current()) {
        case watchedRequest::state::failed:
          writeTerminal(sprintfText("      FAILED: %s\n", terminalSafe(watched.failureText())));
          failure(t, watched.failureText());
          break;
        case watchedRequest::state::outcomeUnknown:
          writeTerminal(sprintfText("      %s\n", terminalSafe(outcomeUnknownLine)));
          failure(t, outcomeUnknownLine);
          break;
        case watchedRequest::state::taskKnown:
          anyPending = true;
          break;
        default:
          writeTerminal("      done\n");
          break;
      }
    }
    if (shown == count) break;
    run.waitForAnEnd(shown < sent ? run.at(shown).request().Sent + timings().SettleTime
                                  : std::chrono::steady_clock::time_point::max());
  }

  if (anyPending) writeTerminal("\nWaiting for tasks to finish...\n");
  runWaitOptions options;
  options.LateEndRanTask = true;
  // The report gives each task's exit status, which holds the reason of
  // a failure; the log adds nothing to it.
  options.Log = taskWaitOptions::logPart::none;
  for (size_t i = 0; i < count; ++i) {
    watchedRequest& watched = run.at(i);
    if (!watched.awaited() && watched.current() != watchedRequest::state::taskKnown) continue;
    const runOutcome outcome = awaitOutcome(run, i, options);
    writeTerminal(sprintfText("  %s: %s\n", terminalSafe(targets[i].Label), outcome.Line));
    if (outcome.Kind == runOutcome::kind::failed) failure(targets[i], outcome.Failure);
    if (outcome.Kind == runOutcome::kind::warned) ++warned;
  }

  for (const guest& g : leftOut)
    writeTerminal(sprintfText("  %s: not done (node %s is offline)\n", terminalSafe(leftOutText(g)),
                              terminalSafe(g.Node)));
  const int notDone = static_cast<int>(leftOut.size());
  writeTerminal(summaryLine(n - failed, warned, failed, notDone));
  if (!failures.empty()) {
    std::string repeated = "\n";
    for (const std::string& line : failures) repeated += line;
    writeTerminal(repeated);
  }
  logBulkEnded(title, countsText(n - failed, warned, failed, notDone));
  waitEnter();
}

}  // namespace

}  // namespace tarnfold

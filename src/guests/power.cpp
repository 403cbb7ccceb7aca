#include "guests/power.h"

#include <string>
#include <string_view>
#include <vector>

#include "api/json.h"
#include "api/pvesh.h"
#include "inventory/guest.h"
#include "inventory/requests.h"
#include "taskviews/taskrunners.h"
#include "text/commandtext.h"
#include "ui/dialogs.h"

namespace tarnfold {

namespace {

struct powerAction {
  std::string_view Word;
  std::string_view Warning;  // appended to the confirmation
  // Opens the confirmation on No: the action interrupts a running guest.
  bool Destructive;
};

const std::vector<powerAction>& powerActions() {
  static const std::vector<powerAction> actions = {
      {"start", "", false},
      {"shutdown", "\n\nThis requests a graceful shutdown and waits up to 60 seconds.", false},
      {"reboot", "", true},
      {"stop",
       "\n\nThis immediately powers off the guest without shutting down the OS. Unsaved data may "
       "be lost.",
       true},
      // A paused VM keeps its memory but stops running: whatever it serves
      // stops answering until it is resumed.
      {"suspend", "\n\nThis pauses the VM; it keeps its memory and runs on when resumed.", true},
      {"resume", "", false},
  };
  return actions;
}

const powerAction* findAction(std::string_view word) {
  for (const powerAction& a : powerActions()) {
    if (a.Word == word) return &a;
  }
  return nullptr;
}

// A shutdown whose task failed (the guest ignored the request until the
// time-out) leaves the guest running: the way on is a forced stop, offered
// here rather than left for the operator to find in the menu. It is asked
// only when the guest is seen still running, and opens on No.
void offerForcedStop(const guest& g, const std::string& why) {
  const result<std::string> now = currentStatus(g);
  if (!now || *now != "running") return;
  const std::string question =
      "The shutdown of " + g.shortText() + " did not finish:\n" + why +
      "\n\nForce stop now?\n\nThis immediately powers off the guest without shutting down the "
      "OS. Unsaved data may be lost.";
  if (!confirmAction(question, true)) return;
  runConfirmedGuestAction(g, "stop");
}

}  // namespace

void runGuestAction(const guest& g, const std::string& action) {
  // The word ends up in an API path, so only the known ones are sent.
  const powerAction* known = findAction(action);
  if (known == nullptr) return;
  const std::string verb = capitalize(action);

  const plannedRequest request = powerRequest(g, known->Word);
  std::string question = verb + " " + g.shortText() + "?";
  question += known->Warning;
  // The platform turns the shutdown of an HA-managed guest into the HA
  // manager's stop with the time-out, which powers the guest off when the
  // time-out passes: not the graceful request the text above promises.
  if (known->Word == "shutdown" && !g.HAState.empty())
    question +=
        "\n\nThe guest is managed by HA: the HA manager powers it off if it has not shut down "
        "when the 60 seconds pass. Unsaved data may be lost.";
  question += runsNote(requestText(request.Method, request.Path, request.Params));
  if (!confirmAction(question, known->Destructive)) return;
  runConfirmedGuestAction(g, action);
}

void runConfirmedGuestAction(const guest& g, const std::string& action) {
  const powerAction* known = findAction(action);
  if (known == nullptr) return;
  // The label stays lower case here ("Start container 101"), unlike the
  // capitalised display name of the guest's views.
  const std::string title =
      capitalize(action) + " " + kindOf(g.Type).Label + " " + std::to_string(g.ID);
  const plannedRequest request = powerRequest(g, known->Word);
  const changeOutcome outcome = runAndWait(title, request.Method, request.Path, request.Params);
  // The HA manager carries out its own stop at the time-out; a task left
  // running may still end well.
  if (known->Word == "shutdown" && g.HAState.empty() && outcome.TaskStarted && !outcome.Completed &&
      !outcome.LeftRunning)
    offerForcedStop(g, outcome.Failure);
}

}  // namespace tarnfold

#include "guests/guestmenu.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/json.h"
#include "api/pvesh.h"
#include "guests/migrate.h"
#include "guests/power.h"
#include "guests/snapshots.h"
#include "guests/statusview.h"
#include "guests/unlockchecks.h"
#include "inventory/guest.h"
#include "inventory/listings.h"
#include "inventory/nodessh.h"
#include "inventory/pickers.h"
#include "inventory/quorumguard.h"
#include "os/actionevents.h"
#include "os/readonly.h"
#include "os/runner.h"
#include "os/session.h"
#include "os/timings.h"
#include "taskviews/taskrunners.h"
#include "text/address.h"
#include "text/commandtext.h"
#include "text/jsonwriter.h"
#include "text/textfmt.h"
#include "ui/dialogs.h"
#include "ui/menutable.h"
#include "ui/require.h"
#include "ui/viewers.h"

namespace tarnfold {

namespace {

// `pct unlock` through ssh: the connection's own limit (the whole run's is
// the timings' UnlockTimeout).
constexpr int sshConnectSeconds = 10;

// Shown in this order whatever order the configuration has.
constexpr std::array<std::string_view, 9> settingsKeys = {
    "memory", "balloon", "swap", "cores", "sockets", "vcpus", "cpu", "cpulimit", "cpuunits"};

// "VM 100", "Container 101": the kind comes from the guest itself, so a
// container reached through any menu is still called one.
std::string displayName(const guest& g) {
  return capitalize(kindOf(g.Type).Label) + " " + std::to_string(g.ID);
}

// Compact JSON text, members in the order the answer gave them.
void writeValue(jsonWriter& out, const jsonValue& v) {
  switch (v.Kind) {
    case jsonValue::kind::null:
      out.writeNull();
      break;
    case jsonValue::kind::boolean:
      out.writeBoolean(v.Bool);
      break;
    case jsonValue::kind::number:
      out.writeNumber(v.Number);
      break;
    case jsonValue::kind::text:
      out.writeString(v.Text);
      break;
    case jsonValue::kind::array:
      out.beginArray();
      for (const jsonValue& item : v.Items) writeValue(out, item);
      out.endArray();
      break;
    case jsonValue::kind::object:
      out.beginObject();
      for (const auto& [name, value] : v.Members) {
        out.writeKey(name);
        writeValue(out, value);
      }
      out.endObject();
      break;
  }
}

// The natural text form of a setting. The platform gives these keys as
// numbers or text; should another kind ever arrive, null shows as nothing
// after the key (the key was set, but to no value) and a list or an object as
// its compact JSON, so that nothing the cluster said is hidden.
std::string settingText(const jsonValue& v) {
  switch (v.Kind) {
    case jsonValue::kind::null:
      return "";
    case jsonValue::kind::boolean:
      return v.Bool ? "true" : "false";
    case jsonValue::kind::number:
      return formatNumber(v.Number);
    case jsonValue::kind::text:
      return v.Text;
    case jsonValue::kind::array:
    case jsonValue::kind::object:
      break;
  }
  jsonWriter out;
  writeValue(out, v);
  return out.text();
}

void showSettings(const guest& g) {
  const std::string title = g.shortText() + " CPU/memory";
  jsonMap config;
  if (failure error = pveshGet(config, g.path("/config"))) {
    displayText(title, error->Text + "\n");
    return;
  }
  std::vector<std::string> lines;
  for (std::string_view key : settingsKeys) {
    auto it = config.find(std::string(key));
    if (it == config.end()) continue;
    // The longest key with its colon is nine characters, so every value
    // starts in the same column.
    lines.push_back(padRight(std::string(key) + ":", 10) + " " + settingText(it->second));
  }
  if (lines.empty()) lines.push_back("No matching settings found.");
  displayText(title, joinLines(lines, "\n") + "\n");
}

// The lock a guest's configuration holds; empty when it has none.
std::string lockOf(const jsonMap& config) {
  auto it = config.find("lock");
  if (it == config.end()) return {};
  if (it->second.Kind == jsonValue::kind::text) return it->second.Text;
  return it->second.Kind == jsonValue::kind::null ? std::string() : settingText(it->second);
}

// The address the platform reaches another node at, from the cluster's
// membership; the node's name when the list does not give one, or gives
// something that is not an address (a user name or an option in front of
// one would change whom ssh logs in as, or how).
struct clusterMember {
  std::string Type, Name, IP;
};

}  // namespace

template <>
inline constexpr auto jsonKeys<clusterMember> =
    std::array{textKey("type", &clusterMember::Type), textKey("name", &clusterMember::Name),
               textKey("ip", &clusterMember::IP)};

namespace {

std::string nodeAddress(const std::string& node) {
  std::vector<clusterMember> members;
  if (!pveshGet(members, "/cluster/status")) {
    for (const clusterMember& m : members)
      if (m.Type == "node" && m.Name == node && isAddressLiteral(m.IP)) return m.IP;
  }
  return node;
}

// A container cannot be unlocked through the API: the platform's own tool
// for it is `pct unlock`, run on the container's node; another node is
// reached the way the platform reaches it (sshToNode), at the address the
// cluster knows it by, with a time limit. It starts no task, so it runs
// under a deadline like any short command.
struct hostCommand {
  std::string Command;
  std::vector<std::string> Args;
};

hostCommand containerUnlockCommand(const guest& g) {
  const std::string id = std::to_string(g.ID);
  if (g.Node == nodeName) return {"pct", {"unlock", id}};
  return {"ssh", sshToNode(g.Node, nodeAddress(g.Node), sshConnectSeconds, {"pct", "unlock", id})};
}

void unlockContainer(const guest& g, const std::string& title, const std::string& lock,
                     const hostCommand& unlock) {
  const std::string& command = unlock.Command;
  const std::vector<std::string>& args = unlock.Args;
  if (failure refused = refuseWhenReadOnly(command + " " + joinLines(args, " "))) {
    message("Read-only", refused->Text);
    return;
  }
  if (!requireCommand(command)) return;
  logCommandRun(command, args);
  showWaitNotice(title);
  stdoutResult output = runStdout(timings().UnlockTimeout, command, args);
  if (output.Error) {
    const std::string why = failureText(*output.Error);
    logCommandFailed(why);
    logUnlockFailed(g.ID, why);
    showRequestFailure(title, why);
    return;
  }
  logUnlocked(g.ID, lock);
  std::string text = displayName(g) + " unlocked (the lock was " + lock + ").\n";
  if (!isBlank(output.Stdout)) text += trimSpace(output.Stdout) + "\n";
  displayText(title, text);
}

// Removes the guest's lock. A lock still held by a running task protects
// that task from a second one on the same guest: the unlock is not offered
// while the guest's node lists a running task of it, and the confirmation
// opens on No, saying what a lock left by a half-done operation means. The
// platform refuses to touch the lock of a locked VM unless the lock check is
// skipped (allowed to root only, which the console is), and offers no way at
// all through the API for a container.
void unlockGuest(const guest& g) {
  const std::string title = "Unlock " + displayName(g);
  jsonMap config;
  if (failure error = pveshGet(config, g.path("/config"))) {
    message("Error", "Could not read the configuration of " + displayName(g) + ":\n" + error->Text);
    return;
  }
  const std::string lock = lockOf(config);
  if (lock.empty()) {
    message("Not locked", g.shortText() + " is not locked; there is nothing to unlock.");
    return;
  }
  // A task that still runs holds the lock for a reason; removing it would
  // let a second operation start on the guest under it.
  result<std::optional<runningTask>> task = runningTaskOf(g);
  if (!task) {
    message("Error",
            "Could not read the running tasks of " + displayName(g) + ":\n" + task.error().Text);
    return;
  }
  if (*task) {
    message("Task still running",
            "A task of " + g.shortText() + " is still running:\n" + describeTask(**task) +
                "\n\nIts lock (" + lock +
                ") is kept while the task runs. Wait for the task to end, or stop the task, "
                "then unlock it if the lock is left.");
    return;
  }
  // What will run is settled before the question, which names it.
  const std::vector<std::string> vmParams = {"--delete", "lock", "--skiplock", "1"};
  std::optional<hostCommand> unlock;
  std::string runs;
  if (g.Type == "lxc") {
    unlock = containerUnlockCommand(g);
    std::vector<std::string> words = {unlock->Command};
    words.insert(words.end(), unlock->Args.begin(), unlock->Args.end());
    runs = commandText(words);
  } else {
    runs = requestText("set", g.path("/config"), vmParams);
  }
  const std::string note = halfDoneLockNote(g, lock);
  const std::string question =
      "Unlock " + g.shortText() + "?" + (note.empty() ? "" : "\n\n" + note) +
      "\n\nOnly do this after confirming no task is still running for it." + runsNote(runs);
  if (!confirmAction(question, true)) return;
  if (unlock) {
    unlockContainer(g, title, lock, *unlock);
    return;
  }
  const changeOutcome outcome = runAndWait(title, "set", g.path("/config"), vmParams);
  if (outcome.Completed)
    logUnlocked(g.ID, lock);
  else
    logUnlockFailed(g.ID, outcome.Failure);
}

void showStatus(const guest& g) { showGuestStatus(g, displayName(g) + " status"); }

void showConfig(const guest& g) {
  showJSON(displayName(g) + " configuration", "pvesh", readArguments(g.path("/config")));
}

void listAll(const guestKind& k) {
  if (!requireCommand("pvesh")) return;
  result<std::vector<resource>> resources = fetchResources();
  if (!resources) {
    message("Error", "Could not list guests:\n" + resources.error().Text);
    return;
  }
  // Entries no request could name are not offered anywhere; the listing
  // says that there were some, so that none goes missing unnoticed.
  const int leftOut = guestsLeftOut(*resources, k.Type);
  std::vector<guest> listed = guestsFrom(std::move(*resources), k.Type);
  // Thousands of rows paged a screen at a time hide the one looked for: a
  // table longer than the view (its heading line included) is narrowed
  // first, as the pickers do.
  std::string note;
  if (listed.size() + 1 > static_cast<size_t>(viewTextRows())) {
    std::optional<listingChoice> narrowed = filterListing(std::move(listed), k.Title);
    if (!narrowed) return;
    listed = std::move(narrowed->Guests);
    note = std::move(narrowed->Note);
  }
  const tableLayout layout = fitGuestTable(listed, viewTextWidth());
  std::string text = note + tableNote(layout) + guestTable(listed, layout);
  if (leftOut == 1)
    text +=
        "1 entry left out: its ID is not from 100 to 999999999 or its node name is not valid.\n";
  else if (leftOut > 1)
    text += std::to_string(leftOut) +
            " entries left out: their IDs are not from 100 to 999999999 or their node names are "
            "not valid.\n";
  displayText(k.Title, text);
}

}  // namespace

void guestMenu(const guestKind& k, const std::vector<guestMenuAction>& more) {
  const std::string pickPrompt = "Select a " + k.Label + ":";
  // Every action but the listing works on one guest, picked after the action
  // is chosen. The guest is the record as it was picked; it is not read again.
  const auto onGuest = [&](std::function<void(const guest&)> act) {
    return [&k, &pickPrompt, act = std::move(act)] {
      if (std::optional<guest> picked = pickGuest(k.Type, pickPrompt)) act(*picked);
    };
  };
  // The tag is the action word the power flow takes.
  const auto power = [&](const std::string& action) {
    return onGuest([action](const guest& g) { runGuestAction(g, action); });
  };
  std::vector<menuRow> rows = {
      {"list", "List all (every node)", [&k] { listAll(k); }},
      {"status", "Show status", onGuest(showStatus)},
      {"config", "Show full configuration", onGuest(showConfig)},
      {"resources", "Show CPU / memory settings", onGuest(showSettings)},
      {"start", "Start", power("start")},
      {"shutdown", "Gracefully shut down (60s timeout)", power("shutdown")},
      {"reboot", "Reboot", power("reboot")},
      {"stop", "Force stop (like pulling the power)", power("stop")},
  };
  // Only a VM can be paused with its memory kept.
  if (k.Type == "qemu") {
    rows.push_back({"suspend", "Suspend (pause, memory kept)", power("suspend")});
    rows.push_back({"resume", "Resume a paused or suspended VM", power("resume")});
  }
  const std::vector<menuRow> rest = {
      {"migrate", "Migrate to another node", onGuest(migrateGuest)},
      {"snapshots", "Snapshots", onGuest(snapshotMenu)},
      {"unlock", "Unlock", onGuest(unlockGuest)},
  };
  rows.insert(rows.end(), rest.begin(), rest.end());
  for (const guestMenuAction& a : more) rows.push_back({a.Tag, a.Label, onGuest(a.Run)});
  // What the platform refuses without quorum is refused before the picker.
  for (menuRow& row : rows) {
    if (row.Tag != "start" && row.Tag != "migrate" && row.Tag != "unlock") continue;
    row.Run = [run = std::move(row.Run)] {
      if (!refusedWithoutQuorum()) run();
    };
  }
  runMenu(k.Title + " - whole cluster", "Choose an action:",
          withoutChanges(std::move(rows), {"start", "shutdown", "reboot", "stop", "suspend",
                                           "resume", "migrate", "unlock"}));
}

}  // namespace tarnfold

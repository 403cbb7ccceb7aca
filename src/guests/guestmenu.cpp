#include "guests/guestmenu.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "api/json.h"
#include "api/pvesh.h"
#include "api/taskrunners.h"
#include "guests/migrate.h"
#include "guests/power.h"
#include "guests/snapshots.h"
#include "host/dialogs.h"
#include "host/require.h"
#include "host/textfmt.h"
#include "host/viewers.h"
#include "inventory/guest.h"
#include "inventory/listings.h"
#include "inventory/pickers.h"

namespace tarnfold {

namespace {

const std::vector<std::string> guestItems = {
    "list",      "List all (every node)",
    "status",    "Show status",
    "config",    "Show full configuration",
    "resources", "Show CPU / memory settings",
    "start",     "Start",
    "shutdown",  "Gracefully shut down (60s timeout)",
    "reboot",    "Reboot",
    "stop",      "Force stop (like pulling the power)",
    "migrate",   "Migrate to another node",
    "snapshots", "Snapshots",
    "unlock",    "Unlock",
    "back",      "Back",
};

// Shown in this order whatever order the configuration has.
constexpr std::array<std::string_view, 9> settingsKeys = {
    "memory", "balloon", "swap", "cores", "sockets", "vcpus", "cpu", "cpulimit", "cpuunits"};

// "VM 100", "Container 101": the kind comes from the guest itself, so a
// container reached through any menu is still called one.
std::string displayName(const guest& g) {
  return capitalize(kindOf(g.Type).label) + " " + std::to_string(g.ID);
}

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Compact JSON text, members in the order the answer gave them.
void appendCompactJSON(std::string& out, const jsonValue& v) {
  switch (v.Kind) {
    case jsonValue::kind::null:
      out += "null";
      break;
    case jsonValue::kind::boolean:
      out += v.Bool ? "true" : "false";
      break;
    case jsonValue::kind::number:
      out += formatNumber(v.Number);
      break;
    case jsonValue::kind::text:
      appendJSONString(out, v.Text);
      break;
    case jsonValue::kind::array:
      out += '[';
      for (size_t i = 0; i < v.Items.size(); ++i) {
        if (i) out += ',';
        appendCompactJSON(out, v.Items[i]);
      }
      out += ']';
      break;
    case jsonValue::kind::object:
      out += '{';
      for (size_t i = 0; i < v.Members.size(); ++i) {
        if (i) out += ',';
        appendJSONString(out, v.Members[i].first);
        out += ':';
        appendCompactJSON(out, v.Members[i].second);
      }
      out += '}';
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
  std::string out;
  appendCompactJSON(out, v);
  return out;
}

void showSettings(const guest& g) {
  const std::string title = g.shortText() + " CPU/memory";
  jsonMap config;
  if (failure err = pveshGet(config, g.path("/config"))) {
    displayText(title, err->Text + "\n");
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

// Deletes the key "lock" from the configuration. A lock still held by a
// running task protects that task from a second one on the same guest, hence
// the warning and the No default.
void unlockGuest(const guest& g) {
  const std::string question =
      "Unlock " + g.shortText() +
      "?\n\nOnly do this after confirming no task is still running for it.";
  if (!confirmAction(question, true)) return;
  runAPITask("Unlock " + displayName(g), "set", g.path("/config"), {"--delete", "lock"});
}

// The guest is the record as it was picked; it is not read again here.
void guestAction(const guest& g, const std::string& action) {
  const std::string name = displayName(g);
  if (action == "status") {
    showJSON(name + " status", "pvesh",
             {"get", g.path("/status/current"), "--output-format", "json"});
  } else if (action == "config") {
    showJSON(name + " configuration", "pvesh",
             {"get", g.path("/config"), "--output-format", "json"});
  } else if (action == "resources") {
    showSettings(g);
  } else if (action == "start" || action == "shutdown" || action == "reboot" || action == "stop") {
    runGuestAction(g, action);
  } else if (action == "migrate") {
    migrateGuest(g);
  } else if (action == "snapshots") {
    snapshotMenu(g);
  } else if (action == "unlock") {
    unlockGuest(g);
  }
}

void listAll(const guestKind& k) {
  if (!requireCommand("pvesh")) return;
  guestList listed = listGuests(k.typ);
  if (listed.Err) {
    message("Error", "Could not list guests:\n" + listed.Err->Text);
    return;
  }
  const tableLayout layout = fitGuestTable(listed.Guests, viewTextWidth());
  displayText(k.title, tableNote(layout) + guestTable(listed.Guests, layout));
}

}  // namespace

void guestMenu(const guestKind& k) {
  const std::string title = k.title + " - whole cluster";
  const std::string pickPrompt = "Select a " + k.label + ":";
  for (;;) {
    const std::string action = menu(title, "Choose an action:", guestItems);
    if (action.empty() || action == "back") return;
    if (action == "list") {
      listAll(k);
      continue;
    }
    pickedGuest picked = pickGuest(k.typ, pickPrompt);
    if (!picked.OK) continue;
    guestAction(picked.Guest, action);
  }
}

}  // namespace tarnfold

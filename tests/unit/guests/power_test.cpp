// The power actions on one guest, in-process: the confirmation's text and
// default button, what is sent and logged once confirmed, and that a decline
// sends nothing.
#include "guests/power.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testkit::cannedCommands;
using testkit::cannedTask;
using testkit::choose;
using testkit::consoleSession;
using testkit::no;
using testkit::onTerminal;
using testkit::scriptedDialogs;
using testkit::startedTask;
using testkit::yes;

// The guests differ in kind, status and node. None of them sets an HA state, so their shutdown
// question carries no note about a forced stop.
const guest vm100{100, "web01", "running", "pve1", "qemu", "prod", false};
const guest vm103{103, "build-agent", "stopped", "pve1", "qemu", "dev", false};
const guest ct101{101, "db01", "running", "pve1", "lxc", "prod", false};
const guest vm202{202, "gpu-worker", "running", "pve2", "qemu", "lab", false};

// Builds the task id a canned request answers with: for ct101 and "vzstop" it is
// UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:vzstop:101:root@pam:. The node and the id come from the
// guest, so each row gets an id that fits it.
std::string upidOf(const guest& g, const std::string& type) {
  return "UPID:" + g.Node + ":0000A1B2:0001C3D4:65B0C0DE:" + type + ":" + std::to_string(g.ID) +
         ":root@pam:";
}

// One row per action: the guest and the word passed in, then the question, the button it opens on,
// and the request expected.
struct powerCase {
  const char* Name;
  guest Guest;
  std::string Action;
  std::string Question;
  // False for start and shutdown, true for reboot and stop, so that pressing Enter too quickly
  // does not interrupt a running guest.
  bool DefaultNo;
  // Heads the result's text box and also appears in the waiting message, so the two must agree.
  std::string Title;
  std::vector<std::string> Request;  // pvesh's arguments, without the output option
  std::string TaskType;
};

void PrintTo(const powerCase& c, std::ostream* os) { *os << c.Name; }

// No reads are canned, because a power action goes straight to the guest's own node and needs
// neither the node list nor any preconditions.
struct powerAction : testing::TestWithParam<powerCase> {
  consoleSession Session;
  cannedCommands Commands;
};

// Confirm, send, wait, show: unlike a migration, the task's log is not followed on the terminal
// but shown in a text box once the task has ended.
TEST_P(powerAction, ConfirmsSendsAndShowsTheTasksResult) {
  const powerCase& c = GetParam();
  const std::string upid = upidOf(c.Guest, c.TaskType);
  Commands.task(c.Request, startedTask(upid));
  Commands.endedTask(upid, "OK", {"TASK OK"});
  // The first yes answers the confirmation, the second closes the text box with the result.
  scriptedDialogs dialogs({yes(), yes()});
  const std::string screen = onTerminal([&] { runGuestAction(c.Guest, c.Action); });

  // An ASSERT, as both dialogs are indexed below.
  ASSERT_THAT(dialogs.summaries(), ElementsAre("yesno \"Confirm\"", "textbox \"" + c.Title + "\""));
  EXPECT_EQ(dialogs.shown()[0].text(), c.Question);
  EXPECT_EQ(dialogs.shown()[0].defaultNo(), c.DefaultNo);
  // The task's log lines come first, then a blank line and the end status, so the outcome can be
  // read even when the log is long.
  EXPECT_EQ(dialogs.shown()[1].Textbox, "TASK OK\n\nResult: OK\n");
  std::string sent = "pvesh";
  for (const std::string& a : c.Request) sent += " " + a;
  sent += " --output-format json";
  EXPECT_THAT(Commands.requests(), ElementsAre(sent));
  EXPECT_THAT(Session.actionLog(), ElementsAre("api: " + sent, "task: " + upid + " ended: OK"));
  // Printed before the text box can open; without it the operator would face a screen with no sign
  // of work while the task runs.
  EXPECT_THAT(screen, HasSubstr("Waiting for " + c.Title + " to finish; the result will follow."));
  EXPECT_THAT(Commands.unmatched(), IsEmpty());
  // Any further file left behind in the session would fail this check.
  EXPECT_THAT(Session.leftFiles(), ElementsAre("output.txt"));
}

// Only shutdown sends --timeout 60, the same 60 seconds its question names. The reboot row uses a
// guest on pve2 to show that the path follows the guest's node.
INSTANTIATE_TEST_SUITE_P(
    cases, powerAction,
    testing::Values(
        powerCase{"StartVM",
                  vm103,
                  "start",
                  "Start 103 build-agent [VM] on pve1?\n\n"
                  "Runs: pvesh create /nodes/pve1/qemu/103/status/start",
                  false,
                  "Start VM 103",
                  {"create", "/nodes/pve1/qemu/103/status/start"},
                  "qmstart"},
        powerCase{"ShutdownContainer",
                  ct101,
                  "shutdown",
                  "Shutdown 101 db01 [CT] on pve1?\n\n"
                  "This requests a graceful shutdown and waits up to 60 seconds.\n\n"
                  "Runs: pvesh create /nodes/pve1/lxc/101/status/shutdown --timeout 60",
                  false,
                  "Shutdown container 101",
                  {"create", "/nodes/pve1/lxc/101/status/shutdown", "--timeout", "60"},
                  "vzshutdown"},
        powerCase{"RebootVMOnAnotherNode",
                  vm202,
                  "reboot",
                  "Reboot 202 gpu-worker [VM] on pve2?\n\n"
                  "Runs: pvesh create /nodes/pve2/qemu/202/status/reboot",
                  true,
                  "Reboot VM 202",
                  {"create", "/nodes/pve2/qemu/202/status/reboot"},
                  "qmreboot"},
        powerCase{"StopContainer",
                  ct101,
                  "stop",
                  "Stop 101 db01 [CT] on pve1?\n\n"
                  "This immediately powers off the guest without shutting down the OS. Unsaved "
                  "data may be lost.\n\n"
                  "Runs: pvesh create /nodes/pve1/lxc/101/status/stop",
                  true,
                  "Stop container 101",
                  {"create", "/nodes/pve1/lxc/101/status/stop"},
                  "vzstop"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(powerActionDeclined, SendsAndLogsNothing) {
  // The list holds plain character pointers, and each is turned into a string for the loop. vm103
  // is stopped, yet all four words still lead to the question, as its status is not consulted.
  for (const std::string action : {"start", "shutdown", "reboot", "stop"}) {
    SCOPED_TRACE(action);
    consoleSession session;
    cannedCommands commands;
    scriptedDialogs dialogs({no()});
    runGuestAction(vm103, action);
    EXPECT_THAT(dialogs.summaries(), ElementsAre("yesno \"Confirm\""));
    // calls() is checked here and not just requests(), so even a read before or after the decline
    // would fail.
    EXPECT_THAT(commands.calls(), IsEmpty());
    EXPECT_THAT(session.actionLog(), IsEmpty());
  }
}

// An HA-managed guest's shutdown is the HA manager's stop with the time-out,
// which powers the guest off when it passes: its confirmation says so, and
// only its shutdown's does.
TEST(powerActionHA, TheShutdownConfirmationNamesTheForcedStop) {
  // The closing "started" is the HA state. haCT equals ct101 but for the two added fields, so the
  // extra paragraph in its question can only come from them.
  guest haVM{1000, "scratch", "running", "pve2", "qemu", "", false, "", "started"};
  guest haCT{101, "db01", "running", "pve1", "lxc", "prod", false, "", "started"};
  // Placed after the graceful paragraph and before the "Runs:" line; the request itself is the
  // same with or without HA.
  const std::string forced =
      "\n\nThe guest is managed by HA: the HA manager powers it off if it has not shut down when "
      "the 60 seconds pass. Unsaved data may be lost.";
  const std::string graceful = "\n\nThis requests a graceful shutdown and waits up to 60 seconds.";
  // The last row is the counterpart: vm100 has no HA state, and its shutdown question holds the
  // graceful paragraph alone. The start and reboot rows show that HA adds nothing to those two.
  struct {
    guest Guest;
    std::string Action, Question;
  } cases[] = {
      {haVM, "shutdown",
       "Shutdown 1000 scratch [VM] on pve2?" + graceful + forced +
           "\n\nRuns: pvesh create /nodes/pve2/qemu/1000/status/shutdown --timeout 60"},
      {haCT, "shutdown",
       "Shutdown 101 db01 [CT] on pve1?" + graceful + forced +
           "\n\nRuns: pvesh create /nodes/pve1/lxc/101/status/shutdown --timeout 60"},
      {haVM, "start",
       "Start 1000 scratch [VM] on pve2?\n\nRuns: pvesh create /nodes/pve2/qemu/1000/status/start"},
      {haVM, "reboot",
       "Reboot 1000 scratch [VM] on pve2?\n\nRuns: pvesh create "
       "/nodes/pve2/qemu/1000/status/reboot"},
      {vm100, "shutdown",
       "Shutdown 100 web01 [VM] on pve1?" + graceful +
           "\n\nRuns: pvesh create /nodes/pve1/qemu/100/status/shutdown --timeout 60"},
  };
  for (const auto& c : cases) {
    // The rows have no name, so the id and the action together tell them apart in a failure.
    SCOPED_TRACE(std::to_string(c.Guest.ID) + " " + c.Action);
    consoleSession session;
    cannedCommands commands;
    scriptedDialogs dialogs({no()});
    runGuestAction(c.Guest, c.Action);
    ASSERT_THAT(dialogs.summaries(), ElementsAre("yesno \"Confirm\""));
    EXPECT_EQ(dialogs.shown()[0].text(), c.Question);
    EXPECT_THAT(commands.calls(), IsEmpty());
  }
}

// Only the four known words reach an API path; anything else asks nothing.
TEST(powerActionDeclined, AnUnknownWordDoesNothing) {
  consoleSession session;
  cannedCommands commands;
  // No answers are scripted, since no dialog may open.
  scriptedDialogs dialogs({});
  runGuestAction(vm103, "hibernate");
  // The word must match as a whole. This one begins with "start", so a check of the beginning
  // alone would let the rest into the request path.
  runGuestAction(vm103, "start/../../delete");
  EXPECT_THAT(dialogs.shown(), IsEmpty());
  EXPECT_THAT(commands.calls(), IsEmpty());
}

// The guest's listed status is not consulted: the request is sent and the
// platform's refusal is what the operator sees.
TEST(powerActionRefused, TheRefusalIsShownAndLogged) {
  consoleSession session;
  cannedCommands commands;
  // The command prints no task id, writes its refusal and exits with 255, so nothing is waited
  // for.
  commands.task({"create", "/nodes/pve1/qemu/103/status/start"},
                cannedTask{"", "VM 103 already running\n", 255});
  scriptedDialogs dialogs({yes(), yes()});
  // The screen text is dropped here; the call still keeps what the action prints out of the test's
  // own output.
  onTerminal([] { runGuestAction(vm103, "start"); });
  ASSERT_THAT(dialogs.summaries(), ElementsAre("yesno \"Confirm\"", "textbox \"Start VM 103\""));
  // The platform's message is shown unchanged, closing newline included, and the log entry below
  // carries it without the newline.
  EXPECT_EQ(dialogs.shown()[1].Textbox, "Request failed:\nVM 103 already running\n");
  EXPECT_THAT(
      session.actionLog(),
      ElementsAre("api: pvesh create /nodes/pve1/qemu/103/status/start --output-format json",
                  "api failed: VM 103 already running"));
}

// A confirmation wider than the terminal would be drawn off its left edge,
// cutting the verb: on a narrow terminal it is as wide as the terminal and as
// high as its text then needs; where 70 columns fit it keeps its size.
TEST(powerActionDeclined, TheConfirmationFitsTheTerminal) {
  // The terminal is given as rows and columns. At 80 columns the box keeps its 70, and at 60 it
  // shrinks to 60 with the text still fitting in 12 rows. At 40 the text wraps onto more lines and
  // the height grows to 14, which still fits in 16 rows.
  struct {
    terminalSizeResult Terminal;
    std::string Height, Width;
  } cases[] = {{{24, 80}, "12", "70"}, {{20, 60}, "12", "60"}, {{16, 40}, "14", "40"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Terminal.Cols);
    consoleSession session;
    cannedCommands commands;
    scriptedDialogs dialogs({no()}, c.Terminal);
    runGuestAction(vm100, "stop");
    // The arguments of the first dialog are read next, so exactly one must have opened.
    ASSERT_EQ(dialogs.shown().size(), 1u);
    const std::vector<std::string>& args = dialogs.shown()[0].Args;
    // Height and width are the last two arguments of a yes/no box, in that order, and are compared
    // as the strings passed on the command line.
    EXPECT_EQ(args[args.size() - 2], c.Height);
    EXPECT_EQ(args.back(), c.Width);
  }
}

}  // namespace
}  // namespace tarnfold

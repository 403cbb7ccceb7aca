// The main menu, in-process: its entries, the command reports it runs
// itself, the one that asks first, and a command that is not installed.
#include "shell/mainmenu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;
using testkit::cancel;
using testkit::cannedCommands;
using testkit::choose;
using testkit::consoleSession;
using testkit::no;
using testkit::onTerminal;
using testkit::scriptedDialogs;
using testkit::yes;

// The main menu's one look at quorum when it is first shown.
const std::string statusRead = "pvesh get /cluster/status --output-format json";
// A cluster entry with quorate 1 leaves the prompt without its note; most tests here use it as the
// ordinary state.
const std::string quorate = R"([{"type":"cluster","quorate":1},{"type":"node","name":"pve7"}])";

// Choosing "quit" ends the menu at once, so a single dialog is shown and a single answer is
// needed.
TEST(mainMenu, OffersEveryTaskAndNamesTheNode) {
  consoleSession session("pve7");
  cannedCommands commands;
  // The menu reads the cluster status by itself. Left without a canned answer, that read would
  // fail the test when commands goes out of scope.
  commands.read("/cluster/status", quorate);
  scriptedDialogs dialogs({choose("quit")});
  mainMenu();
  ASSERT_EQ(dialogs.shown().size(), 1u);
  const testkit::shownDialog& m = dialogs.shown()[0];
  // Only the beginning of the title is fixed here; what follows the last blank is left open.
  EXPECT_THAT(m.title(), StartsWith("Tarnfold - DEVELOPMENT ONLY - NOT FOR PRODUCTION "));
  EXPECT_EQ(m.text(), "Select a task (running on node: pve7):");
  // ElementsAre compares the count and the order too, so adding, removing or moving an entry means
  // changing this list.
  EXPECT_THAT(m.tags(), ElementsAre("vms", "containers", "pools", "backup", "restore", "backups",
                                    "cluster", "storage", "tasks", "system", "resources", "version",
                                    "perf", "subscription", "dab", "quit"));
  EXPECT_THAT(commands.calls(), ElementsAre(statusRead));
}

TEST(mainMenu, CommandReportsShowTheirOutput) {
  // Output is what the command prints and View what the box must show. They differ only for dab,
  // where the output is nothing but blanks, a tab and line ends, and the box shows a sentence in
  // its place.
  struct {
    std::string Tag;
    std::vector<std::string> Command;
    std::string Title, Output, View;
  } cases[] = {
      {"version",
       {"pveversion", "-v"},
       "Proxmox VE version",
       "pve-manager: 8.2.2\n",
       "pve-manager: 8.2.2\n"},
      {"subscription",
       {"pvesubscription", "get"},
       "Subscription status",
       "status: active\n",
       "status: active\n"},
      {"dab",
       {"dab", "help"},
       "Debian Appliance Builder help",
       "  \n\t\n",
       "Command completed successfully; no output.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Tag);
    consoleSession session;
    cannedCommands commands;
    commands.read("/cluster/status", quorate);
    commands.answer(c.Command, {c.Output, {}, {}});
    // Choose the entry, close the view, then cancel the menu when it returns.
    scriptedDialogs dialogs({choose(c.Tag), yes(), cancel()});
    onTerminal(mainMenu);
    // The three dialogs are the menu, the view and the menu again.
    ASSERT_EQ(dialogs.shown().size(), 3u);
    EXPECT_EQ(dialogs.shown()[1].summary(), "textbox \"" + c.Title + "\"");
    EXPECT_EQ(dialogs.shown()[1].Textbox, c.View);
    // One call is the status read and the other the report, so showing the menu a second time does
    // not read the status again.
    EXPECT_EQ(commands.calls().size(), 2u);
  }
}

// pveperf loads the disks while it runs, so it asks first, opening on Yes.
TEST(mainMenu, PerfAsksFirstAndRunsOnlyAfterYes) {
  for (const bool confirmed : {true, false}) {
    SCOPED_TRACE(confirmed);
    consoleSession session;
    cannedCommands commands;
    commands.read("/cluster/status", quorate);
    // The answer is canned for the No run as well: without it pveperf would count as not
    // installed, and the unavailable message would take the place of the question.
    commands.answer({"pveperf"}, {"CPU BOGOMIPS: 64000\n", {}, {}});
    // The Yes run needs one more answer than the No run, to close the view that follows the
    // question.
    scriptedDialogs dialogs(confirmed ? std::vector{choose("perf"), yes(), yes(), cancel()}
                                      : std::vector{choose("perf"), no(), cancel()});
    onTerminal(mainMenu);
    // The two runs show four and three dialogs, so only the two that both need are required before
    // the question is read.
    ASSERT_GE(dialogs.shown().size(), 2u);
    const testkit::shownDialog& confirm = dialogs.shown()[1];
    EXPECT_EQ(confirm.summary(), "yesno \"Confirm\"");
    EXPECT_EQ(confirm.text(), "Run pveperf?\n\nThis can cause temporary disk activity.");
    EXPECT_FALSE(confirm.defaultNo());
    if (confirmed) {
      EXPECT_EQ(dialogs.shown()[2].Textbox, "CPU BOGOMIPS: 64000\n");
      EXPECT_THAT(commands.calls(), ElementsAre(statusRead, "pveperf"));
    } else {
      // After No the menu follows the question directly, with no view between them.
      EXPECT_EQ(dialogs.shown().size(), 3u);
      EXPECT_THAT(commands.calls(), ElementsAre(statusRead));
    }
    EXPECT_THAT(session.actionLog(), IsEmpty());
  }
}

// For perf this also fixes the order of the checks: the message is the second dialog, where the
// question would otherwise stand, so a missing pveperf is noticed before the user is asked
// anything.
TEST(mainMenu, AMissingCommandShowsOnlyTheUnavailableMessage) {
  // The tag and the program it runs differ for all but dab, and the message must name the program.
  for (const auto& [tag, tool] :
       std::vector<std::pair<std::string, std::string>>{{"perf", "pveperf"},
                                                        {"version", "pveversion"},
                                                        {"subscription", "pvesubscription"},
                                                        {"dab", "dab"}}) {
    SCOPED_TRACE(tag);
    consoleSession session;
    cannedCommands commands;
    commands.read("/cluster/status", quorate);
    scriptedDialogs dialogs({choose(tag), yes(), cancel()});
    mainMenu();
    ASSERT_EQ(dialogs.shown().size(), 3u);
    EXPECT_EQ(dialogs.shown()[1].summary(), "msgbox \"Command unavailable\"");
    EXPECT_EQ(dialogs.shown()[1].text(),
              "The command '" + tool + "' is not installed or not available on this node.");
    // The status read for the prompt is the only command that ran.
    EXPECT_THAT(commands.calls(), ElementsAre(statusRead));
  }
}

// Only the platform's own "no" puts the note in the prompt; a failed read
// or an answer without a cluster entry (a node outside any cluster) does not.
TEST(mainMenu, ThePromptSaysInOneLineWhenTheClusterHasNoQuorum) {
  // The prompt names the session's own node, pve1 by default, and not the pve7 found in the canned
  // status. The note ends in a line break, so it stands on a line above the usual prompt.
  const std::string plain = "Select a task (running on node: pve1):";
  const std::string note = "No quorum: the cluster refuses starts, migrations and changes.\n";
  struct {
    const char* Name;
    std::string Status;  // empty: the read fails
    std::string Prompt;
  } cases[] = {
      {"Quorate", quorate, plain},
      {"NoQuorum", R"([{"type":"cluster","quorate":0},{"type":"node","name":"pve7"}])",
       note + plain},
      {"NoClusterEntry", R"([{"type":"node","name":"pve7"}])", plain},
      {"ReadFails", "", plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    // A canned answer with a failure text acts as a command that ran and exited with an error.
    // Leaving the read without an answer would fail the test itself as an unforeseen call.
    if (c.Status.empty())
      commands.answer({"pvesh", "get", "/cluster/status", "--output-format", "json"},
                      {"", "exit status 255", "no cluster"});
    else
      commands.read("/cluster/status", c.Status);
    scriptedDialogs dialogs({choose("quit")});
    mainMenu();
    // Even when the status read fails, no message box appears before the menu.
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text(), c.Prompt);
  }
}

}  // namespace
}  // namespace tarnfold

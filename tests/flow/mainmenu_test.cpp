// The main menu: its four command entries with their viewers, the
// performance test's confirmation, missing commands, the sizes that follow
// the terminal, and which descriptors each dialog gets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

class mainMenuTest : public consoleTest {};

// Runs on node pve1 without the simulator that close the warning; the
// answers then start in the main menu.
const demoRun mainMenuDemo = demoRun().withoutSim().afterWarning();

// A stand-in platform tool: prints `output` when called with exactly `args`,
// complains otherwise, so wrong arguments show up in the view.
std::string standIn(const std::string& args, const std::string& body) {
  return "[ \"$*\" = '" + args + "' ] || { echo \"unexpected arguments: $*\"; exit 99; }\n" + body;
}

// --- the command entries ---------------------------------------------------------

struct commandCase {
  const char* Name;
  std::string Tag;
  std::string Tool;
  std::string Args;
  std::string Body;  // the stand-in's script after its argument check
  std::string Title;
  std::string View;  // the text box's full content
  friend void PrintTo(const commandCase& c, std::ostream* os) { *os << c.Name; }
};

class commandEntryTest : public mainMenuTest, public testing::WithParamInterface<commandCase> {};

TEST_P(commandEntryTest, ShowsTheCommandsOutputInATextBox) {
  const commandCase& c = GetParam();
  std::vector<std::string> answers = {expectTitle(mainMenuTitle, "ok " + c.Tag)};
  if (c.Tag == "perf") answers.push_back(expectTitle("Confirm", "yes"));
  answers.push_back(expectTitle(c.Title, "ok"));
  answers.push_back(expectTitle(mainMenuTitle, "ok quit"));
  const consoleRun run = mainMenuDemo.answers(answers).tool(c.Tool, standIn(c.Args, c.Body)).run();

  EXPECT_EQ(run.Exit, 0);
  EXPECT_EQ(run.Stderr, "");
  std::vector<std::string> expected = {warning, mainMenu};
  if (c.Tag == "perf") expected.push_back("yesno \"Confirm\"");
  expected.push_back("textbox \"" + c.Title + "\"");
  expected.push_back(mainMenu);
  ASSERT_EQ(run.dialogSummaries(), expected) << run.report();

  const dialogCall& view = run.Dialogs[expected.size() - 2];
  ASSERT_EQ(view.Argv.size(), 10u);
  EXPECT_THAT(view.Argv, ElementsAre("--output-fd", "3", "--scrolltext", "--title", c.Title,
                                     "--textbox", "--", view.Text, "20", "76"));
  EXPECT_EQ(view.Textbox, c.View);
  // The view file lives in this run's private directory under TMPDIR.
  const std::filesystem::path file(view.Text);
  EXPECT_EQ(file.filename(), "output.txt");
  EXPECT_EQ(file.parent_path().parent_path(), run.TemporaryDirectory);
  EXPECT_THAT(file.parent_path().filename().string(), StartsWith("tarnfold-"));
  EXPECT_EQ(view.TextboxMode, 0600);
  EXPECT_EQ(view.TextboxDirMode, 0700);

  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent)) << "reports log nothing";
  EXPECT_THAT(run.TmpLeft, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    mainMenu, commandEntryTest,
    testing::Values(
        commandCase{
            "Version", "version", "pveversion", "-v",
            "echo 'proxmox-ve: 8.2.2 (running kernel: 6.8.4-2-pve)'\necho 'pve-manager: 8.2.2'",
            "Proxmox VE version",
            "proxmox-ve: 8.2.2 (running kernel: 6.8.4-2-pve)\npve-manager: 8.2.2\n"},
        // Standard output and error arrive in one stream, in the order written.
        commandCase{"PerfAfterYes", "perf", "pveperf", "",
                    "echo 'CPU BOGOMIPS: 64000'\necho 'no fsync test' >&2\necho 'DNS EXT: 12 ms'",
                    "Host performance", "CPU BOGOMIPS: 64000\nno fsync test\nDNS EXT: 12 ms\n"},
        commandCase{"SubscriptionFailing", "subscription", "pvesubscription", "get",
                    "echo 'status: notfound'\necho 'message: There is no subscription key'\nexit 2",
                    "Subscription status",
                    "status: notfound\nmessage: There is no subscription key\n\nCommand exited "
                    "with status 2.\n"},
        commandCase{"FailingWithoutFinalLineFeed", "subscription", "pvesubscription", "get",
                    "printf 'status: notfound'\nexit 3", "Subscription status",
                    "status: notfound\nCommand exited with status 3.\n"},
        commandCase{"DabSilent", "dab", "dab", "help", "exit 0", "Debian Appliance Builder help",
                    "Command completed successfully; no output.\n"},
        commandCase{"OnlyWhiteSpace", "dab", "dab", "help", "printf '  \\n\\t\\n'",
                    "Debian Appliance Builder help",
                    "Command completed successfully; no output.\n"},
        commandCase{"KilledBySignal", "version", "pveversion", "-v", "echo partial\nkill -KILL $$",
                    "Proxmox VE version", "partial\n\nsignal: killed\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The check runs a few times in a row and reads the shell's own status with
// builtins only: a shell blocks every signal while it forks, so a helper such
// as sed reading /proc/$PPID/status would now and then see that mask instead
// of the one the console handed over.
TEST_F(mainMenuTest, ReportCommandsStartWithDefaultSignalsAndNoStdin) {
  // The console catches SIGINT; its children must not inherit a blocked or
  // ignored signal, and a report never reads the operator's terminal.
  const int runs = 6;
  std::vector<std::string> answers;
  for (int i = 0; i < runs; ++i) answers.insert(answers.end(), {"ok version", "ok"});
  const consoleRun run = mainMenuDemo.answers(answers)
                             .input("typed ahead\n")
                             .tool("pveversion",
                                   "while read -r key value; do\n"
                                   "  case $key in SigBlk:|SigIgn:) echo \"$key $value\";; esac\n"
                                   "done < /proc/$$/status\n"
                                   "if read line; then echo \"read: $line\"; else echo eof; fi")
                             .run();

  ASSERT_EQ(run.Dialogs.size(), 2u + 2 * runs) << run.report();
  for (int i = 0; i < runs; ++i) {
    const std::string& view = run.Dialogs[2 + 2 * i].Textbox;
    std::istringstream lines(view);
    std::string name, blocked, ignored, last;
    lines >> name >> blocked >> name >> ignored >> last;
    EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u)
        << "blocked signals in run " << i << ": " << view;
    // Only signals 1-31 count: glibc itself leaves its two internal
    // real-time signals ignored in a spawned child.
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7fffffffu, 0u)
        << "ignored signals in run " << i << ": " << view;
    EXPECT_EQ(last, "eof") << view;
  }
}

// --- the performance test's confirmation -------------------------------------------

TEST_F(mainMenuTest, PerfConfirmationPreselectsYesAndRunsWithoutAnswerPipe) {
  const consoleRun run =
      mainMenuDemo.answers({"ok perf", "yes", "ok", "ok quit"}).tool("pveperf", "echo fine").run();

  ASSERT_EQ(run.dialogSummaries(),
            (std::vector<std::string>{warning, mainMenu, "yesno \"Confirm\"",
                                      "textbox \"Host performance\"", mainMenu}))
      << run.report();
  const dialogCall& confirm = run.Dialogs[2];
  EXPECT_THAT(confirm.Argv,
              ElementsAre("--title", "Confirm", "--yesno", "--",
                          "Run pveperf?\n\nThis can cause temporary disk activity.", "9", "70"));
  EXPECT_FALSE(confirm.Fd3) << "a yes/no box has no answer to send back";
  EXPECT_THAT(confirm.Fds, ElementsAre(0, 1, 2));
}

TEST_F(mainMenuTest, DecliningPerfDoesNotRunIt) {
  for (const char* decline : {"no", "esc"}) {
    const consoleRun run = mainMenuDemo.answers({"ok perf", decline, "ok quit"})
                               .tool("pveperf", "touch \"$HOME/pveperf-ran\"\necho ran")
                               .run();

    EXPECT_EQ(run.Exit, 0);
    EXPECT_EQ(run.dialogSummaries(),
              (std::vector<std::string>{warning, mainMenu, "yesno \"Confirm\"", mainMenu}))
        << decline;
    EXPECT_FALSE(std::filesystem::exists(run.Root + "/home/pveperf-ran")) << decline;
    EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
  }
}

// --- a command that is not installed ------------------------------------------------

struct missingCase {
  std::string Tag;
  std::string Tool;
  friend void PrintTo(const missingCase& c, std::ostream* os) { *os << c.Tag; }
};

class missingCommandTest : public mainMenuTest, public testing::WithParamInterface<missingCase> {};

TEST_P(missingCommandTest, ShowsOnlyTheUnavailableMessage) {
  const consoleRun run = mainMenuDemo.answers({"ok " + GetParam().Tag, "ok", "ok quit"})
                             .set(&consoleOptions::HiddenTools, {GetParam().Tool})
                             .run();

  EXPECT_EQ(run.Exit, 0);
  ASSERT_EQ(
      run.dialogSummaries(),
      (std::vector<std::string>{warning, mainMenu, "msgbox \"Command unavailable\"", mainMenu}))
      << run.report();
  EXPECT_THAT(run.Dialogs[2].Argv,
              ElementsAre("--output-fd", "3", "--title", "Command unavailable", "--msgbox", "--",
                          "The command '" + GetParam().Tool +
                              "' is not installed or not available on this node.",
                          "8", "70"));
}

INSTANTIATE_TEST_SUITE_P(mainMenu, missingCommandTest,
                         testing::Values(missingCase{"perf", "pveperf"},
                                         missingCase{"version", "pveversion"},
                                         missingCase{"subscription", "pvesubscription"},
                                         missingCase{"dab", "dab"}),
                         [](const auto& info) { return info.param.Tag; });

// --- sizes that follow the terminal -------------------------------------------------

struct terminalCase {
  const char* Name;
  std::optional<std::string> SttySize;  // what the fake stty prints; unset: it fails
  int MenuHeight;
  int MenuListHeight;
  int MenuWidth;
  int ViewHeight;
  int ViewWidth;
  friend void PrintTo(const terminalCase& c, std::ostream* os) { *os << c.Name; }
};

class terminalSizeTest : public mainMenuTest, public testing::WithParamInterface<terminalCase> {};

TEST_P(terminalSizeTest, SizesTheMenuAndTheView) {
  const terminalCase& c = GetParam();
  demoRun demo = mainMenuDemo.answers({"ok version", "ok", "ok quit"});
  demo = demo.tool("pveversion", "echo v");
  if (c.SttySize) demo = demo.terminal(*c.SttySize);
  const consoleRun run = demo.run();

  ASSERT_EQ(
      run.dialogSummaries(),
      (std::vector<std::string>{warning, mainMenu, "textbox \"Proxmox VE version\"", mainMenu}))
      << run.report();
  for (const size_t i : {1u, 3u}) {
    EXPECT_EQ(run.Dialogs[i].Height, c.MenuHeight);
    EXPECT_EQ(run.Dialogs[i].Width, c.MenuWidth);
    EXPECT_EQ(run.Dialogs[i].ListHeight, c.MenuListHeight);
  }
  EXPECT_EQ(run.Dialogs[2].Height, c.ViewHeight);
  EXPECT_EQ(run.Dialogs[2].Width, c.ViewWidth);
}

INSTANTIATE_TEST_SUITE_P(
    mainMenu, terminalSizeTest,
    testing::Values(terminalCase{"SttyFails", std::nullopt, 22, 14, 76, 20, 76},
                    terminalCase{"Wide", "50 200", 22, 14, 110, 46, 196},
                    terminalCase{"Medium", "40 100", 22, 14, 96, 36, 96},
                    // No box wider or higher than the terminal: whiptail
                    // would draw it off the edges, cutting every line.
                    terminalCase{"Narrow", "50 50", 22, 14, 50, 46, 50},
                    terminalCase{"Sixty", "20 60", 20, 12, 60, 16, 56},
                    terminalCase{"Tiny", "10 40", 10, 2, 40, 10, 40},
                    terminalCase{"OneField", "50", 22, 14, 76, 20, 76},
                    terminalCase{"NotNumbers", "fifty wide", 22, 14, 76, 20, 76},
                    terminalCase{"ZeroRows", "0 200", 22, 14, 76, 20, 76},
                    terminalCase{"ThreeFields", "50 200 1", 22, 14, 76, 20, 76}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- the menu loop ----------------------------------------------------------------------

TEST_F(mainMenuTest, AnUnknownAnswerShowsTheMenuAgain) {
  const consoleRun run = mainMenuDemo.answers({"ok nonsense", "ok quit"}).run();
  EXPECT_EQ(run.Exit, 0);
  EXPECT_EQ(run.dialogSummaries(), (std::vector<std::string>{warning, mainMenu, mainMenu}));
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// --- descriptors -------------------------------------------------------------------------

TEST_F(mainMenuTest, AnswerBoxesGetDescriptorThreeAndNothingElse) {
  const consoleRun run =
      mainMenuDemo.answers({"ok version", "ok", "ok perf", "yes", "ok", "ok quit"})
          .tool("pveversion", "echo v")
          .tool("pveperf", "echo p")
          .run();

  ASSERT_EQ(run.Dialogs.size(), 7u) << run.report();
  for (const dialogCall& call : run.Dialogs) {
    if (call.Kind == "yesno") {
      EXPECT_FALSE(call.OutputFd3);
      EXPECT_THAT(call.Fds, ElementsAre(0, 1, 2)) << call.summary();
    } else {
      EXPECT_TRUE(call.OutputFd3) << call.summary();
      EXPECT_TRUE(call.Fd3) << call.summary();
      EXPECT_THAT(call.Fds, ElementsAre(0, 1, 2, 3)) << call.summary();
    }
  }
}

}  // namespace
}  // namespace tarnfold::flowkit

// Start-up and end of the console: the refusals, the start and exit
// events around the development warning and the main menu, the node name,
// and the action log's file handling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Adds nothing of its own, but gives the fixtures below one base, so they inherit the skip in
// consoleTest's SetUp for a process that is not root.
class startupTest : public consoleTest {};

// The console alone on node pve1: no simulator, no answers yet. The tests
// here set the machine's state (user, tools, TMPDIR, log) option by option.
const consoleOptions onPve1 = demoRun().withoutSim().options();

// --- refusals ------------------------------------------------------------------

struct refusalCase {
  // Becomes the last part of the test's name through the lambda given to the suite, so it may hold
  // letters, digits and underscores and must be unique within the suite.
  const char* Name;
  // True starts the console in a user namespace as user 1000, while the set-up before it still
  // runs as root.
  bool NonRoot;
  bool WithWhiptail;
  temporaryDirectory Tmp;
  std::string Stderr;  // a regular expression for the whole of standard error
  friend void PrintTo(const refusalCase& c, std::ostream* os) { *os << c.Name; }
};

// Escapes the characters that have a meaning in a regular expression. The format "\$&" puts a
// backslash before the matched character, so "a.b" becomes "a\.b". Stderr is compared as an
// expression, and a dot or bracket in a message must match just itself there.
std::string literal(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

class refusalTest : public startupTest, public testing::WithParamInterface<refusalCase> {};

TEST_P(refusalTest, PrintsOneLineAndLeavesNothingBehind) {
  const refusalCase& c = GetParam();
  // A copy of onPve1, so the settings of one case do not reach the next.
  consoleOptions options = onPve1;
  options.NonRoot = c.NonRoot;
  options.WithWhiptail = c.WithWhiptail;
  options.TemporaryDirectory = c.Tmp;
  // No dialog should use these answers. A console that started in spite of the missing condition
  // could leave through them, and the dialog check below would then list what it showed.
  options.Answers = {"ok", "ok quit"};
  const consoleRun run = runConsole(options);

  EXPECT_EQ(run.Exit, 1);
  // regex_match compares the whole of standard error, so a second line after the refusal fails the
  // test as well.
  EXPECT_TRUE(std::regex_match(run.Stderr, std::regex(c.Stderr))) << "stderr: " << run.Stderr;
  EXPECT_EQ(run.Stdout, "");
  EXPECT_THAT(run.dialogSummaries(), IsEmpty());
  // The log must not even be created: a refused start is not an event.
  EXPECT_FALSE(run.LogExists) << run.LogContent;
  EXPECT_THAT(run.TmpLeft, IsEmpty());
}

// TARNFOLD_BIN is the path the console is started with, and the message has to repeat that path,
// not just the program's name.
const std::string rootLine =
    literal(std::string("Run this program as root, for example: sudo ") + TARNFOLD_BIN + "\n");
const std::string whiptailLine =
    literal("whiptail is required. Install it with: apt install whiptail\n");
// The middle stays open because each run's TMPDIR lies in a directory with a random name. "[^\n]*"
// cannot cross a line end, so the message is still held to one line, closed by the system's reason
// that the cases append.
const std::string tmpLine = "Could not create temporary directory: [^\n]*";

// The cases with two conditions broken at once fix the order of the checks: root, then whiptail,
// then TMPDIR. "NonRootWithoutWhiptail" expects the root line, and "WhiptailMissingBeforeTmpDir"
// the whiptail line although its TMPDIR is read-only.
INSTANTIATE_TEST_SUITE_P(
    startup, refusalTest,
    testing::Values(
        refusalCase{"NonRoot", true, true, temporaryDirectory::usable, rootLine},
        refusalCase{"NonRootWithoutWhiptail", true, false, temporaryDirectory::usable, rootLine},
        refusalCase{"NonRootWithoutTmpDir", true, true, temporaryDirectory::missing, rootLine},
        refusalCase{"WhiptailMissing", false, false, temporaryDirectory::usable, whiptailLine},
        refusalCase{"WhiptailMissingBeforeTmpDir", false, false, temporaryDirectory::readOnly,
                    whiptailLine},
        refusalCase{"TmpDirMissing", false, true, temporaryDirectory::missing,
                    tmpLine + "No such file or directory\n"},
        refusalCase{"TmpDirReadOnly", false, true, temporaryDirectory::readOnly,
                    tmpLine + "Read-only file system\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Without TERM whiptail failed at every dialog, each failure read as Cancel,
// and the console ended with status 0 as if the operator had left.
TEST_F(startupTest, WithoutTERMItSaysSoAndEndsBeforeAnyDialog) {
  // The two states need different routes. prepareRun adds TERM=xterm when the options hold no
  // TERM, so an unset one takes a shell line that runs after the environment is in place. An empty
  // one counts as present and is passed on as it is.
  const struct {
    const char* Name;
    demoRun Run;
  } cases[] = {
      {"unset", demoRun().withoutSim().shellFirst("unset TERM")},
      {"empty", demoRun().withoutSim().env("TERM", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // demoRun's methods are const and return changed copies, so a const case can still be extended
    // here.
    const consoleRun run = c.Run.answers({"ok", "ok quit"}).expectingExit(1).run();
    EXPECT_EQ(run.Stderr,
              "TERM is not set, so whiptail cannot draw its dialogs. Set it to the terminal's "
              "type, for example: TERM=xterm-256color\n");
    EXPECT_THAT(run.dialogSummaries(), IsEmpty());
    EXPECT_FALSE(run.LogExists) << run.LogContent;
    EXPECT_THAT(run.TmpLeft, IsEmpty());
  }
}

// Without its interrupt channel the follower's wait between two reads would
// return at once and call pvesh with no pause. With one descriptor free
// (enough to load the program, not for the channel's pipe) the console
// refuses to start.
TEST_F(startupTest, WithoutTheInterruptChannelItSaysSoAndEndsBeforeAnyDialog) {
  // The limit of 4 allows descriptors 0 to 3. runBounded hands over 0 to 2, so number 3 is the one
  // left. Loading can use it for one file after another, while pipe needs two at once and fails
  // with EMFILE.
  const consoleRun run = demoRun()
                             .withoutSim()
                             .shellFirst("ulimit -n 4")
                             .answers({"ok", "ok quit"})
                             .expectingExit(1)
                             .run();
  EXPECT_EQ(run.Stderr, "Could not create the interrupt channel: pipe: Too many open files\n");
  EXPECT_EQ(run.Stdout, "");
  EXPECT_THAT(run.dialogSummaries(), IsEmpty());
  EXPECT_FALSE(run.LogExists) << run.LogContent;
  EXPECT_THAT(run.TmpLeft, IsEmpty());
}

// --- --version and --help -------------------------------------------------------------

const std::string versionAnswer = "tarnfold " TARNFOLD_VERSION "\n";
// Compared byte for byte, line breaks and padding included, so a change to the help text has to be
// made here too.
const std::string helpAnswer =
    "Usage: tarnfold [--read-only] [--help | --version]\n"
    "\n"
    "Tarnfold is a menu-driven console for administering a whole Proxmox VE\n"
    "cluster through whiptail dialogs and the platform's command-line tools.\n"
    "Start it as root, in a terminal on a node of the cluster.\n"
    "Every change is confirmed first and recorded in /var/log/tarnfold.log.\n"
    "\n"
    "  --read-only  show everything, change nothing: every entry that would change\n"
    "               the cluster is left out, and no change is sent; the same as\n"
    "               setting TARNFOLD_READ_ONLY=1 in the environment\n"
    "  --help       show this help and exit\n"
    "  --version    show the program's name and version and exit\n"
    "\n"
    "Other arguments are ignored. Full description: man 8 tarnfold\n";

// Stdout is the exact output expected, not a regular expression as in refusalCase.
struct answerCase {
  const char* Name;
  std::vector<std::string> Args;
  bool NonRoot;
  bool WithWhiptail;
  temporaryDirectory Tmp;
  std::string Stdout;
  friend void PrintTo(const answerCase& c, std::ostream* os) { *os << c.Name; }
};

class answerTest : public startupTest, public testing::WithParamInterface<answerCase> {};

// The answers come before every start-up check: any user may ask, on a node
// without whiptail or a usable TMPDIR, and asking leaves no trace.
TEST_P(answerTest, AnswersBeforeAnyCheckAndLeavesNoTrace) {
  const answerCase& c = GetParam();
  consoleOptions options = onPve1;
  options.Args = c.Args;
  options.NonRoot = c.NonRoot;
  options.WithWhiptail = c.WithWhiptail;
  options.TemporaryDirectory = c.Tmp;
  options.Answers = {"ok", "ok quit"};
  const consoleRun run = runConsole(options);

  // Status 0 and an empty standard error tell an answer from a refusal: without the argument, the
  // non-root and whiptail-less cases would end with status 1.
  EXPECT_EQ(run.Exit, 0);
  EXPECT_EQ(run.Stdout, c.Stdout);
  EXPECT_EQ(run.Stderr, "");
  EXPECT_THAT(run.dialogSummaries(), IsEmpty());
  EXPECT_FALSE(run.LogExists) << run.LogContent;
  EXPECT_THAT(run.TmpLeft, IsEmpty());
}

// "AfterOtherArguments" shows that unknown words in front do not stop the search for the two
// options. "FirstOfTheTwoDecides" gives both, and the help text alone comes out, with no version
// line after it.
INSTANTIATE_TEST_SUITE_P(
    startup, answerTest,
    testing::Values(
        answerCase{
            "Version", {"--version"}, false, true, temporaryDirectory::usable, versionAnswer},
        answerCase{"Help", {"--help"}, false, true, temporaryDirectory::usable, helpAnswer},
        answerCase{
            "VersionNonRoot", {"--version"}, true, true, temporaryDirectory::usable, versionAnswer},
        answerCase{"HelpNonRoot", {"--help"}, true, true, temporaryDirectory::usable, helpAnswer},
        answerCase{"VersionWithoutWhiptail",
                   {"--version"},
                   false,
                   false,
                   temporaryDirectory::usable,
                   versionAnswer},
        answerCase{
            "HelpWithoutTmpDir", {"--help"}, false, true, temporaryDirectory::missing, helpAnswer},
        answerCase{"AfterOtherArguments",
                   {"-x", "node1", "--version"},
                   false,
                   true,
                   temporaryDirectory::usable,
                   versionAnswer},
        answerCase{"FirstOfTheTwoDecides",
                   {"--help", "--version"},
                   true,
                   true,
                   temporaryDirectory::usable,
                   helpAnswer}),
    [](const auto& info) { return std::string(info.param.Name); });

struct ignoredCase {
  const char* Name;
  std::vector<std::string> Args;
  friend void PrintTo(const ignoredCase& c, std::ostream* os) { *os << c.Name; }
};

class ignoredArgumentsTest : public startupTest, public testing::WithParamInterface<ignoredCase> {};

// Only the two exact words are answered; look-alikes start the console as if
// no argument had been given, and as non-root they meet the root refusal.
TEST_P(ignoredArgumentsTest, StartTheConsoleAsWithoutArguments) {
  // One set of options serves both runs: first as root, where the arguments must change nothing,
  // then with NonRoot switched on.
  consoleOptions options = onPve1;
  options.Args = GetParam().Args;
  // expectTitle ties an answer to its dialog. Another dialog at that point is recorded as a
  // mismatch, which collectRun turns into a failure.
  options.Answers = {expectTitle(warningTitle, "ok"), expectTitle(mainMenuTitle, "ok quit")};
  const consoleRun run = runConsole(options);

  EXPECT_EQ(run.Exit, 0);
  EXPECT_EQ(run.Stdout, "");
  EXPECT_EQ(run.Stderr, "");
  EXPECT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu));
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));

  // An argument mistaken for --help or --version would end with status 0 here, since those two are
  // answered before the root check.
  options.NonRoot = true;
  const consoleRun refused = runConsole(options);
  EXPECT_EQ(refused.Exit, 1);
  EXPECT_TRUE(std::regex_match(refused.Stderr, std::regex(rootLine))) << refused.Stderr;
  EXPECT_EQ(refused.Stdout, "");
}

// The list surrounds the two words: short forms, a value attached, one letter more, capitals.
// "--version=1" and "--versions" would pass a mere prefix comparison, and the empty string still
// counts as an argument.
INSTANTIATE_TEST_SUITE_P(
    startup, ignoredArgumentsTest,
    testing::Values(ignoredCase{"Word", {"vms"}}, ignoredCase{"ShortVersion", {"-v"}},
                    ignoredCase{"ShortHelp", {"-h"}}, ignoredCase{"WithValue", {"--version=1"}},
                    ignoredCase{"Longer", {"--versions"}}, ignoredCase{"Upper", {"--HELP"}},
                    ignoredCase{"Empty", {""}}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- a normal start and end ---------------------------------------------------------

struct lifecycleCase {
  const char* Name;
  // In the fake whiptail's terms: "ok", "esc", "cancel", or "ok" followed by the tag to choose.
  std::string WarningAnswer;
  std::string MenuAnswer;
  friend void PrintTo(const lifecycleCase& c, std::ostream* os) { *os << c.Name; }
};

class lifecycleTest : public startupTest, public testing::WithParamInterface<lifecycleCase> {};

// Both dialogs are compared word for word with their command lines, so a change of size, option or
// order shows here.
TEST_P(lifecycleTest, WarnsShowsTheMenuAndEndsCleanly) {
  consoleOptions options = onPve1;
  options.Answers = {expectTitle(warningTitle, GetParam().WarningAnswer),
                     expectTitle(mainMenuTitle, GetParam().MenuAnswer)};
  const consoleRun run = runConsole(options);

  EXPECT_EQ(run.Exit, 0);
  EXPECT_EQ(run.Stdout, "");
  EXPECT_EQ(run.Stderr, "");
  ASSERT_EQ(run.Dialogs.size(), 2u) << run.report();

  // The two numbers after the text are height and width, as parseDialog reads them. The "--" ends
  // the options, so a text that begins with a dash is not taken for one.
  const dialogCall& warning = run.Dialogs[0];
  EXPECT_THAT(warning.Argv, ElementsAre("--output-fd", "3", "--title", warningTitle, "--msgbox",
                                        "--", warningText, "13", "70"));
  EXPECT_EQ(warning.LogLines, 1) << "the start event is logged before the warning is shown";

  const dialogCall& menu = run.Dialogs[1];
  // After the prompt come height, width and the height of the list, then a tag and a label for
  // each entry.
  std::vector<std::string> menuArgv = {
      "--output-fd",          "3",  "--title", mainMenuTitle, "--menu", "--",
      mainMenuPrompt("pve1"), "22", "76",      "14"};
  menuArgv.insert(menuArgv.end(), mainMenuItems.begin(), mainMenuItems.end());
  EXPECT_THAT(menu.Argv, ElementsAreArray(menuArgv));

  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
  // Two consoles on one node write one log: the start and the exit name the
  // console's process.
  ASSERT_EQ(run.Log.size(), 2u);
  // unshare and the shell replace themselves through exec, so the process id from runBounded's
  // fork is the console's own. ActionLog has this suffix cut off, while Log still carries it.
  const std::string pid = " (pid " + std::to_string(run.Pid) + ")";
  EXPECT_EQ(run.Log[0].Message, startEvent("pve1") + pid);
  EXPECT_EQ(run.Log[1].Message, exitEvent + pid);
  EXPECT_THAT(run.BadLogLines, IsEmpty());
  EXPECT_EQ(run.LogMode, 0600u) << "a newly created log is private to root; mode " << std::oct
                                << run.LogMode;
  EXPECT_THAT(run.TmpLeft, IsEmpty());
}

// Esc, Cancel and the quit entry end the console alike, with status 0 and an exit event. Esc at
// the warning counts like OK and leads on to the menu.
INSTANTIATE_TEST_SUITE_P(startup, lifecycleTest,
                         testing::Values(lifecycleCase{"EscOnMenu", "ok", "esc"},
                                         lifecycleCase{"CancelOnMenu", "ok", "cancel"},
                                         lifecycleCase{"Quit", "ok", "ok quit"},
                                         lifecycleCase{"WarningEscaped", "esc", "ok quit"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// No answers are queued, and the console still ends by itself with both events. St. John's is at
// -03:30 in winter and -02:30 in summer, hence "[23]", while Kolkata keeps +05:30 all year. The
// half hours show that the minutes of the offset are written out.
TEST_F(startupTest, EveryEventCarriesAnRFC3339StampInTheLocalZone) {
  // Two zones: UTC is written as Z, any other zone as a numeric offset.
  for (const auto& [zone, suffix] : std::vector<std::pair<std::string, std::string>>{
           {"UTC", "Z"}, {"Asia/Kolkata", "\\+05:30"}, {"America/St_Johns", "-0[23]:30"}}) {
    consoleOptions options = onPve1;
    options.Environment["TZ"] = zone;
    const consoleRun run = runConsole(options);
    ASSERT_EQ(run.Log.size(), 2u) << zone << "\n" << run.report();
    // The pattern ends the time at whole seconds, so a stamp with a fraction would not match.
    for (const logEntry& entry : run.Log)
      EXPECT_TRUE(
          std::regex_match(entry.Stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)" + suffix)))
          << zone << ": " << entry.Stamp;
  }
}

// --- the node name ---------------------------------------------------------------

struct nodeCase {
  const char* Name;
  std::string Hostname;
  std::string Node;
  friend void PrintTo(const nodeCase& c, std::ostream* os) { *os << c.Name; }
};

class nodeNameTest : public startupTest, public testing::WithParamInterface<nodeCase> {};

// The name has to arrive in two places: the start event and the prompt of the main menu.
TEST_P(nodeNameTest, IsTheFirstLabelOfTheHostName) {
  // Hostname replaces demoRun's "pve1". The prologue sets it inside the run's own UTS namespace,
  // so the machine keeps its name.
  const consoleRun run =
      demoRun().withoutSim().set(&consoleOptions::Hostname, GetParam().Hostname).run();
  EXPECT_EQ(run.Exit, 0);
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent(GetParam().Node), exitEvent));
  ASSERT_EQ(run.Dialogs.size(), 2u) << run.report();
  EXPECT_EQ(run.Dialogs[1].Text, mainMenuPrompt(GetParam().Node));
}

// The name ends at the first dot: "pve-02.lab" gives "pve-02". For ".hidden" it is empty, and the
// console still starts and ends normally.
INSTANTIATE_TEST_SUITE_P(startup, nodeNameTest,
                         testing::Values(nodeCase{"SeveralLabels", "node1.example.com", "node1"},
                                         nodeCase{"NoDot", "alpha", "alpha"},
                                         nodeCase{"HyphenAndDigits", "pve-02.lab", "pve-02"},
                                         nodeCase{"LeadingDot", ".hidden", ""}),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- the action log's file -----------------------------------------------------------

// The events are lost without a line on standard error, as always; the
// start-up box, which said the actions were logged, says that they are not.
TEST_F(startupTest, UnwritableLogDirectoryLosesEventsSilently) {
  // Two starting states: where there was no log none may appear, and an existing one must keep its
  // content byte for byte.
  for (const bool existing : {false, true}) {
    consoleOptions options = onPve1;
    options.VarLog = logDirectory::readOnly;
    if (existing) options.PreexistingLog = "2024-05-01T10:00:00Z toolkit exited\n";
    options.Answers = {"ok", "ok quit"};
    const consoleRun run = runConsole(options);

    EXPECT_EQ(run.Exit, 0) << "existing log: " << existing;
    EXPECT_EQ(run.Stderr, "");
    EXPECT_THAT(run.dialogSummaries(),
                ElementsAre("msgbox \"" + warningTitle + "\"", "menu \"" + mainMenuTitle + "\""));
    ASSERT_FALSE(run.Dialogs.empty());
    // Keeps the warning up to and including its last blank line and exchanges the final paragraph:
    // of "A\n\nB\n\nC" the cut leaves "A\n\nB\n\n".
    EXPECT_EQ(run.Dialogs[0].Text,
              warningText.substr(0, warningText.rfind("\n\n") + 2) +
                  "Actions are NOT being logged: /var/log/tarnfold.log cannot be opened: "
                  "Read-only file system.");
    EXPECT_EQ(run.LogExists, existing);
    EXPECT_EQ(run.LogContent, options.PreexistingLog.value_or(""));
    EXPECT_THAT(run.TmpLeft, IsEmpty());
  }
}

TEST_F(startupTest, ExistingLogKeepsItsModeAndContent) {
  // writeFile sets the mode with chmod, so the umask of the test process does not narrow these
  // values.
  for (const mode_t mode : {mode_t{0644}, mode_t{0640}, mode_t{0400}}) {
    consoleOptions options = onPve1;
    // Events of another node. The console has to append after them, and collectRun leaves them out
    // of ActionLog, which therefore holds just the two events of this run.
    options.PreexistingLog =
        "2024-05-01T10:00:00+02:00 toolkit V0.4.0 started on node other\n"
        "2024-05-01T10:00:05+02:00 toolkit exited\n";
    options.PreexistingLogMode = mode;
    const consoleRun run = runConsole(options);

    EXPECT_EQ(run.Exit, 0);
    EXPECT_EQ(run.LogMode, mode) << std::oct << run.LogMode;
    EXPECT_TRUE(run.PreexistingKept) << run.LogContent;
    // Root writes even to a file without write bits; the mode is the
    // administrator's choice, not a reason to lose events.
    EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent)) << std::oct << mode;
  }
}

}  // namespace
}  // namespace tarnfold::flowkit

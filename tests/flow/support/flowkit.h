// flowkit runs the real tarnfold binary the way an operator would, but with
// every dialog answered by the fake whiptail from a script, and hands back
// what happened: the dialogs in order, the exit status and output, the
// action log and what was left in the temporary directory.
//
// Each run is private: its own directory tree, its own TMPDIR, its own PATH,
// and a private mount namespace in which a per-run directory is bound over
// /var/log, so runs can go in parallel and the machine's own log is never
// written. A run is bounded by a deadline; at the deadline the whole process
// group is killed and the test fails with what was captured.
//
// The per-run directories are removed when the test ends, unless it failed:
// then they are kept and their paths printed, together with the dialogs seen.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tarnfold::flowkit {

// An argument vector: of a pvesh call, a simulator command, a driver call.
using argv = std::vector<std::string>;

// Where the per-run /var/log comes from.
enum class logDirectory {
  writable,  // an empty writable directory
  readOnly,  // a read-only bind: the log cannot be created or appended to
  // A file system of one 4 KiB page: a PreexistingLog of nearly 4096 bytes
  // leaves room for only part of the next event (a short write).
  full,
};

// What is at /var/log/tarnfold.log before the run, besides a PreexistingLog.
enum class logPath {
  file,        // PreexistingLog, or nothing
  symlink,     // a symbolic link to LogTarget() of the run, a file holding "target\n"
  fifo,        // a FIFO nobody reads
  fifoReader,  // a FIFO the harness holds open for reading; what arrives goes to LogTarget
  directory,   // a directory
};

// What the console's TMPDIR is.
enum class temporaryDirectory {
  usable,    // an empty private directory
  readOnly,  // a read-only bind: mkdir fails with EROFS
  missing,   // a path that does not exist: mkdir fails with ENOENT
  small,     // a 1 MiB file system of its own, which a test's tool may fill
};

// Which platform the simulated cluster stands for.
enum class platform {
  // A real node: pvesh runs a task-starting request in the foreground (the
  // simulator's default).
  realNode,
  // The platform the console's first task-flow tests were written against:
  // a task request answers at once with the bare UPID. Pinned on purpose by
  // those tests, which keep meeting it.
  answerAtOnce,
};

struct consoleOptions {
  // Scripted whiptail answers, one per dialog, in order (see
  // tests/fakes/fake_whiptail.cpp for the forms; expectTitle() below builds
  // the checked form). Once they are used up every dialog answers Esc.
  std::vector<std::string> Answers;
  // Fed to the console's standard input (for waitEnter); /dev/null if empty.
  std::string Stdin;
  // Tools installed into a per-run directory that comes first on PATH:
  // name -> body of a /bin/sh script (a "#!/bin/sh" line is added).
  std::map<std::string, std::string> ExtraTools;
  // System tools made unfindable for this run (masked in the mount
  // namespace), e.g. to show a command entry on a node without the command.
  // The real whiptail is always masked.
  std::vector<std::string> HiddenTools;
  // Whether the fake whiptail is on PATH. The fake stty always is; set
  // FAKE_STTY_SIZE in Environment to give it a size.
  bool WithWhiptail = true;
  // Whether the cluster simulator's tools are on PATH, with a fresh
  // simulated cluster of SimPreset in TARNFOLD_SIM_DIR.
  bool WithSim = false;
  std::string SimPreset = "demo";
  platform Platform = platform::realNode;
  // Simulator control commands run after the cluster is created and before
  // the program starts, e.g. {"set", "duration", "all", "0"}. They are not
  // platform-tool calls and so stay out of SimCalls.
  std::vector<std::vector<std::string>> SimSetup;
  // Run as uid/gid 1000 through a user namespace.
  bool NonRoot = false;
  // Host name in a private UTS namespace; empty keeps the machine's.
  std::string Hostname;
  logDirectory VarLog = logDirectory::writable;
  temporaryDirectory TemporaryDirectory = temporaryDirectory::usable;
  // Content of /var/log/tarnfold.log before the run, with its mode.
  std::optional<std::string> PreexistingLog;
  mode_t PreexistingLogMode = 0644;
  logPath LogAt = logPath::file;
  // The console's working directory; empty: the test's own.
  std::string WorkDir;
  // Extra environment for the console (and so for whiptail and the tools).
  std::map<std::string, std::string> Environment;
  // The program to run, TARNFOLD_BIN when empty (e.g. a test driver that
  // runs one library operation), and its arguments after argv[0], which is
  // the program's path.
  std::string Program;
  std::vector<std::string> Args;
  // The console's umask; 022 so that a log created without an explicit
  // mode would show up as 0644.
  mode_t Umask = 022;
  std::chrono::seconds Timeout{60};
};

// One whiptail call as the fake saw it.
struct dialogCall {
  std::vector<std::string> Argv;  // everything after argv[0]
  std::string Kind;               // menu, msgbox, yesno, inputbox, textbox; "" if unknown
  std::string Title;
  std::string Text;  // prompt or message; for textbox the file's path
  int Height = -1;
  int Width = -1;
  int ListHeight = -1;             // menu only
  std::vector<std::string> Items;  // menu only: tag, label, tag, label, ...
  bool OutputFd3 = false;          // argv began with --output-fd 3
  bool DefaultNo = false;
  std::string DefaultItem;  // menu only: --default-item's value; "" without it
  bool ScrollText = false;
  std::string Textbox;      // textbox only: the view file's content at call time
  int TextboxMode = -1;     // textbox only: permission bits of the view file
  int TextboxDirMode = -1;  // textbox only: permission bits of its directory
  long LogLines = -1;       // lines in the action log when shown; -1: no log
  std::string Answer;       // the scripted answer used
  int Exit = -1;
  bool QueueEmpty = false;  // answered Esc because the script was used up
  std::string Mismatch;     // set when an expect-title answer did not fit
  bool Fd3 = false;         // descriptor 3 was open for writing
  bool StdinTTY = false;
  std::vector<int> Fds;  // open descriptors of the whiptail process

  // The menu's tags in order.
  std::vector<std::string> tags() const;
  // One line for failure messages: kind "title".
  std::string summary() const;
};

// One event of the action log.
struct logEntry {
  std::string Stamp;  // the RFC 3339 time stamp
  std::string Message;
};

struct consoleRun {
  int Exit = -1;  // exit status; 128+N when killed by signal N
  bool TimedOut = false;
  std::string Stdout, Stderr;
  std::vector<dialogCall> Dialogs;

  bool LogExists = false;
  mode_t LogMode = 0;           // permission bits of the run's tarnfold.log
  std::string LogContent;       // the whole file
  bool PreexistingKept = true;  // the file still begins with PreexistingLog
  std::string LogTarget;  // symlink: the content of the link's target; fifoReader: what arrived
  // Events written by this run (behind any preexisting content).
  std::vector<logEntry> Log;
  // Just the messages of Log, each without a final " (pid N)" that names
  // the console's own process (the start and exit events carry it), so that
  // tests compare fixed texts; Log keeps it.
  std::vector<std::string> ActionLog;
  pid_t Pid = -1;  // the console's process ID (unshare and the prologue exec it)
  // Lines of this run's part of the log that are no stamped event (a torn
  // event, a message that broke its line): each one fails the test.
  std::vector<std::string> BadLogLines;

  std::vector<std::string> TmpLeft;  // names left in the console's TMPDIR
  bool TmpDirsLeft = false;          // any "tarnfold-*" among them
  // The simulator's call log (its calls.log), one argument vector per call.
  std::vector<std::vector<std::string>> SimCalls;

  std::string Root;                // the per-run directory (kept if the test fails)
  std::string TemporaryDirectory;  // the console's TMPDIR
  std::string SimulatorDirectory;  // TARNFOLD_SIM_DIR when WithSim

  // The dialogs as summary lines, for EXPECT_THAT(..., ElementsAre(...)).
  std::vector<std::string> dialogSummaries() const;
  // Everything for a failure message.
  std::string report() const;
};

// Runs the console once. Records a test failure (and still returns what was
// captured) when the run cannot be set up or exceeds its deadline, when the
// fake whiptail reports an expect-title mismatch, or when the machine's own
// /var/log/tarnfold.log changed.
consoleRun runConsole(const consoleOptions& options);

// The run most flow tests make, built step by step and then run: the
// console on node pve1 of a fresh simulated demo cluster, with the platform
// and the simulator's set-up each file needs, the answers that lead to the
// flow under test, and what the run must end with. Each step returns a new
// builder, so a file keeps its common start as one constant and every test
// adds its own steps:
//
//   const demoRun backupFlow =
//       demoRun().answerAtOnce().unshuffled().instantTasks().fromMainMenu("backup");
//   const consoleRun run = backupFlow.answers({...}).run();
//
// Answers and simulator commands are kept in the order the steps give them.
// A wrapped pvesh (demoRun::wrappedPvesh) under which the task requests
// of a run side by side lose their answers one after the other: each fills
// the small temporary directory as it ends, and the task-list lookup that
// follows makes room again. A request on pve2 waits until a lookup has been
// made, so that the first one's loss is judged before the second fills the
// file system. The mark is kept beside the cluster, where there is room.
inline constexpr const char* answersLostInTurn =
    "case \"$1 $2\" in\n"
    "  'create /nodes/pve2/'*) i=0\n"
    "    while [ ! -e \"$TARNFOLD_SIM_DIR/looked-up\" ] && [ $i -lt 400 ]; do\n"
    "      sleep 0.05; i=$((i + 1)); done\n"
    "    dd if=/dev/zero of=\"$TMPDIR/filler\" bs=4096 2>/dev/null ;;\n"
    "  'create '*) dd if=/dev/zero of=\"$TMPDIR/filler\" bs=4096 2>/dev/null ;;\n"
    "  'get /nodes/'*'/tasks') rm -f \"$TMPDIR/filler\"\n"
    "    : > \"$TARNFOLD_SIM_DIR/looked-up\" ;;\n"
    "esac\n"
    "exec \"$SIM_PVESH\" \"$@\"\n";

struct demoRun {
  consoleOptions Options;
  std::optional<int> ExpectedExit;  // checked after the run when set
  std::string Script;               // a /bin/sh script run instead of the program, see script()
  std::string ShellFirst;           // /bin/sh lines run before the program, see shellFirst()

  demoRun();

  // The cluster: another preset than "demo", or no simulator at all.
  demoRun preset(std::string name) const;
  demoRun withoutSim() const;
  // The answer-at-once platform instead of a real node (see platform).
  demoRun answerAtOnce() const;
  // Simulator commands before the console starts: lists in a fixed order,
  // every task ending at once, and any others.
  demoRun unshuffled() const;
  demoRun instantTasks() const;
  demoRun sim(std::vector<argv> commands) const;

  // Answers: the development warning closed; that and `tag` picked in the
  // main menu; then any others, in order.
  demoRun afterWarning() const;
  demoRun fromMainMenu(const std::string& tag) const;
  demoRun answers(std::vector<std::string> more) const;

  // Standard input, the fake stty's "ROWS COLS" (empty: stty fails, so the
  // console assumes 24x80), extra environment, a tool first on PATH, and a
  // pvesh that runs `body` with the simulator's own pvesh in $SIM_PVESH (to
  // hand a call on with exec "$SIM_PVESH" "$@").
  demoRun input(std::string text) const;
  demoRun terminal(std::string rowsCols) const;
  demoRun env(const std::string& name, std::string value) const;
  demoRun tool(const std::string& name, std::string body) const;
  demoRun wrappedPvesh(std::string body) const;

  // The test driver instead of the console, with `args` (its subcommand
  // first) and pve1 as its local node.
  demoRun driver(argv args) const;
  // A /bin/sh script instead of the program, run inside the run's
  // namespace with the simulator's tools on PATH and, in its environment,
  // SIM (the simulator's control command), DRIVER (the test driver, with
  // pve1 in DRIVER_NODE), CONSOLE (the console) and SIM_PVESH.
  demoRun script(std::string text) const;
  // /bin/sh lines run in that same way before the program (the console, or
  // the driver), which then replaces the shell; the lines stop the run at
  // their first failure. Appended to any given before.
  demoRun shellFirst(std::string lines) const;

  // Any other option of the run, e.g. set(&consoleOptions::VarLog, logDirectory::full).
  template <class T>
  demoRun set(T consoleOptions::*field, std::type_identity_t<T> value) const {
    demoRun copy = *this;
    copy.Options.*field = std::move(value);
    return copy;
  }

  // The run must end with `status` (reported with everything captured).
  demoRun expectingExit(int status) const;

  // The options the steps add up to, for runConsole.
  consoleOptions options() const;
  // Runs it (runConsole) and checks ExpectedExit.
  consoleRun run() const;
};

// A pvesh call the way the console makes every one of them: METHOD PATH,
// the parameters, then the JSON output option.
argv pvesh(const std::string& method, const std::string& path, argv params = {});

// The action-log event of the API request `call`: "api: " and its words.
std::string apiEvent(const argv& call);

// The test driver's JSON answer on standard output; null when it printed
// none.
nlohmann::json driverAnswer(const consoleRun& run);

// A file's whole content ("" when it cannot be read).
std::string readFile(const std::string& path);

// The answer form that only applies to a dialog titled `title`; any other
// dialog gets Esc and the run records a mismatch (which fails the test).
std::string expectTitle(const std::string& title, const std::string& answer);

// Parses one whiptail argument vector (after argv[0]) into a dialogCall.
dialogCall parseDialog(const std::vector<std::string>& argv);

// Splits log text into events, one per line with an RFC 3339 stamp; every
// other line goes to `bad`.
std::vector<logEntry> parseLog(const std::string& text, std::vector<std::string>* bad);

// The simulator command that adds a fault rule: {"fault", "add", rule...},
// for consoleOptions::SimSetup.
std::vector<std::string> faultAdd(std::vector<std::string> rule);

// The pvesh calls of a run that are not reads: what the console asked the
// cluster to do, in order.
std::vector<std::vector<std::string>> requests(const consoleRun& run);

// Each call of a run as one line without its program and the output
// option: "get /pools", "create /nodes/pve1/vzdump --vmid 100 ...".
std::vector<std::string> callLines(const consoleRun& run);
// Those lines but the reads ("get ..."): what the run asked to be done.
std::vector<std::string> requestLines(const consoleRun& run);

// Whether the run made exactly this call, program name first.
bool called(const consoleRun& run, const argv& call);

// The exit status of the simulated task `upid` once it has finished (the
// simulator's own record, read with its control command), waiting for it up
// to `bound`; empty when it is still running then. For tests whose console
// left a request running.
std::string finishedTaskStatus(const consoleRun& run, const std::string& upid,
                               std::chrono::seconds bound = std::chrono::seconds(60));

// `s` quoted for /bin/sh, for the scripts of ExtraTools and prologues.
std::string shellQuote(const std::string& s);

// Whether `stamp` is RFC 3339 with whole seconds and a Z or ±hh:mm offset.
bool isStamp(const std::string& stamp);

// The fixture flow tests derive from: skips unless run as root, which the
// namespaces need.
class consoleTest : public testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace tarnfold::flowkit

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
#include <optional>
#include <string>
#include <vector>

namespace tarnfold::flowkit {

// Where the per-run /var/log comes from.
enum class logDir {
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
enum class tmpDir {
  usable,    // an empty private directory
  readOnly,  // a read-only bind: mkdir fails with EROFS
  missing,   // a path that does not exist: mkdir fails with ENOENT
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
  // FAKE_STTY_SIZE in Env to give it a size.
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
  logDir VarLog = logDir::writable;
  tmpDir TmpDir = tmpDir::usable;
  // Content of /var/log/tarnfold.log before the run, with its mode.
  std::optional<std::string> PreexistingLog;
  mode_t PreexistingLogMode = 0644;
  logPath LogAt = logPath::file;
  // The console's working directory; empty: the test's own.
  std::string WorkDir;
  // Extra environment for the console (and so for whiptail and the tools).
  std::map<std::string, std::string> Env;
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

  std::string Root;    // the per-run directory (kept if the test fails)
  std::string TmpDir;  // the console's TMPDIR
  std::string SimDir;  // TARNFOLD_SIM_DIR when WithSim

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
class consoleTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace tarnfold::flowkit

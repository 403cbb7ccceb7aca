// Scripted stand-ins for the dialog program, the command runner and the task
// request starter, so that pickers, confirmations and flows run in-process:
// each dialog takes the next scripted answer and is recorded, each command
// and each task request gets its canned answer by its argument vector and is
// recorded. A consoleSession gives the code under test what start-up would:
// a private temporary directory, the node's name, the patterns, and an
// action log of its own.
#pragma once

#include <signal.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/taskrequest.h"
#include "os/actionlog.h"
#include "os/process.h"
#include "os/runner.h"
#include "os/timings.h"
#include "ui/dialogs.h"

namespace tarnfold::testkit {

// One dialog's answer: OK (or Yes) with a text, or a Cancel.
struct scriptedAnswer {
  bool OK = true;
  std::string Text;
};
inline scriptedAnswer choose(std::string text) { return {true, std::move(text)}; }
inline scriptedAnswer yes() { return {true, {}}; }
inline scriptedAnswer no() { return {false, {}}; }
inline scriptedAnswer cancel() { return {false, {}}; }

// The dialogs shown, in order; the kind of each is its box option
// ("--menu", "--msgbox", "--yesno", "--inputbox", "--textbox").
struct shownDialog {
  std::vector<std::string> Args;
  // What a text box showed: its file as it was when the box was shown.
  std::string Textbox;

  std::string kind() const;
  std::string title() const;
  // The text after "--": the prompt, message or question (a text box's path).
  std::string text() const;
  // A menu's tags and labels, tag first, as offered.
  std::vector<std::string> items() const;
  std::vector<std::string> tags() const;
  // A yes/no box that opens on No.
  bool defaultNo() const;
  // "--menu \"Select guest\"": the kind without its dashes and the title,
  // for sequence assertions.
  std::string summary() const;
};

// A dialog without a scripted answer left is a fault of the test: it is
// recorded and answered with Cancel, so the flow under test ends, and the
// test fails when the stand-in goes, as it does for an answer never asked
// for.
class scriptedDialogs final : public dialogProgram {
 public:
  explicit scriptedDialogs(std::vector<scriptedAnswer> answers, terminalSizeResult size = {});
  ~scriptedDialogs() override;
  std::optional<std::string> show(const std::vector<std::string>& args, bool wantsAnswer) override;
  terminalSizeResult size() override { return size_; }

  const std::vector<shownDialog>& shown() const { return shown_; }
  std::vector<std::string> kinds() const;
  std::vector<std::string> summaries() const;
  // The last text box shown; empty when there was none.
  std::string lastView() const;
  bool exhausted() const { return answers_.empty(); }
  int unscripted() const { return unscripted_; }

 private:
  std::deque<scriptedAnswer> answers_;
  terminalSizeResult size_;
  std::vector<shownDialog> shown_;
  scriptedDialogs* self_ = this;
  int unscripted_ = 0;
  scopedDialogProgram installed_{*self_};
};

// A canned command answer: standard output, and a failure text (with the
// standard error a real child would have written) when the command fails.
struct cannedAnswer {
  std::string Stdout;
  std::string Failure;  // empty: exit 0
  std::string Stderr;
};

// A canned task request: what the request writes and how it exits. The
// request is a real detached child (a shell that writes these and exits), so
// the flow observes it exactly as it observes pvesh.
struct cannedTask {
  std::string Stdout;
  std::string Stderr;
  int ExitCode = 0;
  // How long the request runs after writing, as a real node's runs for as
  // long as its task.
  int RunsForSeconds = 0;
  // Runs on after writing Stdout and Stderr until the test lets it end
  // (cannedCommands::releaseTasks, at the latest when the stand-in goes),
  // then writes Ending: a real node's request writes its task's UPID only
  // when the task has ended, however long that takes.
  bool HeldUntilReleased = false;
  std::string Ending = {};
};

// A request that writes `output`, runs until released and then ends with
// the quoted `upid`, as a real node's request of a long task.
inline cannedTask heldTask(const std::string& output, const std::string& upid) {
  return {output, {}, 0, 0, true, "\"" + upid + "\"\n"};
}

// The answer of a request that started task `upid` at once.
inline cannedTask startedTask(const std::string& upid) { return {"\"" + upid + "\"\n", {}, 0}; }

// The UPID of a task of guest `id` on `node` started now by root@pam: the
// start time a node's task list must carry for a request sent now to find
// its task there.
std::string upidStartedNow(const std::string& node, const std::string& type, int id);
// A node's list of tasks that holds `upid` alone.
std::string taskListOf(const std::string& upid);

// Commands are matched by their whole argument vector, program name first;
// task requests by pvesh's arguments as sent (the JSON output option
// included). An unmatched command fails like a missing program, and an
// unmatched request like a pvesh that could not be started; both are
// recorded, and fail the test when the stand-in goes.
class cannedCommands final : public commandRunner, public taskRequestStarter {
 public:
  cannedCommands();
  ~cannedCommands() override;
  void answer(std::vector<std::string> argv, cannedAnswer a);
  // The answer to `pvesh get PATH PARAMS... --output-format json`.
  void read(const std::string& path, std::string json, std::vector<std::string> params = {});
  // That read failing with `failure` ("exit status 2") and the standard
  // error the platform would write.
  void readFails(const std::string& path, std::string failure, std::string stderrText,
                 std::vector<std::string> params = {});
  // The answer to the task request `pvesh ARGS... --output-format json`.
  void task(std::vector<std::string> args, cannedTask t);
  // A task that has ended with `exitStatus` ("OK", "some error"): its status
  // and its log, as waiting for it and following it read them.
  void endedTask(const std::string& upid, const std::string& exitStatus,
                 const std::vector<std::string>& log);
  // A task that is still running: its status reads "running" and its log
  // is empty so far.
  void runningTask(const std::string& upid);
  // Lets every held request started so far end (HeldUntilReleased). Safe
  // to call from another thread while the flow runs.
  void releaseTasks();

  runResult run(std::chrono::milliseconds timeout, const std::string& name,
                const std::vector<std::string>& args) override;
  stdoutResult runStdout(std::chrono::milliseconds timeout, const std::string& name,
                         const std::vector<std::string>& args) override;
  bool installed(const std::string& name) override;
  result<detachedChild> start(const std::vector<std::string>& args) override;

  // Every command run and every request started, in order, as "name arg
  // arg ..." (requests as "pvesh ...").
  const std::vector<std::string>& calls() const { return calls_; }
  // The task requests alone.
  const std::vector<std::string>& requests() const { return requests_; }
  const std::vector<std::string>& unmatched() const { return unmatched_; }

 private:
  const cannedAnswer* find(const std::string& name, const std::vector<std::string>& args);
  std::map<std::vector<std::string>, cannedAnswer> answers_;
  std::map<std::vector<std::string>, cannedTask> tasks_;
  std::vector<std::string> calls_;
  std::vector<std::string> requests_;
  std::vector<std::string> unmatched_;
  // Held requests wait for a shared lock on the gate file, which the
  // stand-in holds exclusively until it releases them.
  std::mutex gateMutex_;
  uniqueFd gate_;
  std::string gateFile_;
  std::vector<std::string> gateDirs_;
  cannedCommands* self_ = this;
  scopedCommandRunner installedRunner_{*self_};
  scopedTaskRequestStarter installedStarter_{*self_};
};

// What start-up gives the code for one test: a fresh private temporary
// directory (removed afterwards), the node's name, the compiled patterns and
// an action log in that directory. Everything is put back afterwards.
class consoleSession {
 public:
  explicit consoleSession(std::string node = "pve1");
  ~consoleSession();
  consoleSession(const consoleSession&) = delete;
  consoleSession& operator=(const consoleSession&) = delete;

  const std::string& dir() const { return dir_; }
  // The messages of the events logged so far, without their stamps.
  std::vector<std::string> actionLog() const;
  // Anything the code left in the temporary directory but the log.
  std::vector<std::string> leftFiles() const;

 private:
  std::string savedTmpDir_, savedNode_;
  std::string dir_;
  std::optional<scopedActionLog> log_;
};

// Runs `fn` with its standard output going to a file and its standard input
// read from `input`, and returns what it wrote: the screens a flow prints
// outside its dialogs, and the Enter it waits for.
std::string onTerminal(const std::function<void()>& fn, const std::string& input = "\n");

// What a test does while the flow runs, once the screen shows `Shows`: lets
// a held request end, or types Ctrl-C.
struct screenCue {
  std::string Shows;
  std::function<void()> Then;
};

// As onTerminal, and runs `cue.Then` on a helper thread as soon as the
// screen shows `cue.Shows`. A cue the screen never shows fails the test;
// one not shown within a bound is run all the same, so that a flow waiting
// for it ends.
std::string onTerminalWith(const std::function<void()>& fn, const screenCue& cue,
                           const std::string& input = "\n");

// Ctrl-C as the console takes it, for a test's scope: the interrupt channel
// is created and SIGINT caught into it; raise(SIGINT) is then an operator's
// Ctrl-C. The previous disposition comes back afterwards and no interrupt
// stays pending.
class caughtInterrupts {
 public:
  caughtInterrupts();
  ~caughtInterrupts();
  caughtInterrupts(const caughtInterrupts&) = delete;
  caughtInterrupts& operator=(const caughtInterrupts&) = delete;

 private:
  struct sigaction previous_ {};
};

// The program's timings with every pause and grace period a few
// milliseconds and every limit as it is: a flow that polls goes round at
// once, and a test lowers the one limit it crosses.
programTimings briskTimings();

}  // namespace tarnfold::testkit

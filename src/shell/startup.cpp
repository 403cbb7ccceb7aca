#include "shell/startup.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "os/actionevents.h"
#include "os/actionlog.h"
#include "os/detached.h"
#include "os/interrupts.h"
#include "os/readonly.h"
#include "os/runner.h"
#include "os/session.h"
#include "os/termination.h"
#include "shell/commandline.h"
#include "shell/mainmenu.h"
#include "shell/version.h"
#include "tasks/leftrunning.h"
#include "text/patterns.h"
#include "ui/dialogs.h"
#include "ui/viewers.h"

namespace tarnfold {

namespace {

// Removes the run's directory with everything in it when main returns, on
// every path out. Errors of the removal are of no use to anyone and ignored.
struct temporaryDirectoryGuard {
  std::string Path;
  ~temporaryDirectoryGuard() {
    if (Path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
};

std::string tempBase() {
  const char* env = std::getenv("TMPDIR");
  std::string base = (env != nullptr && *env != '\0') ? env : "/tmp";
  if (base.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) base = std::string(cwd) + "/" + base;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

// The exit event, for the normal end and for an end on SIGHUP or SIGTERM.
// The process ID tells apart consoles that run at once on one node and write
// the same log.
void logExitEvent() { logConsoleExited(static_cast<int>(::getpid())); }

void printError(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// Requests this console started that still run (their tasks run inside
// them on a real node) go on without it: they have sessions of their own and
// write into files, not into the terminal.
void sayWhatGoesOn() {
  const int running = detachedStillRunning();
  if (running == 0) return;
  writeTerminal(running == 1
                    ? std::string("1 request started by this console is still running; it "
                                  "goes on without the console.\n")
                    : std::to_string(running) +
                          " requests started by this console are still running; they go on "
                          "without the console.\n");
}

}  // namespace

std::string shortNodeName(const std::string& hostname) {
  if (hostname.empty()) return "localhost";
  return hostname.substr(0, hostname.find('.'));
}

std::string detectNode() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return shortNodeName(name);
}

int runProgram(int argc, char** argv) {
  // Answered before anything else: any user may ask, and asking leaves no trace.
  const commandLineAction action =
      parseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (action != commandLineAction::run) return answerEarly(action, stdout);
  setReadOnlyMode(
      readOnlyRequested(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
                        std::getenv(readOnlyVariable)));

  // Initialisation: the channel and the patterns exist before anything runs.
  // Without the channel the task follower's wait between two reads would
  // return at once and call pvesh with no pause, and Ctrl-C could not stop
  // the following: a console that cannot make it does not start.
  if (!interrupts::create()) {
    int saved = errno;
    printError(std::string("Could not create the interrupt channel: pipe: ") +
               std::strerror(saved) + "\n");
    return 1;
  }
  compilePatterns();

  if (::geteuid() != 0) {
    const char* self = (argc > 0 && argv[0] != nullptr && *argv[0] != '\0') ? argv[0] : "tarnfold";
    printError(std::string("Run this program as root, for example: sudo ") + self + "\n");
    return 1;
  }
  if (!lookPath("whiptail")) {
    printError("whiptail is required. Install it with: apt install whiptail\n");
    return 1;
  }
  // whiptail cannot draw a dialog without the terminal's type: every dialog
  // would fail and read as Cancel, and the console would end at once as if
  // the operator had left.
  if (const char* term = std::getenv("TERM"); term == nullptr || *term == '\0') {
    printError(
        "TERM is not set, so whiptail cannot draw its dialogs. Set it to the terminal's type, "
        "for example: TERM=xterm-256color\n");
    return 1;
  }

  // From here a hang-up or SIGTERM ends the program in order (it is acted
  // on at the first dialog, once the start has been logged), so the
  // directory made next is never left behind.
  termination::install(logExitEvent, sayWhatGoesOn);
  std::string pattern = tempBase() + "/tarnfold-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    int saved = errno;
    printError("Could not create temporary directory: mkdir " + pattern + ": " +
               std::strerror(saved) + "\n");
    return 1;
  }
  temporaryDirectoryGuard guard{pattern};
  temporaryDirectory = pattern;

  interrupts::registerInterrupt();
  nodeName = detectNode();
  // The process ID tells apart consoles that run at once on one node and
  // write the same log.
  const int pid = static_cast<int>(::getpid());
  logConsoleStarted(versionText, nodeName, readOnlyMode(), pid);
  // A log that took no start event takes none of the actions either: said
  // here, where it is read, as a line on standard error is drawn over at once.
  const std::string logProblem = actionLogProblem();
  message("Development software - do not use in production",
          "This toolkit is still in development and has not been validated for production "
          "use.\n\nUse only in a test environment. Actions may affect VMs, containers, "
          "storage, or cluster state on ANY node in the cluster.\n\n" +
              (logProblem.empty() ? "Actions are logged to " + std::string(actionLogPath) + "."
                                  : "Actions are NOT being logged: " + logProblem + "."));
  closeLeftRunningTasks();
  mainMenu();
  logExitEvent();
  sayWhatGoesOn();
  return 0;
}

}  // namespace tarnfold

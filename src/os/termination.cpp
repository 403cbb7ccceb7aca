#include "os/termination.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "os/poll.h"
#include "os/session.h"
#include "os/timings.h"
#include "os/watches.h"
#include "text/termsafe.h"

namespace tarnfold::termination {

namespace {

// The program waits on one child at a time (a dialog, or a command and
// nothing else); a few slots leave room for the odd overlap.
constexpr int slots = 8;
std::atomic<pid_t> tracked[slots];
static_assert(std::atomic<pid_t>::is_always_lock_free);

std::atomic<int> pendingSignal{0};
int wakeRead = -1;
int wakeWrite = -1;

void (*exitEvent)() = nullptr;
void (*goingOnNote)() = nullptr;
bool terminalSaved = false;
// The terminal as start-up found it, kept apart from standard input, which
// the handler may replace (see readingTerminal).
int terminalFd = -1;
int nullFd = -1;
std::atomic<bool> inTerminalRead{false};
struct termios savedTerminal {};

extern "C" void onTerminate(int sig) {
  int saved = errno;
  int expected = 0;
  if (pendingSignal.compare_exchange_strong(expected, sig)) {
    for (std::atomic<pid_t>& slot : tracked) {
      pid_t pid = slot.load();
      // Tracked pids are children not yet reaped, so none of them can
      // belong to another process.
      if (pid > 0) ::kill(pid, SIGTERM);
    }
    if (inTerminalRead.load() && nullFd >= 0) ::dup2(nullFd, STDIN_FILENO);
    char b = 1;
    ssize_t ignored = ::write(wakeWrite, &b, 1);
    (void)ignored;
  }
  errno = saved;
}

// Ends and reaps every tracked child with SIGTERM, and SIGKILL for one that
// is still there after KillGrace. The handler has signalled the children
// it knew of; one that was started just before the signal and tracked only
// after it is signalled here.
void endChildren() {
  for (std::atomic<pid_t>& slot : tracked) {
    pid_t pid = slot.load();
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  auto deadline = std::chrono::steady_clock::now() + timings().KillGrace;
  for (;;) {
    bool left = false;
    for (std::atomic<pid_t>& slot : tracked) {
      pid_t pid = slot.load();
      if (pid <= 0) continue;
      int status;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) {
        slot.store(0);
      } else {
        left = true;
      }
    }
    if (!left) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    const auto pause = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    pollUntil({}, std::min(deadline, pause));
  }
  for (std::atomic<pid_t>& slot : tracked) {
    pid_t pid = slot.load();
    if (pid <= 0) continue;
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    slot.store(0);
  }
}

// A dialog ended by a signal leaves the terminal in its raw mode, with its
// box on the screen and perhaps the cursor hidden.
void restoreTerminal() {
  if (terminalSaved) {
    // A process outside the terminal's foreground group would be stopped by
    // SIGTTOU for changing the modes.
    ::signal(SIGTTOU, SIG_IGN);
    (void)::tcsetattr(terminalFd, TCSANOW, &savedTerminal);
  }
  if (::isatty(STDOUT_FILENO) == 1) {
    // Attributes off and the cursor shown, then a clear screen.
    static const char reset[] = "\033[0m\033[?25h";
    ssize_t ignored = ::write(STDOUT_FILENO, reset, sizeof reset - 1);
    ignored = ::write(STDOUT_FILENO, clearScreen.data(), clearScreen.size());
    (void)ignored;
  }
}

[[noreturn]] void finish(int sig) {
  endChildren();
  if (!temporaryDirectory.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(temporaryDirectory, ignored);
  }
  logWatchesLeftRunning();
  if (exitEvent != nullptr) exitEvent();
  restoreTerminal();
  // After the screen is cleared, so that it stays there to be read.
  if (goingOnNote != nullptr) goingOnNote();
  ::_exit(128 + sig);
}

}  // namespace

void install(void (*logExit)(), void (*sayGoingOn)()) {
  exitEvent = logExit;
  goingOnNote = sayGoingOn;
  if (wakeRead < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wakeRead = fds[0];
      wakeWrite = fds[1];
    }
  }
  terminalSaved = ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0;
  if (terminalSaved) terminalFd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (terminalFd < 0) terminalSaved = false;
  nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  struct sigaction sa {};
  sa.sa_handler = onTerminate;
  // All of them are held off while the handler runs, so a hang-up during a
  // termination is one event. No SA_RESTART: a blocked wait returns with
  // EINTR and reaches its checkpoint. SIGQUIT (Ctrl-\ outside a dialog) and
  // SIGPIPE (standard output a pipe whose reader went) would otherwise end
  // the program at once, leaving its dialog, its directory and the terminal's
  // raw mode behind.
  holdEndingSignals(sa.sa_mask);
  for (int sig : endingSignals) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGXFSZ, SIG_IGN);
}

void holdEndingSignals(sigset_t& set) {
  sigemptyset(&set);
  for (int sig : endingSignals) sigaddset(&set, sig);
}

void checkpoint() {
  // finish() waits for children and logs, which pass through checkpoints
  // of their own; only the first call acts.
  static bool finishing = false;
  int sig = pendingSignal.load();
  if (sig == 0 || finishing) return;
  finishing = true;
  finish(sig);
}

void noticeHangUp() {
  if (!terminalSaved) return;
  struct termios now {};
  if (::tcgetattr(terminalFd, &now) == 0 || errno != EIO) return;
  int expected = 0;
  pendingSignal.compare_exchange_strong(expected, SIGHUP);
  checkpoint();
}

void readingTerminal(bool reading) { inTerminalRead.store(reading); }

int wakeFd() { return wakeRead; }

void track(pid_t pid) {
  for (std::atomic<pid_t>& slot : tracked) {
    pid_t expected = 0;
    if (slot.compare_exchange_strong(expected, pid)) return;
  }
}

void untrack(pid_t pid) {
  for (std::atomic<pid_t>& slot : tracked) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

}  // namespace tarnfold::termination

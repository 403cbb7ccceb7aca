// Drives the real console with the real whiptail in a detached tmux session,
// as a person would: keys in, screen text out. Each session has its own tmux
// server socket, its own /var/log (a bind mount in a private mount namespace)
// and its own TMPDIR and simulated cluster.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tarnfold::terminal {

class consoleSession {
 public:
  // Starts the console in a terminal of `columns` x `rows` (UTF-8, as an
  // admin's usually is) against a fresh `preset` cluster that stands for a
  // real node, or, when `answerAtOnce` is set, for the platform that answers
  // a task request at once with its UPID (pinned on purpose by the tests
  // written against it).
  // `readOnly` starts it in read-only mode, as TARNFOLD_READ_ONLY=1 does.
  explicit consoleSession(const std::string& preset = "demo", int columns = 100, int rows = 30,
                          bool answerAtOnce = false, bool readOnly = false);
  ~consoleSession();
  consoleSession(const consoleSession&) = delete;
  consoleSession& operator=(const consoleSession&) = delete;

  bool started() const { return started_; }
  // tmux key names or literal text ("Enter", "Down", "C-c", "q").
  void keys(const std::vector<std::string>& keys);
  void text(const std::string& literal);
  // The screen's text as a person reads it (characters of no width left out).
  std::string screen() const;
  // The screen and everything scrolled off it (tmux's history).
  std::string everything() const;
  // Waits until the screen shows `needle`; false after `bound`.
  bool waitFor(const std::string& needle,
               std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // Waits until the screen or its history shows `needle`: for output that
  // may scroll off before a look at the screen would catch it.
  bool waitForEver(const std::string& needle,
                   std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // Closes the terminal, as a dropped SSH session does: the console and its
  // dialog get SIGHUP.
  void hangUp();
  // What the console left in its TMPDIR (ls -A), read after it ended.
  std::string tmpLeft() const;
  // Whether the terminal's modes after the console ended are those it had
  // before the console started.
  bool terminalRestored() const;
  // Sends `sig` to the console (not to its dialog).
  bool signalConsole(int sig) const;
  // Waits until the console has ended; false after `bound`.
  bool waitExit(std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  int exitStatus() const;
  std::vector<std::string> actionLog() const;
  // The simulated cluster's call log, one JSON argument vector per line.
  std::vector<std::string> simCalls() const;
  bool waitForCall(const std::string& needle,
                   std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // Runs the simulator's control command on this session's cluster, e.g.
  // {"set", "duration", "vzdump", "12"}; false if it failed.
  bool sim(const std::vector<std::string>& args) const;
  // Waits until the console itself (not a dialog it started) is blocked
  // reading its terminal, that is, waiting for a key; false after `bound`.
  bool waitReadingTerminal(std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  std::string dir() const { return dir_; }
  // A control command of the session's simulated cluster ("tasks"); its
  // standard output.
  std::string simOutput(const std::vector<std::string>& args) const;

 private:
  std::string tmux(const std::vector<std::string>& args) const;
  std::string dir_;
  std::string socket_;
  bool started_ = false;
};

}  // namespace tarnfold::terminal

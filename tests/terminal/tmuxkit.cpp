#include "tmuxkit.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/runner.h"

namespace tarnfold::terminal {

namespace {

constexpr auto commandTimeout = std::chrono::seconds(20);

std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarnfold-term-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

consoleSession::consoleSession(const std::string& preset, int columns, int rows, bool answerAtOnce,
                               bool readOnly) {
  dir_ = makeTempDir();
  if (dir_.empty()) return;
  socket_ = dir_ + "/tmux.sock";
  for (const char* sub : {"/log", "/tmp"}) std::filesystem::create_directory(dir_ + sub);
  runResult init = run(commandTimeout, SIM_EXE, {"init", dir_ + "/cluster", preset});
  if (init.Error) return;
  // The simulator's default is a real node's foreground mode; the tests of
  // the answer-at-once platform pin that one on purpose.
  if (answerAtOnce) {
    runResult pin =
        run(commandTimeout, SIM_EXE, {"--dir", dir_ + "/cluster", "set", "foreground", "off"});
    if (pin.Error) return;
  }

  // The console's own directory and exit status are recorded by a small
  // wrapper, so a test can tell how the program ended after tmux is gone.
  std::ofstream script(dir_ + "/start.sh");
  // tmux hands its own PATH to new sessions, so the test's PATH is set here.
  script << "#!/bin/sh\n"
         << "export PATH=\"$TEST_PATH\"\n"
         << "mount --bind \"$DIR/log\" /var/log || exit 99\n"
         << "hostname pve1\n"
         // The wrapper shares the console's process group, so Ctrl-C and
         // Ctrl-\ reach it too; an interactive shell would have kept it
         // apart (and ignores both itself). On a
         // hang-up it does what a login shell does and passes SIGHUP on to
         // its job. The console itself starts as from a login shell, with
         // every signal at its default, so one that dies on Ctrl-C is seen
         // dying. It runs in the background only so that the trap can run
         // while it does; its input is still the terminal.
         << "trap '' INT QUIT\n"
         << "trap 'trap \"\" HUP; kill -HUP 0' HUP\n"
         << "exec 3<&0\n"
         << "stty -g > \"$DIR/stty-before\"\n"
         << "env --default-signal \"$CONSOLE\" 0<&3 3<&- &\n"
         << "console=$!\n"
         << "echo $console > \"$DIR/console-pid\"\n"
         << "while :; do wait $console; status=$?; kill -0 $console 2>/dev/null || break; done\n"
         << "stty -g > \"$DIR/stty-after\" 2>/dev/null\n"
         << "echo $status > \"$DIR/exit-status\"\n"
         << "ls -A \"$DIR/tmp\" > \"$DIR/tmp-left\"\n"
         << "trap - HUP\n"
         // Keeps the pane (and the screen) until tmux is killed; after a
         // hang-up there is no terminal left to keep.
         << "if [ -t 1 ]; then exec sleep 600; fi\n";
  script.close();
  ::chmod((dir_ + "/start.sh").c_str(), 0755);

  std::string path = std::string(SIM_BIN_DIR) + ":/usr/bin:/bin:/usr/sbin:/sbin";
  tmux({"-f",
        "/dev/null",
        "new-session",
        "-d",
        "-x",
        std::to_string(columns),
        "-y",
        std::to_string(rows),
        "-e",
        "TEST_PATH=" + path,
        "-e",
        "TMPDIR=" + dir_ + "/tmp",
        "-e",
        "TARNFOLD_SIM_DIR=" + dir_ + "/cluster",
        "-e",
        "TARNFOLD_CLUSTER_FS=" + dir_ + "/cluster/pve",
        "-e",
        "DIR=" + dir_,
        "-e",
        std::string("CONSOLE=") + TARNFOLD_BIN,
        "-e",
        "TERM=xterm",
        "-e",
        "LANG=C.UTF-8",
        "-e",
        std::string("TARNFOLD_READ_ONLY=") + (readOnly ? "1" : ""),
        "unshare",
        "--mount",
        "--propagation",
        "private",
        "--uts",
        dir_ + "/start.sh"});
  started_ = true;
}

consoleSession::~consoleSession() {
  if (!socket_.empty()) tmux({"kill-server"});
  if (!dir_.empty() && !std::getenv("TARNFOLD_KEEP_TEST_DIRS")) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::string consoleSession::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"-S", socket_};
  all.insert(all.end(), args.begin(), args.end());
  return run(commandTimeout, "tmux", all).Output;
}

void consoleSession::keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", "0"};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(args);
}

void consoleSession::text(const std::string& literal) {
  tmux({"send-keys", "-t", "0", "-l", literal});
}

namespace {

// tmux keeps a character of no width (such as U+2060 WORD JOINER) in the cell
// before it; a terminal draws nothing for it. The screen as a person reads it
// leaves such characters out.
std::string withoutZeroWidth(std::string text) {
  for (const char* invisible : {"\u200b", "\u200c", "\u200d", "\u2060", "\ufeff"}) {
    const std::string c = invisible;
    for (size_t at = text.find(c); at != std::string::npos; at = text.find(c, at))
      text.erase(at, c.size());
  }
  return text;
}

}  // namespace

std::string consoleSession::screen() const {
  return withoutZeroWidth(tmux({"capture-pane", "-p", "-t", "0"}));
}

std::string consoleSession::everything() const {
  return tmux({"capture-pane", "-p", "-S", "-", "-t", "0"});
}

bool consoleSession::waitForEver(const std::string& needle, std::chrono::milliseconds bound) const {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (everything().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void consoleSession::hangUp() { tmux({"kill-server"}); }

std::string consoleSession::tmpLeft() const { return readFile(dir_ + "/tmp-left"); }

bool consoleSession::terminalRestored() const {
  const std::string before = readFile(dir_ + "/stty-before");
  return !before.empty() && before == readFile(dir_ + "/stty-after");
}

bool consoleSession::signalConsole(int sig) const {
  const int pid = std::atoi(readFile(dir_ + "/console-pid").c_str());
  return pid > 0 && ::kill(pid, sig) == 0;
}

bool consoleSession::waitFor(const std::string& needle, std::chrono::milliseconds bound) const {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (screen().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool consoleSession::waitExit(std::chrono::milliseconds bound) const {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(dir_ + "/exit-status")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int consoleSession::exitStatus() const {
  std::string s = readFile(dir_ + "/exit-status");
  return s.empty() ? -1 : std::atoi(s.c_str());
}

std::vector<std::string> consoleSession::simCalls() const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(dir_ + "/cluster/calls.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool consoleSession::waitForCall(const std::string& needle, std::chrono::milliseconds bound) const {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& line : simCalls()) {
      if (line.find(needle) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool consoleSession::sim(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"--dir", dir_ + "/cluster"};
  all.insert(all.end(), args.begin(), args.end());
  return !run(commandTimeout, SIM_EXE, all).Error;
}

namespace {

// The process whose parent is `parent` and whose command name is `name`, or
// -1. The console runs as a child of the session's shell.
pid_t childNamed(pid_t parent, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // "PID (COMM) STATE PPID ..."; COMM may hold blanks and parentheses.
    const std::string stat = readFile(entry.path() / "stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = -1;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) return std::stoi(pid);
  }
  return -1;
}

}  // namespace

bool consoleSession::waitReadingTerminal(std::chrono::milliseconds bound) const {
  const std::string shell = tmux({"display-message", "-p", "-t", "0", "#{pane_pid}"});
  const pid_t parent = static_cast<pid_t>(std::atol(shell.c_str()));
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t console = childNamed(parent, "tarnfold");
    // The system call in progress: its number (read is 0 on x86-64, 63 on
    // arm64) and first argument, the descriptor, here standard input.
    if (console > 0) {
      std::istringstream call(readFile("/proc/" + std::to_string(console) + "/syscall"));
      std::string number, fd;
      call >> number >> fd;
#if defined(__x86_64__)
      const char* readCall = "0";
#elif defined(__aarch64__)
      const char* readCall = "63";
#else
#error "the number of the read system call on this machine is needed here"
#endif
      if (number == readCall && fd == "0x0") return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string consoleSession::simOutput(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"--dir", dir_ + "/cluster"};
  all.insert(all.end(), args.begin(), args.end());
  return run(commandTimeout, SIM_EXE, all).Output;
}

std::vector<std::string> consoleSession::actionLog() const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(dir_ + "/log/tarnfold.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tarnfold::terminal

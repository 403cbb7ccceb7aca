#include "tmuxkit.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/runner.h"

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

consoleSession::consoleSession(const std::string& preset) {
  dir_ = makeTempDir();
  if (dir_.empty()) return;
  socket_ = dir_ + "/tmux.sock";
  for (const char* sub : {"/log", "/tmp"}) std::filesystem::create_directory(dir_ + sub);
  runResult init = run(commandTimeout, SIM_EXE, {"init", dir_ + "/cluster", preset});
  if (init.Err) return;

  // The console's own directory and exit status are recorded by a small
  // wrapper, so a test can tell how the program ended after tmux is gone.
  std::ofstream script(dir_ + "/start.sh");
  // tmux hands its own PATH to new sessions, so the test's PATH is set here.
  script << "#!/bin/sh\n"
         << "export PATH=\"$TEST_PATH\"\n"
         << "mount --bind \"$DIR/log\" /var/log || exit 99\n"
         << "hostname pve1\n"
         // The wrapper shares the console's process group, so Ctrl-C reaches
         // it too; an interactive shell would have kept it apart. On a
         // hang-up it does what a login shell does and passes SIGHUP on to
         // its job. The console itself starts as from a login shell, with
         // every signal at its default, so one that dies on Ctrl-C is seen
         // dying. It runs in the background only so that the trap can run
         // while it does; its input is still the terminal.
         << "trap '' INT\n"
         << "trap 'trap \"\" HUP; kill -HUP 0' HUP\n"
         << "exec 3<&0\n"
         << "env --default-signal \"$CONSOLE\" 0<&3 3<&- &\n"
         << "console=$!\n"
         << "while :; do wait $console; status=$?; kill -0 $console 2>/dev/null || break; done\n"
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
        "100",
        "-y",
        "30",
        "-e",
        "TEST_PATH=" + path,
        "-e",
        "TMPDIR=" + dir_ + "/tmp",
        "-e",
        "TARNFOLD_SIM_DIR=" + dir_ + "/cluster",
        "-e",
        "DIR=" + dir_,
        "-e",
        std::string("CONSOLE=") + TARNFOLD_BIN,
        "-e",
        "TERM=xterm",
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

std::string consoleSession::screen() const { return tmux({"capture-pane", "-p", "-t", "0"}); }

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

bool consoleSession::sim(const std::vector<std::string>& args) const {
  ::setenv("TARNFOLD_SIM_DIR", (dir_ + "/cluster").c_str(), 1);
  return !run(commandTimeout, SIM_EXE, args).Err;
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

std::vector<std::string> consoleSession::actionLog() const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(dir_ + "/log/tarnfold.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tarnfold::terminal

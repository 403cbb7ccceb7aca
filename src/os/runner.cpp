#include "os/runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os/capture.h"
#include "os/process.h"
#include "text/textfmt.h"

namespace tarnfold {

namespace {

using clock = std::chrono::steady_clock;

// The standard error a failure carries is shown in a message box and written
// to the action log. A single argument to whiptail may not exceed 128 KiB
// (the kernel's MAX_ARG_STRLEN), so a runaway standard error keeps its first
// and last 32 KiB: the start says what was attempted, the end why it failed.
constexpr size_t stderrHeadBytes = 32 * 1024;
constexpr size_t stderrTailBytes = 32 * 1024;

bool isExecutableFile(const std::string& path) {
  struct stat file;
  if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

bool exitedZero(int waitStatus) { return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0; }

// The exit code of a child that exited by itself; none for a signal.
std::optional<int> exitCodeOf(int waitStatus) {
  if (!WIFEXITED(waitStatus)) return std::nullopt;
  return WEXITSTATUS(waitStatus);
}

runResult runChild(std::chrono::milliseconds timeout, const std::string& name,
                   const std::vector<std::string>& args);
stdoutResult runChildStdout(std::chrono::milliseconds timeout, const std::string& name,
                            const std::vector<std::string>& args);

class childRunner final : public commandRunner {
 public:
  runResult run(std::chrono::milliseconds timeout, const std::string& name,
                const std::vector<std::string>& args) override {
    return runChild(timeout, name, args);
  }
  stdoutResult runStdout(std::chrono::milliseconds timeout, const std::string& name,
                         const std::vector<std::string>& args) override {
    return runChildStdout(timeout, name, args);
  }
  bool installed(const std::string& name) override { return lookPath(name).has_value(); }
};

commandRunner*& installedRunner() {
  static childRunner real;
  static commandRunner* current = &real;
  return current;
}

// How `name` is started: looked up on PATH, standard input from /dev/null.
// A start failure when it is not there.
result<spawnSpec> commandLaunch(const std::string& name, const std::vector<std::string>& args) {
  auto path = lookPath(name);
  if (!path) return fail(notOnPathText(name));
  spawnSpec launch;
  launch.Path = *path;
  launch.Argv.reserve(args.size() + 1);
  launch.Argv.push_back(name);
  launch.Argv.insert(launch.Argv.end(), args.begin(), args.end());
  launch.NullStdin = true;
  return launch;
}

// Starts `name` with the capture's pipes in place and reads it to its end.
captured runCommand(outputCapture& pipes, const std::string& name,
                    const std::vector<std::string>& args, clock::time_point deadline) {
  result<spawnSpec> launch = commandLaunch(name, args);
  if (!launch) {
    captured child;
    child.StartFailure = launch.error();
    return child;
  }
  return pipes.run(std::move(*launch), deadline);
}

// The failure of a run that never got to the child's own end: it could not
// be started, or its output could not be read.
failure unfinished(const captured& c) { return c.StartFailure ? c.StartFailure : c.ReadFailure; }

runResult runChild(std::chrono::milliseconds timeout, const std::string& name,
                   const std::vector<std::string>& args) {
  auto deadline = clock::now() + timeout;
  runResult outcome;
  outputSink out;
  outputCapture pipes;
  if (!pipes.addPipe(out, {1, 2})) {
    outcome.Error = fail("pipe: " + systemErrorText(errno));
    return outcome;
  }
  captured child = runCommand(pipes, name, args, deadline);
  outcome.Output = out.take();
  if ((outcome.Error = unfinished(child))) return outcome;
  if (exitedZero(child.WaitStatus)) return outcome;
  outcome.Error = failureInfo{.Text = waitStatusText(child.WaitStatus),
                              .Ran = true,
                              .ExitCode = exitCodeOf(child.WaitStatus)};
  if (child.KilledAtDeadline) {
    outcome.Error->ExitCode.reset();
    outcome.Error->Text = "timed out after " +
                          durationText(std::chrono::duration_cast<std::chrono::seconds>(timeout));
  }
  return outcome;
}

stdoutResult runChildStdout(std::chrono::milliseconds timeout, const std::string& name,
                            const std::vector<std::string>& args) {
  auto deadline = clock::now() + timeout;
  stdoutResult outcome;
  outputSink out;
  outputSink errorOutput(stderrHeadBytes, stderrTailBytes);
  outputCapture pipes;
  if (!pipes.addPipe(out, {1}) || !pipes.addPipe(errorOutput, {2})) {
    outcome.Error = fail("pipe: " + systemErrorText(errno));
    return outcome;
  }
  captured child = runCommand(pipes, name, args, deadline);
  outcome.Stdout = out.take();
  if ((outcome.Error = unfinished(child))) return outcome;
  if (!exitedZero(child.WaitStatus))
    outcome.Error = failureInfo{.Text = waitStatusText(child.WaitStatus),
                                .Ran = true,
                                .Stderr = errorOutput.take(),
                                .ExitCode = exitCodeOf(child.WaitStatus)};
  // Killed at the deadline: "signal: killed" would say someone else ended
  // it. What it wrote to standard error until then stays with the failure.
  if (outcome.Error && child.KilledAtDeadline) {
    outcome.Error->ExitCode.reset();
    outcome.Error->Text = "timed out after " +
                          std::to_string(std::chrono::ceil<std::chrono::seconds>(timeout).count()) +
                          " s";
  }
  return outcome;
}

}  // namespace

scopedCommandRunner::scopedCommandRunner(commandRunner& r)
    : scopedReplacement(installedRunner(), r) {}

runResult run(std::chrono::milliseconds timeout, const std::string& name,
              const std::vector<std::string>& args) {
  return installedRunner()->run(timeout, name, args);
}

bool commandInstalled(const std::string& name) { return installedRunner()->installed(name); }

stdoutResult runStdout(std::chrono::milliseconds timeout, const std::string& name,
                       const std::vector<std::string>& args) {
  return installedRunner()->runStdout(timeout, name, args);
}

std::string failureText(const failureInfo& error) {
  if (error.Ran && !error.Stderr.empty()) {
    return trimSpace(error.Stderr);
  }
  return error.Text;
}

std::optional<std::string> lookPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return name;
    return std::nullopt;
  }
  // Without PATH, the system's default search path, as execvp uses.
  std::string path;
  if (const char* configured = std::getenv("PATH")) {
    path = configured;
  } else {
    size_t n = ::confstr(_CS_PATH, nullptr, 0);
    path.resize(n);
    if (n > 0) {
      ::confstr(_CS_PATH, path.data(), n);
      path.resize(n - 1);
    }
  }
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    // An empty entry is the current directory, as in the shell.
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

std::string notOnPathText(const std::string& name) {
  return "exec: \"" + name + "\": executable file not found in $PATH";
}

std::string durationText(std::chrono::milliseconds d) {
  long long total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  std::string sign;
  if (total < 0) {
    sign = "-";
    total = -total;
  }
  long long h = total / 3600, m = total / 60 % 60, s = total % 60;
  std::string text = sign;
  if (h > 0) text += std::to_string(h) + "h";
  if (h > 0 || m > 0) text += std::to_string(m) + "m";
  return text + std::to_string(s) + "s";
}

}  // namespace tarnfold

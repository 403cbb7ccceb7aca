// Runs one external command to completion under a deadline and turns its
// ending into a value. Commands are started directly (never through a shell)
// with an empty standard input; the caller blocks until the child has ended
// and its output has been read, or the deadline has passed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/replaceable.h"
#include "base/result.h"

namespace tarnfold {

// Both records keep what the child wrote beside the failure rather than
// give one or the other: a command's output is shown together with how it
// ended, and what was read before a kill is still what the child wrote.
struct runResult {
  std::string Output;  // standard output and error, in the order written
  failure Error;       // the child's exit code is in it when it exited non-zero
};

struct stdoutResult {
  std::string Stdout;
  failure Error;  // carries the captured standard error when the child ran
};

// The one way out to bounded commands. The real one starts children; a unit
// test installs a scripted one for its scope (a canned `pvesh` answer), so
// that the layers above can be tested in-process. Detached task requests do
// not go through it.
class commandRunner {
 public:
  virtual ~commandRunner() = default;
  virtual runResult run(std::chrono::milliseconds timeout, const std::string& name,
                        const std::vector<std::string>& args) = 0;
  virtual stdoutResult runStdout(std::chrono::milliseconds timeout, const std::string& name,
                                 const std::vector<std::string>& args) = 0;
  // Whether `name` can be run at all (the real one: it is on PATH).
  virtual bool installed(const std::string& name) = 0;
};

// Installs a command runner for the life of the guard and puts the previous
// one back after it; guards nest.
class scopedCommandRunner : scopedReplacement<commandRunner> {
 public:
  explicit scopedCommandRunner(commandRunner& runner);
};

// Whether the installed command runner can run `name`.
bool commandInstalled(const std::string& name);

// Combined output through one pipe, so the interleaving is the child's own.
runResult run(std::chrono::milliseconds timeout, const std::string& name,
              const std::vector<std::string>& args);

// Standard output alone; standard error is read concurrently and attached to
// the failure. A kill at the deadline reads as "timed out after N s", N the
// limit in seconds.
stdoutResult runStdout(std::chrono::milliseconds timeout, const std::string& name,
                       const std::vector<std::string>& args);

// The child's trimmed standard error when it ran, failed and wrote any;
// otherwise the failure's own text.
std::string failureText(const failureInfo& error);

// The absolute path of an executable file `name` on PATH (or `name` itself
// when it contains a slash and is executable).
std::optional<std::string> lookPath(const std::string& name);
// The start failure of a command lookPath does not find, in the same words
// wherever a command is started: exec: "name": executable file not found...
std::string notOnPathText(const std::string& name);

// 2m0s, 15s, 1h0m0s: leading zero units dropped, seconds always written,
// a part of a second left out.
std::string durationText(std::chrono::milliseconds d);

}  // namespace tarnfold

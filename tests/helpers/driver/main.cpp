#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "api/pvesh.h"
#include "driver.h"
#include "os/interrupts.h"
#include "os/readonly.h"
#include "os/session.h"
#include "os/timings.h"
#include "text/patterns.h"

namespace tarnfold::testkit {

std::map<std::string, driverFn>& driverCommands() {
  static std::map<std::string, driverFn> commands;
  return commands;
}

}  // namespace tarnfold::testkit

// tarnfold-driver COMMAND ARGS...; the process-wide state comes from the
// environment so a test can set it: DRIVER_NODE (default pve1) and
// DRIVER_TMPDIR (default $TMPDIR), and TARNFOLD_READ_ONLY as the console reads it.
int main(int argc, char** argv) {
  using namespace tarnfold;
  interrupts::create();
  compilePatterns();
  const char* node = std::getenv("DRIVER_NODE");
  nodeName = node ? node : "pve1";
  const char* tmp = std::getenv("DRIVER_TMPDIR");
  if (!tmp) tmp = std::getenv("TMPDIR");
  temporaryDirectory = tmp ? tmp : "/tmp";
  // As the console reads it, so that a test can call a change path directly
  // in read-only mode.
  setReadOnlyMode(readOnlyRequestedBy(std::getenv(readOnlyVariable)));
  // The program's long limits, lowered so that a test crosses one in
  // seconds: DRIVER_REQUEST_LIMIT, DRIVER_TASK_WAIT, DRIVER_FIND_TASK.
  auto seconds = [](const char* name, auto& limit) {
    if (const char* v = std::getenv(name)) limit = std::chrono::seconds(std::atol(v));
  };
  programTimings lowered = timings();
  seconds("DRIVER_REQUEST_LIMIT", lowered.RequestTimeout);
  seconds("DRIVER_TASK_WAIT", lowered.TaskWait);
  seconds("DRIVER_FIND_TASK", lowered.FindTask);
  const scopedTimings driverTimings(lowered);
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarnfold-driver COMMAND ARGS...\n");
    return 2;
  }
  auto& commands = testkit::driverCommands();
  auto it = commands.find(argv[1]);
  if (it == commands.end()) {
    std::fprintf(stderr, "unknown driver command: %s\n", argv[1]);
    return 2;
  }
  return it->second(std::vector<std::string>(argv + 2, argv + argc));
}

// Task tracking and the task runners as driver subcommands. The runners talk
// to the terminal and the viewer themselves; the tracking commands print
// their results as one JSON document on standard output.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

#include "api/tasks.h"
#include "driver.h"
#include "os/interrupts.h"
#include "taskviews/taskrunners.h"

namespace tarnfold::testkit {
namespace {

using nlohmann::json;

int usage(const char* text) {
  std::fprintf(stderr, "usage: tarnfold-driver %s\n", text);
  return 2;
}

json statusJSON(const taskStatus& s) {
  return {{"status", s.Status}, {"exitstatus", s.ExitStatus}};
}

void print(const json& j) { std::cout << j.dump() << "\n" << std::flush; }

// wait-task UPID SECONDS -> {"status","exitstatus","log","error"}; error is
// null when the task stopped in time.
driverCommand waitTaskCmd("wait-task", [](const std::vector<std::string>& a) {
  if (a.size() != 2) return usage("wait-task UPID SECONDS");
  taskWaitResult r = waitTask(a[0], std::chrono::seconds(std::atol(a[1].c_str())));
  json j = statusJSON(r.Status);
  j["log"] = r.Log;
  j["error"] = r.Error ? json(r.Error->Text) : json(nullptr);
  print(j);
  return 0;
});

// task-state UPID -> {"status","exitstatus","error"}
driverCommand taskStateCmd("task-state", [](const std::vector<std::string>& a) {
  if (a.size() != 1) return usage("task-state UPID");
  result<taskStatus> r = taskState(a[0]);
  json j = statusJSON(r ? *r : taskStatus{});
  j["error"] = r ? json(nullptr) : json(r.error().Text);
  print(j);
  return 0;
});

// task-log UPID START -> the lines as a JSON array
driverCommand taskLogCmd("task-log", [](const std::vector<std::string>& a) {
  if (a.size() != 2) return usage("task-log UPID START");
  print(json(taskLog(a[0], std::atol(a[1].c_str()))));
  return 0;
});

// upid-node UPID -> the node as plain text
driverCommand upidNodeCmd("upid-node", [](const std::vector<std::string>& a) {
  if (a.size() != 1) return usage("upid-node UPID");
  std::cout << upidNode(a[0]) << "\n";
  return 0;
});

driverCommand runAndWaitCmd("run-and-wait", [](const std::vector<std::string>& a) {
  if (a.size() < 3) return usage("run-and-wait TITLE METHOD PATH PARAMS...");
  runAndWait(a[0], a[1], a[2], {a.begin() + 3, a.end()});
  return 0;
});

// The followers catch SIGINT into the channel as the console does, so an
// interrupt reaches followTask instead of ending the process. The line
// printed after the runner returns shows the process went on.
driverCommand runAndFollowCmd("run-and-follow", [](const std::vector<std::string>& a) {
  if (a.size() < 3) return usage("run-and-follow TITLE METHOD PATH PARAMS...");
  interrupts::registerInterrupt();
  runAndFollow(a[0], a[1], a[2], {a.begin() + 3, a.end()});
  std::cout << "\n[driver: runner returned]\n" << std::flush;
  return 0;
});

driverCommand followTaskCmd("follow-task", [](const std::vector<std::string>& a) {
  if (a.size() != 2) return usage("follow-task TITLE UPID");
  interrupts::registerInterrupt();
  followTask(a[0], a[1]);
  std::cout << "\n[driver: runner returned]\n" << std::flush;
  return 0;
});

// An interrupt that is already pending when following begins, as after a
// Ctrl-C typed during an earlier dialog.
driverCommand followAfterInterruptCmd("follow-after-interrupt",
                                      [](const std::vector<std::string>& a) {
                                        if (a.size() != 2)
                                          return usage("follow-after-interrupt TITLE UPID");
                                        interrupts::registerInterrupt();
                                        ::raise(SIGINT);
                                        followTask(a[0], a[1]);
                                        std::cout << "\n[driver: runner returned]\n" << std::flush;
                                        return 0;
                                      });

// interrupt-twice -> [first tryTake, second tryTake]
driverCommand interruptTwiceCmd("interrupt-twice", [](const std::vector<std::string>& a) {
  if (!a.empty()) return usage("interrupt-twice");
  interrupts::registerInterrupt();
  ::raise(SIGINT);
  ::raise(SIGINT);
  bool first = interrupts::tryTake();
  bool second = interrupts::tryTake();
  print(json::array({first, second}));
  return 0;
});

}  // namespace
}  // namespace tarnfold::testkit

// Runs the built simulator as child processes against a private cluster in a
// temporary directory, the way the console's tests use it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace simtest {

using json = nlohmann::json;

struct callResult {
  int Status = -1;  // exit status; 128 + signal when killed
  std::string Out;
  std::string Err;
  bool TimedOut = false;
};

// A started child with its output pipes.
struct childProcess {
  pid_t PID = -1;
  int OutFd = -1;
  int ErrFd = -1;
};

childProcess spawnChild(const std::string& exe, const std::vector<std::string>& argv,
                        const std::string& stateDir);
// Reads until both pipes close, or kills the child at the deadline.
callResult finishChild(childProcess child, double timeoutSeconds);
// Reads `fd` into `text` until it holds `marker`; false at the bound or at
// the end of the output.
bool readUntil(int fd, std::string& text, const std::string& marker, double boundSeconds);
// True while the child has not ended (it is not reaped).
bool stillRunning(pid_t pid);
// Polls `condition` every 20 ms until it holds; false after the bound.
bool waitFor(const std::function<bool()>& condition, double boundSeconds);

class simCluster {
 public:
  explicit simCluster(const std::string& preset = "demo",
                      const std::vector<std::string>& options = {"--durations", "0"});
  ~simCluster();
  simCluster(const simCluster&) = delete;
  simCluster& operator=(const simCluster&) = delete;

  const std::string& dir() const { return dir_; }

  // argv[0] names the tool (pvesh, pveperf, ...).
  callResult tool(const std::vector<std::string>& argv, double timeoutSeconds = 60) const;
  childProcess start(const std::vector<std::string>& argv) const;
  // tarnfold-sim --dir DIR ARGS...
  callResult control(const std::vector<std::string>& args) const;
  void mustControl(const std::vector<std::string>& args) const;
  // Switches to the platform that answers a task request at once with its
  // UPID (init starts in foreground mode, as a real node runs).
  void answerAtOnce() const;

  // pvesh get PATH PARAMS --output-format json; fails the test unless it
  // exits 0 with one JSON document.
  json get(const std::string& path, const std::vector<std::string>& params = {}) const;
  // pvesh METHOD PATH PARAMS --output-format json
  callResult request(const std::string& method, const std::string& path,
                     const std::vector<std::string>& params = {}) const;
  // A request that must answer with a UPID; returns it unquoted.
  std::string startTask(const std::string& method, const std::string& path,
                        const std::vector<std::string>& params = {}) const;
  json taskStatus(const std::string& upid) const;
  std::vector<std::string> taskLog(const std::string& upid, int start = 0, int limit = 1000) const;
  // Polls the status until it is "stopped"; fails the test after the bound.
  json waitTask(const std::string& upid, double boundSeconds = 30) const;

  json guestResource(int vmid) const;  // null when absent
  std::vector<json> calls() const;     // the call log

 private:
  std::string dir_;
};

std::string nodeOfUpid(const std::string& upid);

}  // namespace simtest

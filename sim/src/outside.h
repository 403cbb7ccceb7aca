// Tasks that reach the cluster from outside the console: a request sent by
// another client of the API (the web interface, another admin's shell),
// whose task runs on with nobody waiting for it, and the records of tasks
// that ran before, for a history of any length.
#pragma once

#include <string>
#include <vector>

#include "model.h"
#include "result.h"

namespace sim {

// Sends `request` (pvesh's arguments: METHOD PATH PARAMS...) on the local
// node as `user`; the task it starts runs on by itself. The UPID, or the
// request's error (exit status and text) when it started none.
struct outsideStart {
  std::string UPID;
  int Status = 0;
  std::string Error;
};
outsideStart startOutsideTask(clusterState& cluster, double now, const std::string& user,
                              const std::vector<std::string>& request);

struct pastTask {
  std::string Node;
  std::string Type;
  std::string ID;  // empty: a task of no guest
  std::string User = "root@pam";
  double Ago = 0;             // seconds between its start and now
  std::string Status = "OK";  // its end status, or "running"
  int64_t Count = 1;          // that many, one minute apart going back
};

// Records the tasks; they change nothing in the cluster. A running one runs
// for a day unless it is stopped. Returns their UPIDs, newest first.
result<std::vector<std::string>> addPastTasks(clusterState& cluster, double now,
                                              const pastTask& task);

}  // namespace sim

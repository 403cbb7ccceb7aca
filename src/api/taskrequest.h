// A request that may start a cluster task, sent so that nothing the console
// does can end the task. A real node's `pvesh` runs the task inside the
// request: it returns only when the task has ended, writing the task's output
// lines as they come and the quoted UPID last, and killing it kills the task.
// So the request runs detached (os/detached.h) and is only observed; its
// task is found in the node's list of running tasks while it runs. A platform
// that answers at once with the bare UPID is read the same way.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/replaceable.h"
#include "base/result.h"
#include "os/detached.h"
#include "os/watches.h"

namespace tarnfold {

// Where the task of a request shows up: the node named in the path, and the
// task type and guest ID that its UPID will carry. Type is empty for a
// request that starts no task the console knows of.
struct taskTarget {
  std::string Node;
  std::string Type;  // qmstart, vzshutdown, qmigrate, vzdump, qmrestore, ...
  std::string VMID;
};

taskTarget taskTargetOf(const std::string& method, const std::string& path,
                        const std::vector<std::string>& params);

// What a request printed, read as the platform writes it: the UPID is the
// last one in the text, in double quotes or bare at its end, that the UPID
// pattern takes; a request that ran on another node comes back as one JSON
// string holding all of its output, its lines glued together, read the same
// way once decoded. The lines before the UPID are the task's output. Without
// a UPID, Answer is the whole answer cleaned as apiCall cleans it.
struct requestAnswer {
  std::string UPID;
  std::vector<std::string> Output;
  std::string Answer;
  size_t LeftOut = 0;  // bytes of the output before what was read
  // Another node's answer, one JSON string: its lines arrive glued together
  // without their line breaks, so Output is not the task's log line by line.
  bool Glued = false;
};

// Whether the answer carries output of the task before its UPID: only a
// request that ran its task inside it (a real node's pvesh) prints any; a
// platform that answers at once prints the bare UPID.
bool carriesTaskOutput(const requestAnswer& answer);

// `before` > 0: `out` is only the end of the output, and that many bytes came
// before it. Its first line is then cut and left out too (counted in
// LeftOut), unless it is the end of another node's answer, one JSON string,
// which is decoded from where its text can be read.
requestAnswer readRequestAnswer(std::string_view out, size_t before = 0);

// How much of a request's output is read at once: the UPID is found in the
// last this many bytes, and a view shows no more of an answer than this. A
// request may print far more before its UPID (a backup of many disks, a
// flood of warnings), and reading all of it would take as much memory again.
inline constexpr size_t requestOutputLimit = 4 * 1024 * 1024;

// The first line of a view that shows only the end of an output; empty when
// nothing was left out.
std::string leftOutLine(size_t bytes);

// The type field of a UPID ("qmstart", "hastart", ...); empty when absent.
std::string upidType(const std::string& upid);

// A request for an HA-managed guest is only handed to the HA manager: its
// task (hastart, hastop, hamigrate, ...) ends OK as soon as the manager has
// it, before the guest has changed.
bool isHARequest(const std::string& upid);

struct taskRequest {
  std::vector<std::string> Args;  // pvesh's arguments, as logged
  taskTarget Target;
  std::chrono::steady_clock::time_point Sent;
  std::time_t SentAt = 0;  // wall clock: older tasks in the node's list are not ours
  detachedChild Child;
  // Named by the command line until the task's UPID is known (requestOutcome,
  // findRunningTask), settled once its outcome is logged.
  watchedTask Watch;
  // What the request is for ("guest 201"), named in its failure event when
  // the command line alone does not tell a reader which of many it was.
  std::string Subject;
};

// The one way out to task requests. The real one starts `pvesh` detached; a
// unit test installs one for its scope that starts a stand-in with a canned
// answer instead, so that a flow that sends a task can run in-process. What
// it starts is still a detached child, observed exactly as the real one.
class taskRequestStarter {
 public:
  virtual ~taskRequestStarter() = default;
  // Starts pvesh with `args` (the arguments as logged).
  virtual result<detachedChild> start(const std::vector<std::string>& args) = 0;
};

// Installs a starter for the life of the guard and puts the previous one back
// after it; guards nest.
class scopedTaskRequestStarter : scopedReplacement<taskRequestStarter> {
 public:
  explicit scopedTaskRequestStarter(taskRequestStarter& starter);
};

// Logs "api: pvesh ..." exactly as apiCall does and starts the request
// detached through the installed starter; a start failure is logged as "api
// failed: ..." and returned.
result<taskRequest> sendTaskRequest(const std::string& method, const std::string& path,
                                    const std::vector<std::string>& params);
// The same for a request of a run of many: its failure event is "api
// failed: SUBJECT: ...".
result<taskRequest> sendTaskRequest(const std::string& method, const std::string& path,
                                    const std::vector<std::string>& params,
                                    const std::string& subject);

struct requestEnd {
  requestAnswer Answer;
  std::string Stderr;  // trimmed standard error
  // No UPID, and the output may not have been written whole (a full
  // temporary directory): the task may exist all the same.
  bool OutputMayBeCut = false;
};

// The outcome of a request that has ended (Child.tryWait() has a status). A
// request that failed (non-zero exit) gives failureText of it, logged.
result<requestEnd> requestOutcome(taskRequest& request);

// What the request has printed so far, read from the end of its output
// within requestOutputLimit.
requestAnswer answerSoFar(const taskRequest& request);

// The complete lines of the last requestOutputLimit bytes of the request's
// output, as newOutputLines has them; `leftOut` is how many bytes came
// before them.
std::vector<std::string> lastOutputLines(const taskRequest& request, size_t& leftOut);

// The UPID of the request's task in its node's list of running tasks, read
// once; empty when it is not there (not started yet, already ended, a
// request of no known task type, or the read failed).
std::string findRunningTask(const taskRequest& request);
// The same judged on a task list already read (the node's answer as JSON):
// the newest task of the target's type and guest, started by the console's
// user no earlier than shortly before `sentAt`; empty when there is none or
// the answer is not a task list.
std::string runningTaskIn(std::string_view taskList, const taskTarget& target, std::time_t sentAt);

// Logs "task: pvesh ARGS still running, no longer followed" (logLeftRunning)
// for a request left running whose task is not known, and settles its watch.
void logRequestLeftRunning(const taskRequest& request);

// The task of a request that has ended without a UPID in an output that may
// have been cut (requestEnd::OutputMayBeCut): looked up in its node's list
// of running and ended tasks, by type, guest, user and start time as above;
// empty when it is not found.
std::string findTaskOfEndedRequest(const taskRequest& request);

// What is said of such a request whose task was not found: "... the outcome
// is unknown", and the event that logs it.
std::string outcomeUnknownText(const taskRequest& request);
void logOutcomeUnknown(const taskRequest& request);

// For a request of a task type whose output may have been cut and holds no
// UPID, the task is looked up before anything is concluded, and taken as
// the answer's UPID when found. False when it was not found (then logged
// with logOutcomeUnknown); true in every other case.
bool lostTaskFound(const taskRequest& request, requestEnd& end);

// The complete lines the request has written to standard output after byte
// `offset`, which is moved past them; the line of the answer (the quoted
// UPID, or another node's output as one JSON string with the UPID) is left
// out.
std::vector<std::string> newOutputLines(const taskRequest& request, size_t& offset);
// The same on text read from the output: the complete lines of `more` and,
// in `consumed`, the bytes they took (up to the last line feed).
std::vector<std::string> completeOutputLines(std::string_view more, size_t& consumed);

}  // namespace tarnfold

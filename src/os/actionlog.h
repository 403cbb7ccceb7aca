// The action log: the program's only persistent output. Each event is one
// line: the message is escaped (text/termsafe.h, logSafe) so that nothing in
// it can start a line or drive the terminal of whoever reads the log. The
// line goes into the file whole or not at all, under a lock that instances
// on one node share, so they interleave only whole lines. Failures never
// reach the caller.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <string_view>

#include "base/result.h"
#include "text/textfmt.h"

namespace tarnfold {

inline constexpr const char* actionLogPath = "/var/log/tarnfold.log";

// RFC 3339 local time with whole seconds and offset; Z for UTC.
std::string rfc3339(std::time_t t);

// Opens the log anew (without following a symbolic link, without blocking
// on a FIFO, and only when it is a regular file) and appends one event. A
// log that is something other than a regular file gets one warning line on
// standard error, and the run goes on without a log.
void logMessage(const std::string& message);

// Why the last event did not reach the log ("/var/log/tarnfold.log is a
// symbolic link", "... cannot be opened: Read-only file system"); empty when
// it did. Start-up asks after its first event, to say it where it is seen.
std::string actionLogProblem();

template <class... A>
void logAction(formatText<A...> format, const A&... args) {
  logMessage(detail::formatPrintf(format.Text, args...));
}

// Points the log at `path` for the life of the guard and puts the previous
// one back after it; guards nest. The program never moves its log: a test
// keeps the events of the code it runs in a file of its own this way, so
// that no test ever writes to the machine's log.
class scopedActionLog {
 public:
  explicit scopedActionLog(std::string path);
  ~scopedActionLog();
  scopedActionLog(const scopedActionLog&) = delete;
  scopedActionLog& operator=(const scopedActionLog&) = delete;

 private:
  std::string previous_;
  bool previousRefused_;
};

// The write function appendWhole uses; null means ::write (tests pass one
// that fails part-way).
using writeFunction = ssize_t (*)(int fd, const void* data, size_t size);

// Appends `line` to the file open for appending at `fd` as a whole: short
// writes are continued, and when a write fails part-way the part already
// written is cut off again, so the file ends as it did before. False when the
// line is not in the file.
bool appendWhole(int fd, std::string_view line, writeFunction writeSome = nullptr);

// The end of the log as it is now: its last `maxBytes` bytes from the first
// whole line in them (all of it when it is smaller), read without following
// a symbolic link or waiting on a FIFO. A failure when there is no log, it
// cannot be read or it is not a regular file.
result<std::string> readActionLogTail(size_t maxBytes);

}  // namespace tarnfold

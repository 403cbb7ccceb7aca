#include "api/tasks.h"

#include <time.h>

#include <cerrno>
#include <string_view>

#include "api/pvesh.h"
#include "os/runner.h"
#include "os/session.h"
#include "os/timings.h"
#include "text/patterns.h"
#include "text/textfmt.h"

namespace tarnfold {

namespace {

// One line of a task log; the entries' other keys (the line number) are not
// needed, since lines come back in log order.
struct taskLogEntry {
  std::string T;
};

}  // namespace

template <>
inline constexpr auto jsonKeys<taskLogEntry> = std::array{textKey("t", &taskLogEntry::T)};

namespace {

std::string taskPath(const std::string& upid, const char* leaf) {
  return "/nodes/" + upidNode(upid) + "/tasks/" + upid + leaf;
}

// Sleeps until `pause` from now on the monotonic clock. An interrupt
// signal must not cut the wait short (nor be taken from the channel: it
// belongs to the next task follower), so EINTR resumes the same absolute
// wake-up time instead of starting a fresh pause.
void sleepFor(std::chrono::milliseconds pause) {
  timespec wake{};
  if (clock_gettime(CLOCK_MONOTONIC, &wake) != 0) return;
  const auto nanoseconds = std::chrono::nanoseconds(pause).count();
  wake.tv_sec += static_cast<time_t>(nanoseconds / 1'000'000'000);
  wake.tv_nsec += static_cast<long>(nanoseconds % 1'000'000'000);
  if (wake.tv_nsec >= 1'000'000'000) {
    wake.tv_sec += 1;
    wake.tv_nsec -= 1'000'000'000;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
  }
}

std::string joinedLog(const std::string& upid, taskWaitOptions::logPart part) {
  switch (part) {
    case taskWaitOptions::logPart::firstPage:
      return joinLines(taskLog(upid, 0), "\n");
    case taskWaitOptions::logPart::lastPage:
      return lastLogPage(taskLogRest(upid, 0));
    case taskWaitOptions::logPart::none:
      break;
  }
  return {};
}

std::vector<std::string> logLines(const std::string& upid, long start, long limit) {
  std::vector<taskLogEntry> entries;
  failure error = pveshGet(entries, taskPath(upid, "/log"),
                           {"--start", std::to_string(start), "--limit", std::to_string(limit)});
  std::vector<std::string> lines;
  if (error) return lines;
  lines.reserve(entries.size());
  for (auto& entry : entries) lines.push_back(std::move(entry.T));
  return lines;
}

}  // namespace

std::string upidNode(const std::string& upid) {
  size_t first = upid.find(':');
  if (first != std::string::npos) {
    size_t second = upid.find(':', first + 1);
    std::string field = upid.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (patterns().NodeName.matches(field)) return field;
  }
  return nodeName;
}

result<taskStatus> taskState(const std::string& upid) {
  taskStatus status;
  if (failure error = pveshGet(status, taskPath(upid, "/status"))) return std::move(*error);
  return status;
}

std::vector<std::string> taskLog(const std::string& upid, long start) {
  return logLines(upid, start, taskLogPage);
}

// The platform reads a limit of 0 as "no limit".
std::vector<std::string> taskLogRest(const std::string& upid, long start) {
  return logLines(upid, start, 0);
}

std::string lastLogPage(const std::vector<std::string>& lines) {
  if (lines.size() <= static_cast<size_t>(taskLogPage)) return joinLines(lines, "\n");
  const size_t before = lines.size() - static_cast<size_t>(taskLogPage);
  const std::vector<std::string> last(lines.begin() + static_cast<long>(before), lines.end());
  return sprintfText("[... the first %d lines of the log left out ...]\n",
                     static_cast<int>(before)) +
         joinLines(last, "\n");
}

taskWaitResult waitTask(const std::string& upid, std::chrono::milliseconds timeout) {
  return waitTask(upid, timeout, std::chrono::steady_clock::now());
}

taskWaitResult waitTask(const std::string& upid, std::chrono::milliseconds timeout,
                        std::chrono::steady_clock::time_point since) {
  return waitTask(upid, timeout, since, {});
}

taskWaitResult waitTask(const std::string& upid, std::chrono::milliseconds timeout,
                        std::chrono::steady_clock::time_point since,
                        const taskWaitOptions& options) {
  const auto deadline = since + timeout;
  taskWaitResult waited;
  int failedInARow = 0;
  for (;;) {
    result<taskStatus> poll = taskState(upid);
    waited.Status = poll ? *poll : taskStatus{};
    if (poll && poll->Status == "stopped") {
      waited.Unreadable.clear();
      waited.Log = joinedLog(upid, options.Log);
      return waited;
    }
    if (poll) {
      failedInARow = 0;
      waited.Unreadable.clear();
    } else {
      waited.Unreadable = poll.error().Text;
      if (++failedInARow == unreadableReads) {
        // A failed read says nothing of the task; of a task that has ended
        // with its request, it says only that its outcome is not known.
        if (options.RequestEnded) break;
        if (options.OnUnreadable) options.OnUnreadable(waited.Unreadable);
      }
    }
    // Consulted only after a poll that did not find the task stopped, so a
    // poll that does find it stopped wins even just past the deadline.
    if (std::chrono::steady_clock::now() > deadline) break;
    sleepFor(timings().StatusPollInterval);
  }
  waited.Log = joinedLog(upid, options.Log);
  if (options.RequestEnded && !waited.Unreadable.empty()) return waited;
  waited.Error = fail(waited.Unreadable.empty() ? stillRunningText(timeout)
                                                : unreadableText(timeout, waited.Unreadable));
  return waited;
}

bool endedWithWarnings(const std::string& exitStatus) {
  constexpr std::string_view prefix = "WARNINGS: ";
  if (exitStatus.size() <= prefix.size() || exitStatus.compare(0, prefix.size(), prefix) != 0)
    return false;
  return exitStatus.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

bool taskSucceeded(const std::string& exitStatus) {
  return exitStatus == "OK" || endedWithWarnings(exitStatus);
}

std::string stillRunningText(std::chrono::milliseconds timeout) {
  return sprintfText("task still running after %s (see Cluster > Recent tasks)",
                     durationText(timeout));
}

void taskErrorLines::add(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (lines_.size() > maxErrorLines) return;
    if (line.rfind("ERROR:", 0) == 0 || line.rfind("TASK ERROR:", 0) == 0) lines_.push_back(line);
  }
}

std::vector<std::string> taskErrorLines::reasonLines(const std::string& exitStatus) const {
  if (taskSucceeded(exitStatus)) return {};
  std::vector<std::string> out;
  for (const std::string& line : lines_) {
    if (line == "TASK ERROR: " + exitStatus) continue;
    if (out.size() == maxErrorLines) break;
    out.push_back(line);
  }
  return out;
}

std::string statusUnknownText(const std::string& reason) {
  return "ended; status unknown: " + reason;
}

std::string unreadableText(std::chrono::milliseconds timeout, const std::string& reason) {
  return sprintfText(
      "task status still unknown after %s, it cannot be read: %s (see Cluster > "
      "Recent tasks)",
      durationText(timeout), reason);
}

}  // namespace tarnfold

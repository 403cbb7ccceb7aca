// Closing the loop on tasks the console left running: at start, the events
// of the action log tell which tasks an earlier run stopped watching and
// never saw end; their nodes' task lists tell how they went on. Ended ones
// get their end logged and are reported in one message; running ones are
// offered to follow.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnfold {

// How far back the log is searched for tasks left running.
inline constexpr std::time_t leftRunningWindow = 7 * 24 * 3600;

// The time of an event line's RFC 3339 stamp ("2025-01-31T09:15:02+01:00",
// or with Z); nothing when the line does not begin with one.
std::optional<std::time_t> eventTime(std::string_view line);

// The UPIDs of the "task: UPID still running, no longer followed" events of
// the log text that are at most leftRunningWindow old at `now` and that no
// later "task: UPID ended: ..." event follows, in the order they were left.
std::vector<std::string> tasksLeftRunning(std::string_view logText, std::time_t now);

// The start-up step: reads the log and, when it names tasks left running,
// looks them up (one task-list read per node), logs the ends found, says how
// they ended and offers the ones still running to follow. Nothing is read
// or shown otherwise, and a log that cannot be read changes nothing.
void closeLeftRunningTasks();

}  // namespace tarnfold

// The text of a task's log: a few lines that depend on the task type and its
// parameters, padded with progress lines to the length the task was given.
#pragma once

#include <string>
#include <vector>

#include "model.h"

namespace sim {

// Exactly `count` lines for `task`.
std::vector<std::string> taskBodyLines(const taskRecord& task, size_t count);

}  // namespace sim

// One call of a simulated tool, from the call log to the last byte of
// output: take the lock, bring the tasks up to date, let a fault rule have
// its way, answer, save, and let go of the lock before any waiting (a delay,
// a hang, a paced report, a foreground task), so a slow call never blocks
// the others.
#pragma once

#include <string>
#include <vector>

namespace sim {

// `argv[0]` is the tool's name. Returns the exit status.
int runToolCall(const std::vector<std::string>& argv);

}  // namespace sim

// The simulator's own command, tarnfold-sim: create a cluster from a preset,
// show it, and set the controls that tests use (task durations, "finished
// after K status reads", log lengths, forced failures, fault rules, list
// shuffling, foreground mode).
#pragma once

#include <string>
#include <vector>

namespace sim {

// `args` are the arguments after the program name. Returns the exit status.
int runControl(const std::vector<std::string>& args);

}  // namespace sim

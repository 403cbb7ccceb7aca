// The pvesh client: "get|create|set|delete PATH [--param value]...
// [--output-format FORMAT]". It checks the arguments as the real client does
// (usage errors, unknown paths, parameter verification), reaches the node the
// path names, and renders the handler's answer.
#pragma once

#include <string>
#include <vector>

#include "api.h"
#include "outcome.h"

namespace sim {

// `args` are the arguments after the program name.
toolOutcome runPvesh(callContext& ctx, const std::vector<std::string>& args);

}  // namespace sim

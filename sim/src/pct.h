// The container tool pct, as far as the console needs it: `pct unlock ID`,
// which lifts a container's lock on the node that holds its configuration.
// The API cannot do that for a container.
#pragma once

#include <string>
#include <vector>

#include "api.h"
#include "outcome.h"

namespace sim {

// `args` are the arguments after the tool's name.
toolOutcome runPct(callContext& ctx, const std::vector<std::string>& args);

}  // namespace sim

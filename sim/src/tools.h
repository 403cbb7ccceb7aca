// The platform and host tools besides pvesh: plausible reports made from the
// cluster's state (pvecm, pvesm, pvs, vgs, lvs, zpool) or fixed texts
// (pveversion, pveperf, pvesubscription, dab).
#pragma once

#include <string>
#include <vector>

#include "api.h"
#include "outcome.h"

namespace sim {

// The tools this binary can act as, pvesh included.
const std::vector<std::string>& toolNames();

// `args` are the arguments after the tool's name.
toolOutcome runTool(const std::string& name, callContext& ctx,
                    const std::vector<std::string>& args);

}  // namespace sim

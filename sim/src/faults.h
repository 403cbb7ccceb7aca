// Fault rules let a test make a call misbehave. A rule matches when each of
// its patterns matches the argument at the same place (shell globs, argv[0]
// being the tool's name); the first matching rule wins. One-shot rules are
// used up by their match.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model.h"
#include "outcome.h"
#include "result.h"

namespace sim {

// Takes the first rule matching `argv` out of the cluster's rules (or counts
// a hit of a permanent one) and returns a copy of it.
std::optional<faultRule> takeFault(clusterState& cluster, const std::vector<std::string>& argv);

// Rules whose action replaces the whole answer: fail, reply, empty, nonjson.
bool replacesAnswer(const faultRule& rule);
toolOutcome replacementOutcome(const faultRule& rule);

// Rules that bend a real answer: wrongkind, warn.
void bendOutcome(const faultRule& rule, toolOutcome& outcome);

// Parses "ACTION [ARGS] -- PATTERN..." of the control command.
result<faultRule> parseFaultRule(const std::vector<std::string>& args);
std::string describeFault(const faultRule& rule);

}  // namespace sim

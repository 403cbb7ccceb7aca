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
std::optional<FaultRule> takeFault(Cluster& cluster, const std::vector<std::string>& argv);

// Rules whose action replaces the whole answer: fail, reply, empty, nonjson.
bool replacesAnswer(const FaultRule& rule);
Outcome replacementOutcome(const FaultRule& rule);

// Rules that bend a real answer: wrongkind, warn.
void bendOutcome(const FaultRule& rule, Outcome& outcome);

// Parses "ACTION [ARGS] -- PATTERN..." of the control command.
Result<FaultRule> parseFaultRule(const std::vector<std::string>& args);
std::string describeFault(const FaultRule& rule);

}  // namespace sim

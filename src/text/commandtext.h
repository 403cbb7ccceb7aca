// A command line as the action log records it: the arguments joined by
// single blanks, each one that could otherwise read as several (or several as
// one) in single quotes as a shell would take it. The log's own escaping then
// makes control characters visible inside the quotes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnfold {

// `argument` unchanged when it is not empty and holds no blank, no control
// character (C0, DEL or C1) and no quote; otherwise in single quotes, a
// single quote in it written '"'"'.
std::string quotedArgument(std::string_view argument);

// The quoted arguments joined with single blanks.
std::string commandLineText(const std::vector<std::string>& args);

}  // namespace tarnfold

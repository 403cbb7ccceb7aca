// The two questions every packaged admin tool answers without starting:
// "--version" and "--help". They are answered before any start-up check, so
// they work for any user, without a terminal and without touching the action
// log. "--read-only" starts the console in read-only mode; every other
// argument is ignored, as it always has been.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tarnfold {

enum class commandLineAction { run, version, help };

// The first "--version" or "--help" among the arguments after the program
// name decides; anything else, and no arguments, means run the console.
commandLineAction parseCommandLine(const std::vector<std::string>& args);

// Whether the console is to run in read-only mode: "--read-only" among the
// arguments, or the environment's TARNFOLD_READ_ONLY (its value as given,
// null when unset) asking for it.
bool readOnlyRequested(const std::vector<std::string>& args, const char* environmentValue);

// "tarnfold 0.4.0" and a line feed.
std::string versionOutput();
// A short usage: what the program is, how it is started, where its log is.
std::string helpOutput();

// Writes the answer for `action` (version or help) to `out` and returns the
// exit status: 0, or 1 with a line on standard error when the answer could
// not be written (a full disk or a closed pipe must not look like success).
int answerEarly(commandLineAction action, std::FILE* out);

}  // namespace tarnfold

// The program's start and end: the refusals, the run's temporary directory,
// the interrupt channel, the node name, the start and exit events and the
// development warning around the main menu.
#pragma once

#include <string>

namespace tarnfold {

// The short host name: the part before the first dot; "localhost" when the
// host name is unavailable or empty.
std::string detectNode();
std::string shortNodeName(const std::string& hostname);

// The whole life of the program; returns the exit status.
int runProgram(int argc, char** argv);

}  // namespace tarnfold

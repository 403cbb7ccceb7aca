// The action log: the program's only persistent output. Each event is one
// line, written with a single write to a file opened for appending, so
// concurrent instances interleave only whole lines. Failures are silent.
#pragma once

#include <ctime>
#include <string>

#include "host/textfmt.h"

namespace tarnfold {

inline constexpr const char* actionLogPath = "/var/log/tarnfold.log";

// RFC 3339 local time with whole seconds and offset; Z for UTC.
std::string rfc3339(std::time_t t);

void logMessage(const std::string& message);

template <class... A>
void logAction(const char* format, const A&... args) {
  logMessage(sprintfText(format, args...));
}

}  // namespace tarnfold

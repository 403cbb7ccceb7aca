// Failures are values: every fallible operation returns its result together
// with a `failure`, which is empty on success. Callers turn the text into a
// message box or into a line of the view that would have shown the result.
#pragma once

#include <optional>
#include <string>

namespace tarnfold {

struct error {
  std::string Text;    // what went wrong, ready to show
  bool Ran = false;    // a child process ran and ended unsuccessfully
  std::string Stderr;  // its standard error, where it was captured apart
};

using failure = std::optional<error>;

inline failure fail(std::string text) { return error{std::move(text), false, {}}; }

}  // namespace tarnfold

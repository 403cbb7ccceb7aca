/*
 * Keeps one process-wide flag, off until set, that refuseWhenReadOnly consults to log and refuse
 * an action.
 */
#include "os/readonly.h"

#include <cstring>

#include "os/actionevents.h"

namespace tarnfold {

namespace {

bool& modeFlag() {
  static bool on = false;
  return on;
}

}  // namespace

bool readOnlyMode() { return modeFlag(); }

void setReadOnlyMode(bool on) { modeFlag() = on; }

bool readOnlyRequestedBy(const char* value) {
  if (value == nullptr || *value == '\0') return false;
  // Only exactly "0" declines: "false" or "00" still turns the mode on.
  return std::strcmp(value, "0") != 0;
}

failure refuseWhenReadOnly(const std::string& what) {
  // An empty failure lets the caller go ahead; nothing is logged then.
  if (!readOnlyMode()) return std::nullopt;
  logRefused(what);
  return fail("The console runs in read-only mode: nothing was sent.\n(" + what + ")");
}

}  // namespace tarnfold

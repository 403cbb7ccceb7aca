/*
 * Serves the timings in use through one pointer, which guards redirect.
 */
#include "os/timings.h"

namespace tarnfold {

namespace {

const programTimings*& installedTimings() {
  static const programTimings defaults;
  static const programTimings* installed = &defaults;
  return installed;
}

}  // namespace

const programTimings& timings() { return *installedTimings(); }

// values_ is declared before installed_, so the copy exists before the pointer refers to it.
scopedTimings::scopedTimings(const programTimings& values)
    : values_(values), installed_(installedTimings(), values_) {}

}  // namespace tarnfold

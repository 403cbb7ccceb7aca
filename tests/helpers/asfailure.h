// A result's failure on its own, for test code that reports how an
// operation ended and has no use for the value.
#pragma once

#include "base/result.h"

namespace tarnfold {

// The failureInfo as a failure, empty when the result holds a value.
template <class T>
failure asFailure(const result<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

}  // namespace tarnfold

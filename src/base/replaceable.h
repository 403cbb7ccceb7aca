// The one pattern behind every seam: a process-wide pointer to the
// implementation in use, which a test replaces for a scope. The guard puts
// the previous implementation back when it goes, so guards nest.
#pragma once

#include <utility>

namespace tarnfold {

template <class Interface>
class scopedReplacement {
 public:
  scopedReplacement(Interface*& slot, Interface& replacement)
      : slot_(slot), previous_(std::exchange(slot, &replacement)) {}
  ~scopedReplacement() { slot_ = previous_; }
  scopedReplacement(const scopedReplacement&) = delete;
  scopedReplacement& operator=(const scopedReplacement&) = delete;

 private:
  Interface*& slot_;
  Interface* previous_;
};

}  // namespace tarnfold

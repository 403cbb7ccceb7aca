// The two input dialogs that ask for an identifier and accept it only when
// its pattern matches it whole; a refused value is explained in a message box.
#pragma once

#include <string>

namespace tarnfold {

struct typedValue {
  std::string Value;
  bool OK = false;
};

typedValue askID(const std::string& prompt);
typedValue askSnapshotName();

}  // namespace tarnfold

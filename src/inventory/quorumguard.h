// The console's own refusal of a change the platform would refuse for want
// of quorum, said before the flow asks anything.
#pragma once

namespace tarnfold {

// In a cluster last read without quorum: says so in a message box, notes
// the refusal (the main menu then reads the state again) and returns true.
bool refusedWithoutQuorum();

}  // namespace tarnfold

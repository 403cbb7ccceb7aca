// What a finished task does to the cluster. Called once per task, when a call
// first finds it finished; a failed task only undoes what its start set up.
#pragma once

#include "model.h"

namespace sim {

void applyEffect(clusterState& cluster, const taskRecord& task, double now);

// What a backup keeps of a guest, so that a restore can bring it back.
json backupRecord(const guestRecord& guest);

// The record a restore creates from a backup's stored guest (or a default one).
guestRecord guestFromBackup(const json& stored, int64_t vmid, const std::string& type,
                            const std::string& node);

}  // namespace sim

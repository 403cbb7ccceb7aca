// The configuration of a guest as the API shows it: generated from the
// guest's record (so that ten thousand guests stay small on disk) and
// overlaid with the keys the record keeps verbatim. Value kinds follow the
// platform: qemu "memory" and "cpulimit" are strings, counts are numbers.
#pragma once

#include <string>

#include "model.h"

namespace sim {

json guestConfig(const guestRecord& guest);
// The digest the platform uses to detect concurrent edits.
std::string configDigest(const json& config);

}  // namespace sim

// A stand-in for ssh to another node of the cluster: it runs one of the
// simulated platform tools "on" that node, the way the console reaches a
// node that is not its own. Only the batch form is simulated, with the
// options the platform itself reaches a node with:
//
//   ssh [-e none] -o BatchMode=yes [-o HostKeyAlias=NODE]
//       [-o UserKnownHostsFile=FILE -o GlobalKnownHostsFile=none]
//       [-o ConnectTimeout=N] [-T] [-n] [root@]NODE [--] TOOL ARG...
//
// NODE is a node's name or address. Anything else is refused with a clear
// error; a node that is not online fails as a real connection does, after
// the offline delay (or ConnectTimeout, when that is shorter); a host key
// that the options given do not find fails the host key verification.
#pragma once

#include <string>
#include <vector>

#include "api.h"
#include "outcome.h"

namespace sim {

// `args` are the arguments after the tool's name.
toolOutcome runSsh(callContext& ctx, const std::vector<std::string>& args);

}  // namespace sim

// The check a node's address from the cluster passes before it goes into a
// command line (ssh's "root@ADDRESS"): an IP address literal and nothing
// else, so that no user name, option or second host can ride along with it.
#pragma once

#include <string_view>

namespace tarnfold {

// True for a dotted-quad IPv4 address ("10.10.10.12") or an IPv6 address in
// any of its standard forms ("fd00::12", "::ffff:10.0.0.1"), the latter
// optionally with a zone after "%": an interface name or number of 1 to 15
// letters, digits, ".", "_" or "-", not starting with "-" ("fe80::1%vmbr0").
bool isAddressLiteral(std::string_view text);

}  // namespace tarnfold

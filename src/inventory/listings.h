// Text renderings of a list of guests: the fixed-width table of the text
// viewer and the short, cut-off list of confirmation texts. Both are pure and
// keep the order they are given.
#pragma once

#include <string>
#include <vector>

#include "inventory/guest.h"

namespace tarnfold {

// Header, then one row per guest ("(none)" for none); every line ends in
// "\n". Widths and cuts count code points, so multi-byte names line up.
std::string guestTable(const std::vector<guest>& gs);

// "  " + shortText of at most `max` guests, then "...and N more" for the rest;
// lines joined with "\n", no final line feed.
std::string describeGuests(const std::vector<guest>& gs, int max);

}  // namespace tarnfold

// Text renderings of a list of guests: the fixed-width table of the text
// viewer and the short, cut-off list of confirmation texts. Both are pure and
// keep the order they are given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/guest.h"

namespace tarnfold {

// How a guest table is laid out. The default is the full table.
struct tableLayout {
  size_t NameWidth = 26;
  bool WithPool = true;
  // When the pool or the marks column is left out: the terminal width that
  // shows the full table.
  int FullColumns = 0;
  // The MARKS column, shown only when a row of the table has any marks.
  bool WithMarks = true;
};

// What an admin must see before acting on a guest, in this order and each
// only where the guest has it: "locked:LOCK", "HA:STATE" and "#TAG" per tag,
// joined by blanks and escaped as every cell; empty for a guest without any.
std::string guestMarks(const guest& g);

// The text width of the viewer on a 120-column terminal. From there on the
// table is always the full one.
inline constexpr int wideViewWidth = 112;

// The layout that fits `width` columns of text without wrapping a line: the
// full table if it fits (or `width` is wideViewWidth or more), else the
// marks column is left out first, then the name column shrinks (down to 12),
// else the pool column is left out too and the name gets what is left (at
// least its header word).
tableLayout fitGuestTable(const std::vector<guest>& gs, int width);

// Header, then one row per guest ("(none)" for none); every line ends in
// "\n". Widths and cuts count the columns a terminal shows (a wide CJK
// character takes two), so names in any script line up.
// Cluster text in a cell is shown with its control characters escaped as on
// the terminal (terminalSafe), so a line feed in a name cannot start a row of
// its own and a NUL cannot hide the rest of the view.
std::string guestTable(const std::vector<guest>& gs, const tableLayout& layout = {});

// The lines to put first in a view when the layout left columns out (each
// ending in "\n"), else the empty text.
std::string tableNote(const tableLayout& layout);

// Cluster text for one cell or one-line label: terminalSafe, without a copy
// when there is nothing to escape.
std::string_view cellText(std::string_view s, std::string& scratch);

// Free text that may span lines (a comment, a description) for a label or a
// cell, which have room for one: line feeds become blanks, and any other
// control character is shown escaped, as in every cell.
std::string oneLine(std::string text);

// "  " + shortText of at most `max` guests, then "...and N more" for the rest;
// lines joined with "\n", no final line feed.
std::string describeGuests(const std::vector<guest>& gs, int max);

}  // namespace tarnfold

#include "inventory/listings.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "text/termsafe.h"
#include "text/textfmt.h"

namespace tarnfold {

namespace {

void appendID(std::string& out, int64_t id, size_t n) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, id);
  appendPadded(out, std::string_view(digits, static_cast<size_t>(r.ptr - digits)), n);
}

size_t decimalWidth(int64_t id) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, id);
  return static_cast<size_t>(r.ptr - digits);
}

size_t beyond(size_t have, size_t width) { return have > width ? have - width : 0; }

// The row's fixed columns and separators, for reserving.
constexpr size_t rowWidth = 8 + 6 + 26 + 10 + 16 + 6;

// The columns other than the name, with their separators: ID, TYPE, STATUS
// and NODE, plus the blank before POOL.
constexpr int fixedWithPool = 8 + 1 + 6 + 1 + 1 + 10 + 1 + 16 + 1;
constexpr int fixedWithoutPool = fixedWithPool - 1;
constexpr int fullName = 26;
// Narrower than this, a name column says too little; the pool goes first.
constexpr int narrowestNameWithPool = 12;
// The viewer's frame takes 8 of the terminal's columns.
constexpr int viewFrame = 8;

}  // namespace

std::string_view cellText(std::string_view s, std::string& scratch) {
  for (char c : s) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7f) {
      scratch = terminalSafe(s);
      return scratch;
    }
  }
  return s;
}

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  std::string scratch;
  return std::string(cellText(text, scratch));
}

std::string guestMarks(const guest& g) {
  std::string out;
  const auto add = [&out](std::string_view prefix, std::string_view value) {
    if (!out.empty()) out += ' ';
    out += prefix;
    std::string scratch;
    out += cellText(value, scratch);
  };
  if (!g.Lock.empty()) add("locked:", g.Lock);
  if (!g.HAState.empty()) add("HA:", g.HAState);
  for (const std::string& tag : g.Tags) add("#", tag);
  return out;
}

namespace {

// The width of the pool column when the marks follow it: its longest
// entry, at least its header.
size_t poolColumnWidth(const std::vector<guest>& gs) {
  size_t width = codePoints("POOL");
  std::string scratch;
  for (const guest& g : gs) width = std::max(width, codePoints(cellText(g.Pool, scratch)));
  return width;
}

// The layout without the marks column, as it was before there was one.
tableLayout fitWithoutMarks(const std::vector<guest>& gs, int width) {
  // What each row needs beyond the fixed columns: the pool, and whatever
  // of an ID, a type or a status is longer than its column (those are
  // written whole and push the rest of the row right).
  size_t withPool = displayWidth("POOL"), withoutPool = 0;
  std::string a, b, c;
  for (const guest& g : gs) {
    size_t over = beyond(decimalWidth(g.ID), 8) + beyond(displayWidth(cellText(g.Type, a)), 6) +
                  beyond(displayWidth(cellText(g.Status, b)), 10);
    withPool = std::max(withPool, over + displayWidth(cellText(g.Pool, c)));
    withoutPool = std::max(withoutPool, over);
  }
  const int full = fixedWithPool + fullName + static_cast<int>(withPool);
  if (full <= width) return {};
  const int name = width - fixedWithPool - static_cast<int>(withPool);
  if (name >= narrowestNameWithPool) return {static_cast<size_t>(name), true, 0};
  const int rest = width - fixedWithoutPool - static_cast<int>(withoutPool);
  const int header = static_cast<int>(displayWidth("NAME"));
  return {static_cast<size_t>(std::clamp(rest, header, fullName)), false, full + viewFrame};
}

}  // namespace

tableLayout fitGuestTable(const std::vector<guest>& gs, int width) {
  if (width >= wideViewWidth) return {};
  size_t widest = 0;
  bool anyMarks = false;
  std::string a, b;
  const size_t pool = poolColumnWidth(gs);
  for (const guest& g : gs) {
    const std::string marks = guestMarks(g);
    anyMarks = anyMarks || !marks.empty();
    size_t over = beyond(decimalWidth(g.ID), 8) + beyond(codePoints(cellText(g.Type, a)), 6) +
                  beyond(codePoints(cellText(g.Status, b)), 10);
    widest = std::max(widest, over + codePoints(marks));
  }
  tableLayout layout = fitWithoutMarks(gs, width);
  if (!anyMarks) return layout;
  const int full = fixedWithPool + fullName + static_cast<int>(pool) + 1 +
                   static_cast<int>(std::max(widest, codePoints("MARKS")));
  if (full <= width) return {};
  // The marks go first: they repeat what the guest's own views say.
  layout.WithMarks = false;
  layout.FullColumns = full + viewFrame;
  return layout;
}

std::string tableNote(const tableLayout& layout) {
  // Each short enough for the viewer of a 60-column terminal.
  std::string note;
  if (!layout.WithPool)
    note += "POOL column left out to fit; " + std::to_string(layout.FullColumns) +
            " columns show it.\n";
  if (!layout.WithMarks)
    note += "MARKS column left out to fit; " + std::to_string(layout.FullColumns) +
            " columns show it.\n";
  return note;
}

std::string guestTable(const std::vector<guest>& gs, const tableLayout& layout) {
  const size_t nameWidth = layout.NameWidth;
  std::string out;
  size_t extra = 0;
  for (const guest& g : gs)
    extra += g.Pool.size() + (g.Name.size() > nameWidth ? g.Name.size() - nameWidth : 0);
  out.reserve((gs.size() + 2) * rowWidth + extra + 16);

  appendPadded(out, "ID", 8);
  out += ' ';
  appendPadded(out, "TYPE", 6);
  out += ' ';
  appendPadded(out, "NAME", nameWidth);
  out += ' ';
  appendPadded(out, "STATUS", 10);
  out += ' ';
  // The marks column only where a row has marks; the pool column before it
  // is then padded like the others.
  std::vector<std::string> marks;
  if (layout.WithMarks) {
    bool any = false;
    for (const guest& g : gs) {
      marks.push_back(guestMarks(g));
      any = any || !marks.back().empty();
    }
    if (!any) marks.clear();
  }
  const size_t poolWidth = marks.empty() ? 0 : poolColumnWidth(gs);
  if (layout.WithPool) {
    appendPadded(out, "NODE", 16);
    if (marks.empty()) {
      out += " POOL\n";
    } else {
      out += ' ';
      appendPadded(out, "POOL", poolWidth);
      out += " MARKS\n";
    }
  } else if (marks.empty()) {
    out += "NODE\n";
  } else {
    appendPadded(out, "NODE", 16);
    out += " MARKS\n";
  }
  if (gs.empty()) {
    out += "(none)\n";
    return out;
  }
  std::string scratch;
  for (size_t i = 0; i < gs.size(); ++i) {
    const guest& g = gs[i];
    appendID(out, g.ID, 8);
    out += ' ';
    appendPadded(out, cellText(g.Type, scratch), 6);
    out += ' ';
    appendColumn(out, cellText(g.Name, scratch), nameWidth);
    out += ' ';
    appendPadded(out, cellText(g.Status, scratch), 10);
    out += ' ';
    if (!marks.empty()) {
      // Neither padded at the end of the line: blanks there could wrap.
      appendColumn(out, cellText(g.Node, scratch), 16);
      if (layout.WithPool) {
        out += ' ';
        if (marks[i].empty())
          out += cellText(g.Pool, scratch);
        else
          appendPadded(out, cellText(g.Pool, scratch), poolWidth);
      }
      if (!marks[i].empty()) {
        out += ' ';
        out += marks[i];
      }
    } else if (layout.WithPool) {
      appendColumn(out, cellText(g.Node, scratch), 16);
      out += ' ';
      out += cellText(g.Pool, scratch);
    } else {
      // The last column: cut, but not padded with blanks that could wrap.
      std::string_view node = cellText(g.Node, scratch);
      if (displayWidth(node) > 16)
        out += cutToWidth(node, 16);
      else
        out += node;
    }
    out += '\n';
  }
  return out;
}

std::string describeGuests(const std::vector<guest>& gs, int max) {
  std::string out;
  for (size_t i = 0; i < gs.size(); ++i) {
    if (i > 0) out += '\n';
    if (max < 0 || i >= static_cast<size_t>(max)) {
      out += "...and ";
      out += std::to_string(static_cast<long long>(gs.size()) - max);
      out += " more";
      break;
    }
    out += "  ";
    out += gs[i].shortText();
  }
  return out;
}

}  // namespace tarnfold

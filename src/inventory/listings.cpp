#include "inventory/listings.h"

#include <charconv>
#include <string_view>

#include "host/textfmt.h"

namespace tarnfold {

namespace {

// "%-Ns": s whole, padded with blanks to n code points.
void appendPadded(std::string& out, std::string_view s, size_t n) {
  out += s;
  size_t have = codePoints(s);
  if (have < n) out.append(n - have, ' ');
}

// "%-N.Ns": s cut to n code points, then padded to n. Most texts are shorter
// than the column, so the cut (which allocates) is the rare path.
void appendColumn(std::string& out, std::string_view s, size_t n) {
  size_t have = codePoints(s);
  if (have <= n) {
    out += s;
    out.append(n - have, ' ');
  } else {
    out += cutTo(s, n);
  }
}

void appendID(std::string& out, int64_t id, size_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, id);
  appendPadded(out, std::string_view(buf, static_cast<size_t>(r.ptr - buf)), n);
}

// The row's fixed columns and separators, for reserving.
constexpr size_t rowWidth = 8 + 6 + 26 + 10 + 16 + 6;

}  // namespace

std::string guestTable(const std::vector<guest>& gs) {
  std::string out;
  size_t extra = 0;
  for (const guest& g : gs) extra += g.Pool.size() + (g.Name.size() > 26 ? g.Name.size() - 26 : 0);
  out.reserve((gs.size() + 2) * rowWidth + extra + 16);

  appendPadded(out, "ID", 8);
  out += ' ';
  appendPadded(out, "TYPE", 6);
  out += ' ';
  appendPadded(out, "NAME", 26);
  out += ' ';
  appendPadded(out, "STATUS", 10);
  out += ' ';
  appendPadded(out, "NODE", 16);
  out += " POOL\n";
  if (gs.empty()) {
    out += "(none)\n";
    return out;
  }
  for (const guest& g : gs) {
    appendID(out, g.ID, 8);
    out += ' ';
    appendPadded(out, g.Type, 6);
    out += ' ';
    appendColumn(out, g.Name, 26);
    out += ' ';
    appendPadded(out, g.Status, 10);
    out += ' ';
    appendColumn(out, g.Node, 16);
    out += ' ';
    out += g.Pool;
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

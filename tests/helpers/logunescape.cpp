/*
 * Decodes a message in one pass from left to right, moving the index past each escape it reads so
 * that none of its characters is looked at twice.
 */
#include "helpers/logunescape.h"

#include <cstddef>

namespace tarnfold {

std::string logUnescape(std::string_view line) {
  auto hexDigit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    // A backslash at the very end has nothing to escape and is copied.
    if (line[i] != '\\' || i + 1 == line.size()) {
      out += line[i];
      continue;
    }
    const char next = line[i + 1];
    if (next == 'n') {
      out += '\n';
      ++i;
    } else if (next == '\\') {
      out += '\\';
      // Skipping the second backslash makes \\n read back as a backslash and an n, not as a
      // newline.
      ++i;
    } else if (next == 'x' && i + 3 < line.size() && hexDigit(line[i + 2]) >= 0 &&
               hexDigit(line[i + 3]) >= 0) {
      const unsigned v = static_cast<unsigned>(hexDigit(line[i + 2]) * 16 + hexDigit(line[i + 3]));
      // \x9b gives the two bytes c2 9b, while \x1b gives the single byte 1b.
      if (v >= 0x80 && v <= 0x9f) {
        out += static_cast<char>(0xc2);
        out += static_cast<char>(v);
      } else {
        out += static_cast<char>(v);
      }
      i += 3;
    } else {
      out += line[i];
    }
  }
  return out;
}

}  // namespace tarnfold

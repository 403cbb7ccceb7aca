#include "text/termsafe.h"

#include <cstddef>
#include <cstdint>

#include "text/utf8.h"

namespace tarnfold {

namespace {

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  static const char hex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xfu];
}

}  // namespace

std::string terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const utf8Sequence seq = decodeUTF8(text);
    const uint32_t cp = seq.CodePoint;
    const size_t length = seq.Length;
    if (length == 0) {
      appendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if ((cp < 0x20 && cp != '\t') || cp == 0x7f) {
      appendHex(out, "\\x", cp, 2);
    } else if (cp >= 0x80 && cp <= 0x9f) {
      appendHex(out, "\\u", cp, 4);
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string logSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const utf8Sequence seq = decodeUTF8(text);
    const uint32_t cp = seq.CodePoint;
    const size_t length = seq.Length;
    if (length == 0) {
      appendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f)) {
      appendHex(out, "\\x", cp, 2);
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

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
      ++i;
    } else if (next == 'x' && i + 3 < line.size() && hexDigit(line[i + 2]) >= 0 &&
               hexDigit(line[i + 3]) >= 0) {
      const unsigned v = static_cast<unsigned>(hexDigit(line[i + 2]) * 16 + hexDigit(line[i + 3]));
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

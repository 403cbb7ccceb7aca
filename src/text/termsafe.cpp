#include "text/termsafe.h"

#include <cstddef>
#include <cstdint>

namespace tarnfold {

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when the
// first byte does not begin one. The ranges of the second byte exclude
// overlong forms, UTF-16 surrogates and code points above U+10FFFF.
size_t validSequence(std::string_view s, uint32_t* codePoint) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = at(0);
  size_t len;
  unsigned char lo = 0x80, hi = 0xbf;
  uint32_t cp;
  if (b0 < 0x80) {
    *codePoint = b0;
    return 1;
  } else if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
    cp = b0 & 0x1fu;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    cp = b0 & 0x0fu;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    cp = b0 & 0x07u;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    unsigned char b = at(i);
    unsigned char min = i == 1 ? lo : 0x80;
    unsigned char max = i == 1 ? hi : 0xbf;
    if (b < min || b > max) return 0;
    cp = (cp << 6) | (b & 0x3fu);
  }
  *codePoint = cp;
  return len;
}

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
    uint32_t cp = 0;
    size_t len = validSequence(text, &cp);
    if (len == 0) {
      appendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if ((cp < 0x20 && cp != '\t') || cp == 0x7f) {
      appendHex(out, "\\x", cp, 2);
    } else if (cp >= 0x80 && cp <= 0x9f) {
      appendHex(out, "\\u", cp, 4);
    } else {
      out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  return out;
}

std::string logSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    uint32_t cp = 0;
    size_t len = validSequence(text, &cp);
    if (len == 0) {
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
      out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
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

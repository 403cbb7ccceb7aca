/*
 * Walks text one UTF-8 sequence at a time and copies or escapes each. Both functions share the
 * loop and the hex writer and differ only in which code points they escape and how.
 */
#include "text/termsafe.h"

#include <cstddef>
#include <cstdint>

#include "text/utf8.h"

namespace tarnfold {

namespace {

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  static const char hex[] = "0123456789abcdef";
  out += prefix;
  // Takes the highest digit first: 0x9b in four digits gives 009b, in two 9b.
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
    // Length zero means no valid sequence starts here; one byte is escaped and decoding resumes at
    // the next, so a good sequence after it survives.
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
      // Doubled so that a backslash already in the message cannot be read as the start of an
      // escape.
      out += "\\\\";
    } else if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f)) {
      // Two digits are enough, as no code point in this branch exceeds 0x9f.
      appendHex(out, "\\x", cp, 2);
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace tarnfold

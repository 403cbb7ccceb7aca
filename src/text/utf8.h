// The one rule for what valid UTF-8 is (RFC 3629): no overlong forms, no
// encoded UTF-16 surrogates, nothing beyond U+10FFFF. Widths and cuts count
// code points by it, the terminal and log escaping pass what it accepts, and
// the JSON reader refuses what it does not, so that all of them agree on
// every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnfold {

struct utf8Sequence {
  size_t Length = 0;       // bytes of the sequence; 0 when there is none
  uint32_t CodePoint = 0;  // when Length > 0
  // When Length is 0: the byte that breaks the sequence, 0 for the first
  // byte and s.size() when the text ends first.
  size_t BrokenAt = 0;
};

// The sequence at the start of `s`. Each byte is judged in turn, so BrokenAt
// is the first one that does not fit; the ranges of the second byte are the
// ones that exclude overlong forms, surrogates and code points above U+10FFFF.
constexpr utf8Sequence decodeUTF8(std::string_view s) {
  if (s.empty()) return {};
  const auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {1, lead, 0};
  size_t length = 0;
  uint32_t cp = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    cp = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    cp = lead & 0x0fu;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    cp = lead & 0x07u;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return {0, 0, 0};
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= s.size()) return {0, 0, s.size()};
    const unsigned char b = at(i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xbf)) return {0, 0, i};
    cp = (cp << 6) | (b & 0x3fu);
  }
  return {length, cp, 0};
}

}  // namespace tarnfold

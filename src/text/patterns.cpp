#include "text/patterns.h"

#include <cstdint>
#include <string>

namespace tarnfold {

namespace {

// Expands a class body such as "A-Za-z0-9_-" (a trailing "-" is literal).
std::bitset<256> charClass(std::string_view body) {
  std::bitset<256> set;
  for (size_t i = 0; i < body.size(); ++i) {
    unsigned char lo = static_cast<unsigned char>(body[i]);
    if (i + 2 < body.size() && body[i + 1] == '-') {
      unsigned char hi = static_cast<unsigned char>(body[i + 2]);
      for (unsigned c = lo; c <= hi; ++c) set.set(c);
      i += 2;
    } else {
      set.set(lo);
    }
  }
  return set;
}

idPattern makePattern(std::string source, std::string prefix, std::string_view first,
                      std::string_view rest, size_t minRest, size_t maxRest) {
  idPattern pattern;
  pattern.Source = std::move(source);
  pattern.Prefix = std::move(prefix);
  pattern.First = charClass(first);
  pattern.Rest = charClass(rest);
  pattern.MinRest = minRest;
  pattern.MaxRest = maxRest;
  return pattern;
}

bool isAlphanumeric(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool allOf(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isHexNumber(std::string_view s, size_t minDigits, size_t maxDigits) {
  return s.size() >= minDigits && s.size() <= maxDigits && allOf(s, isHexDigit);
}

// A host name label: letters and digits at both ends, hyphens between.
bool isNodeName(std::string_view s) {
  return !s.empty() && isAlphanumeric(s.front()) && isAlphanumeric(s.back()) &&
         allOf(s, [](char c) { return isAlphanumeric(c) || c == '-'; });
}

bool isTaskType(std::string_view s) {
  return !s.empty() && allOf(s, [](char c) { return isAlphanumeric(c) || c == '_' || c == '-'; });
}

bool isTaskID(std::string_view s) {
  return allOf(s, [](char c) {
    return isAlphanumeric(c) || c == '.' || c == '_' || c == '@' || c == '!' || c == '-';
  });
}

// A realm or a token name: a letter first.
bool isUserPart(std::string_view s) {
  return !s.empty() && isAlphanumeric(s[0]) && !(s[0] >= '0' && s[0] <= '9') &&
         allOf(s, [](char c) { return isAlphanumeric(c) || c == '.' || c == '_' || c == '-'; });
}

// name@realm, or an API token's name@realm!token. A user name may itself hold
// an "@"; the realm is what follows the last one.
bool isTaskUser(std::string_view s) {
  const size_t bang = s.find('!');
  if (bang != std::string_view::npos && !isUserPart(s.substr(bang + 1))) return false;
  const std::string_view user = s.substr(0, bang);
  const size_t at = user.rfind('@');
  if (at == std::string_view::npos || at == 0) return false;
  return isUserPart(user.substr(at + 1)) && allOf(user.substr(0, at), [](char c) {
           return isAlphanumeric(c) || c == '.' || c == '_' || c == '@' || c == '-';
         });
}

// NODE:PID:PSTART:STARTTIME:TYPE:ID:USER: as the platform writes it, each
// number in at least eight hexadecimal digits. The process start time counts
// clock ticks since boot and outgrows eight digits on a node up for more
// than 497 days; the platform's own reader takes nine there.
bool upidFields(std::string_view rest) {
  std::string_view f[8];
  size_t n = 0;
  for (;;) {
    const size_t colon = rest.find(':');
    if (n == 8) return false;
    f[n++] = rest.substr(0, colon);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return n == 8 && f[7].empty() && isNodeName(f[0]) && isHexNumber(f[1], 8, 8) &&
         isHexNumber(f[2], 8, 9) && isHexNumber(f[3], 8, 8) && isTaskType(f[4]) && isTaskID(f[5]) &&
         isTaskUser(f[6]);
}

idPatterns& storage() {
  static idPatterns all;
  return all;
}

}  // namespace

bool idPattern::matches(std::string_view s) const {
  if (s.substr(0, Prefix.size()) != Prefix) return false;
  s.remove_prefix(Prefix.size());
  // A pattern without a first class (the task identifier) is all Rest.
  if (First.any()) {
    if (s.empty() || !First.test(static_cast<unsigned char>(s[0]))) return false;
    s.remove_prefix(1);
  }
  if (s.size() < MinRest || s.size() > MaxRest) return false;
  for (char c : s) {
    if (!Rest.test(static_cast<unsigned char>(c))) return false;
  }
  return !Fields || Fields(s);
}

void compilePatterns() {
  idPatterns& compiled = storage();
  if (compiled.GuestID.First.any()) return;
  compiled.GuestID = makePattern("^[1-9][0-9]{2,8}$", "", "1-9", "0-9", 2, 8);
  compiled.SnapshotName =
      makePattern("^[A-Za-z][A-Za-z0-9_-]{1,39}$", "", "A-Za-z", "A-Za-z0-9_-", 1, 39);
  compiled.StorageName =
      makePattern("^[A-Za-z0-9][A-Za-z0-9_.-]*$", "", "A-Za-z0-9", "A-Za-z0-9_.-", 0, SIZE_MAX);
  compiled.NodeName =
      makePattern("^[A-Za-z0-9][A-Za-z0-9-]*$", "", "A-Za-z0-9", "A-Za-z0-9-", 0, SIZE_MAX);
  compiled.UPID = makePattern(
      "^(?=.{1," + std::to_string(maxUPIDLength) +
          "}$)UPID:[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?:[0-9A-Fa-f]{8}:[0-9A-Fa-f]{8,9}:"
          "[0-9A-Fa-f]{8}:[A-Za-z0-9_-]+:[A-Za-z0-9._@!-]*:[A-Za-z0-9._@-]+@[A-Za-z][A-Za-z0-9._-]*"
          "(![A-Za-z][A-Za-z0-9._-]*)?:$",
      "UPID:", "", "A-Za-z0-9:@!._-", 1, maxUPIDLength - 5);
  compiled.UPID.Fields = upidFields;
}

const idPatterns& patterns() {
  compilePatterns();
  return storage();
}

}  // namespace tarnfold

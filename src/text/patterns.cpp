/*
 * Checks identifiers against five fixed patterns without a regular-expression engine. Each pattern
 * is a literal prefix, two character sets and a count range; a match strips the prefix, tests one
 * character, then counts and tests the remainder. The patterns live in one static that the
 * accessor fills on first use.
 */
#include "text/patterns.h"

#include <cstdint>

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
  idPattern p;
  // Source is never parsed: the classes and counts are written out separately and must be changed
  // together with it.
  p.Source = std::move(source);
  p.Prefix = std::move(prefix);
  p.First = charClass(first);
  p.Rest = charClass(rest);
  p.MinRest = minRest;
  p.MaxRest = maxRest;
  return p;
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
  // The counts leave out the first character: as a numeric, "100" has 2 further digits and passes,
  // "99" has 1 and fails.
  if (s.size() < MinRest || s.size() > MaxRest) return false;
  for (char c : s) {
    if (!Rest.test(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void compilePatterns() {
  idPatterns& p = storage();
  // Once built, numeric has a non-empty First and so serves as the built flag; upidRe, whose First
  // stays empty, could not.
  if (p.numeric.First.any()) return;
  p.numeric = makePattern("^[1-9][0-9]{2,8}$", "", "1-9", "0-9", 2, 8);
  p.snapName = makePattern("^[A-Za-z][A-Za-z0-9_-]{1,39}$", "", "A-Za-z", "A-Za-z0-9_-", 1, 39);
  p.storageName =
      makePattern("^[A-Za-z0-9][A-Za-z0-9_.-]*$", "", "A-Za-z0-9", "A-Za-z0-9_.-", 0, SIZE_MAX);
  p.nodeRe = makePattern("^[A-Za-z0-9][A-Za-z0-9-]*$", "", "A-Za-z0-9", "A-Za-z0-9-", 0, SIZE_MAX);
  p.upidRe = makePattern("^UPID:[A-Za-z0-9:@!._-]+$", "UPID:", "", "A-Za-z0-9:@!._-", 1, SIZE_MAX);
}

const idPatterns& patterns() {
  compilePatterns();
  return storage();
}

}  // namespace tarnfold

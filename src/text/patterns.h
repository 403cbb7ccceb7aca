// The five identifier patterns. A text is valid only when the pattern matches
// it whole. The patterns are plain ASCII classes with counted repetition, so
// they are checked by hand: one pass, no backtracking, no locale.
#pragma once

#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnfold {

struct idPattern {
  std::string Source;      // the pattern as a regular expression, for messages
  std::string Prefix;      // literal text that must come first
  std::bitset<256> First;  // class of the first character after the prefix
  std::bitset<256> Rest;   // class of every further character
  size_t MinRest = 0;      // repetitions of Rest
  size_t MaxRest = 0;      // SIZE_MAX for open repetition

  bool matches(std::string_view s) const;
};

struct idPatterns {
  idPattern numeric;      // a guest ID, 100 to 999999999
  idPattern snapName;     // a snapshot name, 2 to 40 characters
  idPattern storageName;  // a storage identifier
  idPattern nodeRe;       // a node name: letters, digits, hyphens
  idPattern upidRe;       // a task identifier
};

// Built once at initialisation, before start-up; constants thereafter.
void compilePatterns();
const idPatterns& patterns();

}  // namespace tarnfold

// The five identifier patterns. A text is valid only when the pattern matches
// it whole. The patterns are plain ASCII classes with counted repetition, so
// they are checked by hand: one pass, no backtracking, no locale. The task
// identifier is more than a class: its fields are checked as the platform
// writes them, so that nothing else that merely looks like one is waited on.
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
  // The fields of a text the classes have taken (after the prefix); none
  // for a pattern that is a class alone.
  bool (*Fields)(std::string_view rest) = nullptr;

  bool matches(std::string_view s) const;
};

struct idPatterns {
  idPattern GuestID;       // a guest ID, 100 to 999999999
  idPattern SnapshotName;  // a snapshot name, 2 to 40 characters
  idPattern StorageName;   // a storage identifier
  idPattern NodeName;      // a node name: letters, digits, hyphens
  idPattern UPID;          // a task identifier, UPID:NODE:PID:PSTART:STARTTIME:TYPE:ID:USER:
};

// The longest task identifier taken. The platform's fields are short (a host
// name, three hexadecimal numbers, a task type, a guest or storage ID, a
// user); far longer is not one of its identifiers.
inline constexpr size_t maxUPIDLength = 512;

// Built once at initialisation, before start-up; constants thereafter.
void compilePatterns();
const idPatterns& patterns();

}  // namespace tarnfold

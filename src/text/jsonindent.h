// Re-indents a JSON document for reading: every member and element on a line
// of its own, two blanks per level, ": " after names, {} and [] kept compact.
// Names, strings and numbers stay exactly as written and in input order; white
// space before the document is dropped and white space after it is kept.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarnfold {

// Fails with the JSON reader's description when the input is not one JSON
// value.
result<std::string> reindentJSON(std::string_view document);

// Two ways to fail, told apart because only one of them has a text to show.
struct reindentWritten {
  failure Error;             // not one JSON value: nothing was written
  bool WriteFailed = false;  // `write` refused a piece; the rest was not made
};

// The same text, handed to `write` piece by piece as it is made, so that a
// large document's re-indented text is never held whole beside it. Nothing
// is written unless the whole document is valid.
reindentWritten reindentJSONTo(std::string_view document,
                               const std::function<bool(std::string_view piece)>& write);

}  // namespace tarnfold

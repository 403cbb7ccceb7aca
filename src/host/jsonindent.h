// Re-indents a JSON document for reading: every member and element on a line
// of its own, two blanks per level, ": " after names, {} and [] kept compact.
// Names, strings and numbers stay exactly as written and in input order; white
// space before the document is dropped and white space after it is kept.
#pragma once

#include <string>
#include <string_view>

#include "host/error.h"

namespace tarnfold {

struct reindentResult {
  std::string Text;
  failure Err;  // the JSON reader's description when the input is not one JSON value
};

reindentResult reindentJSON(std::string_view doc);

}  // namespace tarnfold

#include "helpers/logunescape.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnfold {
namespace {

// What the log's own escapes turn back into; a backslash that starts none of
// them stays as written.
TEST(logUnescape, UndoesTheLogsEscapesAndNothingElse) {
  const struct {
    const char* What;
    std::string Line;
    std::string Text;
  } cases[] = {
      {"line feed and backslash", "a\\nb\\\\c", "a\nb\\c"},
      {"C0 control", "ERROR\\x0dOK", "ERROR\rOK"},
      {"upper-case hex", "\\x41", "A"},
      {"C1 control as UTF-8", "\\x9b31m", "\xc2\x9b" "31m"},
      {"other backslashes", "a\\tb\\x4", "a\\tb\\x4"},
      {"escaped backslash before n", "\\x41\\x9b\\\\n", "A\xc2\x9b\\n"},
      {"backslash at the end", "end\\", "end\\"},
      {"no hex digits", "\\xzz", "\\xzz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(logUnescape(c.Line), c.Text);
  }
}

}  // namespace
}  // namespace tarnfold

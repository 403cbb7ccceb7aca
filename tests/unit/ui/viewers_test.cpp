/*
 * Checks how the result of a command becomes the text of a view: outputViewText appends the
 * failure to the output, while jsonViewText indents JSON or shows why it cannot.
 */
#include "ui/viewers.h"

#include <gtest/gtest.h>

namespace tarnfold {
namespace {

// Sets the error's flag to true, as the exit status and signal rows need; the timeout and missing
// program rows build theirs with false.
error ranFailure(std::string text, std::string stderrText = "") {
  return error{std::move(text), true, std::move(stderrText)};
}

// A line feed always precedes the failure message, so output that already ends in one gets a blank
// line between.
TEST(outputView, ComposesOutputAndFailure) {
  struct {
    runResult in;
    std::string want;
  } cases[] = {
      {{"", 0, std::nullopt}, "Command completed successfully; no output.\n"},
      {{" \n\t\n", 0, std::nullopt}, "Command completed successfully; no output.\n"},
      {{"a\nb\n", 0, std::nullopt}, "a\nb\n"},
      {{"one\ntwo\n", 2, ranFailure("exit status 2")},
       "one\ntwo\n\nCommand exited with status 2.\n"},
      {{"one\ntwo", 2, ranFailure("exit status 2")}, "one\ntwo\nCommand exited with status 2.\n"},
      {{"partial\n", -1, error{"timed out after 2m0s", false, {}}},
       "partial\n\ntimed out after 2m0s\n"},
      {{"", -1, error{"exec: \"pveperf\": executable file not found in $PATH", false, {}}},
       "\nexec: \"pveperf\": executable file not found in $PATH\n"},
      {{"x", -1, ranFailure("signal: killed")}, "x\nsignal: killed\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(outputViewText(c.in), c.want);
}

TEST(jsonView, ReindentsOrShowsTheProblem) {
  EXPECT_EQ(jsonViewText({"{\"a\":[1,2],\"b\":{}}", std::nullopt}),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}\n");
  // Trimmed stderr text wins over the error's own text, which is shown when stderr is empty.
  EXPECT_EQ(jsonViewText({"", ranFailure("exit status 2", "  no such path\n")}), "no such path\n");
  EXPECT_EQ(jsonViewText({"", ranFailure("exit status 2", "")}), "exit status 2\n");
  std::string bad = jsonViewText({"not json\n", std::nullopt});
  // rfind from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(bad.rfind("Could not format JSON:\n", 0), 0u) << bad;
  EXPECT_NE(bad.find("\n\nnot json\n"), std::string::npos) << bad;
}

}  // namespace
}  // namespace tarnfold

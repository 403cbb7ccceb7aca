#include "ui/viewers.h"

#include <gtest/gtest.h>

namespace tarnfold {
namespace {

failureInfo ranFailure(std::string text, std::string stderrText = "",
                       std::optional<int> exitCode = std::nullopt) {
  return failureInfo{std::move(text), true, std::move(stderrText), exitCode};
}

TEST(outputView, ComposesOutputAndFailure) {
  struct {
    runResult in;
    std::string want;
  } cases[] = {
      {{"", std::nullopt}, "Command completed successfully; no output.\n"},
      {{" \n\t\n", std::nullopt}, "Command completed successfully; no output.\n"},
      {{"a\nb\n", std::nullopt}, "a\nb\n"},
      {{"one\ntwo\n", ranFailure("exit status 2", "", 2)},
       "one\ntwo\n\nCommand exited with status 2.\n"},
      {{"one\ntwo", ranFailure("exit status 2", "", 2)},
       "one\ntwo\nCommand exited with status 2.\n"},
      {{"partial\n", fail("timed out after 2m0s")}, "partial\n\ntimed out after 2m0s\n"},
      {{"", fail("exec: \"pveperf\": executable file not found in $PATH")},
       "\nexec: \"pveperf\": executable file not found in $PATH\n"},
      {{"x", ranFailure("signal: killed")}, "x\nsignal: killed\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(outputViewText(c.in), c.want);
}

TEST(jsonView, ReindentsOrShowsTheProblem) {
  EXPECT_EQ(jsonViewText({"{\"a\":[1,2],\"b\":{}}", std::nullopt}),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}\n");
  EXPECT_EQ(jsonViewText({"", ranFailure("exit status 2", "  no such path\n")}), "no such path\n");
  EXPECT_EQ(jsonViewText({"", ranFailure("exit status 2", "")}), "exit status 2\n");
  std::string bad = jsonViewText({"not json\n", std::nullopt});
  EXPECT_EQ(bad.rfind("Could not format JSON:\n", 0), 0u) << bad;
  EXPECT_NE(bad.find("\n\nnot json\n"), std::string::npos) << bad;
}

}  // namespace
}  // namespace tarnfold

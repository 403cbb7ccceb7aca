#include "text/jsonsyntax.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnfold {
namespace {

// nlohmann's description quotes the bytes it last read; from a hostile
// answer those can be a C1 control (here CSI, U+009B, as UTF-8) or a broken
// UTF-8 sequence, and the description is shown in message boxes and views.
TEST(jsonSyntaxProblem, QuotedAnswerBytesAreEscaped) {
  const auto csi = findJSONSyntaxProblem(
      "[\"\xc2\x9b"
      "2J\x01\"]");
  ASSERT_TRUE(csi.has_value());
  EXPECT_EQ(csi->Description.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(csi->Description.find("\\u009b2J"), std::string::npos) << csi->Description;

  const auto broken = findJSONSyntaxProblem("[\xc2]");
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->Description.find('\xc2'), std::string::npos);
  EXPECT_NE(broken->Description.find("\\xc2"), std::string::npos) << broken->Description;
}

TEST(jsonSyntaxProblem, PlainDescriptionsAreUnchanged) {
  const auto problem = findJSONSyntaxProblem("{\"a\":}");
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->Description,
            "parse error at line 1, column 6: syntax error while parsing value - unexpected '}'; "
            "expected '[', '{', or a literal");
}

}  // namespace
}  // namespace tarnfold

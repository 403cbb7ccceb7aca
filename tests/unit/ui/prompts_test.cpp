// The typed confirmation: only the guest's ID typed whole goes on.
#include "ui/prompts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted.h"

namespace tarnfold {
namespace {

using testkit::cancel;
using testkit::choose;
using testkit::scriptedAnswer;
using testkit::scriptedDialogs;
using testkit::yes;

// The match is exact: for 203, neither 20, 2033 nor a leading space passes, and an empty answer or
// a cancel refuses too.
TEST(confirmByTypingID, OnlyTheWholeIDConfirms) {
  struct {
    const char* Name;
    scriptedAnswer Typed;
    bool Confirmed;
  } cases[] = {
      {"TheID", choose("203"), true},        {"AnotherID", choose("204"), false},
      {"APart", choose("20"), false},        {"More", choose("2033"), false},
      {"WithASpace", choose(" 203"), false}, {"Nothing", choose(""), false},
      {"Cancelled", cancel(), false},
  };
  for (const auto& c : cases) {
    std::vector<scriptedAnswer> answers = {c.Typed};
    // A refusal opens a message box after the input box, so the script needs a second answer for
    // it.
    if (!c.Confirmed) answers.push_back(yes());
    scriptedDialogs dialogs(answers);
    EXPECT_EQ(confirmByTypingID("203"), c.Confirmed) << c.Name;
    std::vector<std::string> expected = {"inputbox \"Confirm\""};
    if (!c.Confirmed) expected.push_back("msgbox \"Not confirmed\"");
    // Comparing the whole list also shows that a confirmed ID brings up no further dialog.
    EXPECT_EQ(dialogs.summaries(), expected) << c.Name;
    EXPECT_EQ(dialogs.shown()[0].text(), "Type the ID of the guest (203) to confirm:") << c.Name;
    // The second dialog exists only after a refusal, so it is indexed only then.
    if (!c.Confirmed) {
      EXPECT_EQ(dialogs.shown()[1].text(), "Not confirmed: nothing was done.") << c.Name;
    }
  }
}

}  // namespace
}  // namespace tarnfold

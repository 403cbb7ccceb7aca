/*
 * Runs a menu against scripted answers and compares two traces: the default item passed at each
 * showing, and the actions that ran. The scripted dialogs are set up before the menu runs, because
 * they supply its answers and record the arguments that are read afterwards.
 */
#include "ui/menutable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/scripted.h"

namespace tarnfold {
namespace {

// --default-item's value in a menu's arguments; "" without one.
std::string defaultItemOf(const testkit::shownDialog& d) {
  const auto at = std::find(d.Args.begin(), d.Args.end(), "--default-item");
  // The second test keeps a flag that is the last argument from being read past the end.
  return at == d.Args.end() || at + 1 == d.Args.end() ? "" : *(at + 1);
}

TEST(runMenu, OpensOnTheEntryChosenLast) {
  using testkit::choose;
  const struct {
    const char* Name;
    std::vector<testkit::scriptedAnswer> Answers;
    // A default is the tag chosen before that showing, so the first is empty.
    std::vector<std::string> Defaults;  // per showing of the menu
    std::vector<std::string> Ran;
  } cases[] = {
      {"the first showing has none", {testkit::cancel()}, {""}, {}},
      {"after one action", {choose("b"), testkit::cancel()}, {"", "b"}, {"b"}},
      {"the last of several",
       {choose("b"), choose("a"), choose("a"), testkit::cancel()},
       {"", "b", "a", "a"},
       {"b", "a", "a"}},
      // An answer the menu did not offer ran nothing and moves nothing.
      {"an answer not offered keeps the place",
       {choose("a"), choose("x"), choose("x"), choose("x"), testkit::yes()},
       {"", "a", "a", "a"},
       {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testkit::scriptedDialogs dialogs(c.Answers);
    std::vector<std::string> ran;
    runMenu("Menu",
            "Choose:", {{"a", "First", [&ran] { ran.push_back("a"); }}, {"b", "Second", [&ran] {
                                                                           ran.push_back("b");
                                                                         }}});
    std::vector<std::string> defaults;
    // The last row also ends in a message box, which takes the yes() after three refused answers;
    // it has no default item and is skipped.
    for (const testkit::shownDialog& d : dialogs.shown())
      if (d.kind() == "--menu") defaults.push_back(defaultItemOf(d));
    EXPECT_THAT(defaults, testing::ElementsAreArray(c.Defaults));
    EXPECT_THAT(ran, testing::ElementsAreArray(c.Ran));
  }
}

}  // namespace
}  // namespace tarnfold

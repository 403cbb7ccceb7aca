// The two validated input dialogs, driven through the fake whiptail: the
// exact input box, what a typed value gives back, and for a value that does
// not fit the message box and the same box again with the value kept in
// its field, until the operator cancels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/flowkit.h"

namespace tarnfold::flowkit {
namespace {

using testing::ElementsAre;

struct inputCase {
  const char* Name;
  const char* Command;  // ask-id or ask-snapshot-name
  const char* Answer;   // the fake whiptail's answer to the input box
  bool OK;
  const char* Value;
  const char* MessageTitle;  // "" when no message box may follow
  const char* Kept = "";     // the field of the box asked again
};

const char* const invalidID = "Enter a numeric VM or container ID between 100 and 999999999.";
const char* const invalidName =
    "Names must start with a letter and contain only letters, digits, underscores and hyphens "
    "(2-40 characters).";
const char* const namePrompt =
    "Enter a snapshot name (2-40 characters: a letter first, then letters, digits, _ or -):";

class inputTest : public consoleTest, public testing::WithParamInterface<inputCase> {};

TEST_P(inputTest, ChecksTheWholeValueAndAsksAgainWithItKept) {
  const inputCase& c = GetParam();
  argv args = {c.Command};
  if (std::string(c.Command) == "ask-id") args.push_back("Restore to which ID?");
  // A refused value is followed by its message, then the box again, which
  // is cancelled.
  const consoleRun run =
      demoRun().withoutSim().driver(args).answers({c.Answer, "ok", "cancel"}).run();
  ASSERT_EQ(run.Exit, 0) << run.report();

  const nlohmann::json out = driverAnswer(run);
  ASSERT_TRUE(out.is_object()) << run.report();
  EXPECT_EQ(out["ok"], c.OK) << run.report();
  EXPECT_EQ(out["value"], c.Value) << run.report();

  ASSERT_GE(run.Dialogs.size(), 1u) << run.report();
  const argv idBox = {"--output-fd",          "3", "--title", "Enter ID", "--inputbox", "--",
                      "Restore to which ID?", "9", "72"};
  const argv nameBox = {"--output-fd", "3",  "--title", "Snapshot name", "--inputbox", "--",
                        namePrompt,    "10", "72"};
  const argv& first = std::string(c.Command) == "ask-id" ? idBox : nameBox;
  EXPECT_EQ(run.Dialogs[0].Argv, first);
  if (*c.MessageTitle == '\0') {
    EXPECT_EQ(run.Dialogs.size(), 1u) << run.report();
    return;
  }
  ASSERT_EQ(run.Dialogs.size(), 3u) << run.report();
  EXPECT_EQ(run.Dialogs[1].Kind, "msgbox");
  EXPECT_EQ(run.Dialogs[1].Title, c.MessageTitle);
  EXPECT_EQ(run.Dialogs[1].Text,
            std::string(c.MessageTitle) == "Invalid ID" ? invalidID : invalidName);
  // The same box, with what was typed (without the blanks around it) in
  // its field; an empty answer leaves the field empty.
  argv again = first;
  if (*c.Kept) again.push_back(c.Kept);
  EXPECT_EQ(run.Dialogs[2].Argv, again);
}

INSTANTIATE_TEST_SUITE_P(
    cases, inputTest,
    testing::Values(
        inputCase{"LowestID", "ask-id", "ok 100", true, "100", ""},
        inputCase{"HighestID", "ask-id", "ok 999999999", true, "999999999", ""},
        inputCase{"BlanksAroundAreDropped", "ask-id", "ok  101 ", true, "101", ""},
        inputCase{"LeadingZero", "ask-id", "ok 0100", false, "", "Invalid ID", "0100"},
        inputCase{"TooShort", "ask-id", "ok 99", false, "", "Invalid ID", "99"},
        inputCase{"TooLong", "ask-id", "ok 1000000000", false, "", "Invalid ID", "1000000000"},
        inputCase{"EmptyID", "ask-id", "ok", false, "", "Invalid ID"},
        inputCase{"CancelledID", "ask-id", "cancel", false, "", ""},
        inputCase{"EscapedID", "ask-id", "esc", false, "", ""},
        inputCase{"TwoLetters", "ask-snapshot-name", "ok ab", true, "ab", ""},
        inputCase{"OneLetter", "ask-snapshot-name", "ok a", false, "", "Invalid snapshot name",
                  "a"},
        inputCase{"DigitFirst", "ask-snapshot-name", "ok 1nightly", false, "",
                  "Invalid snapshot name", "1nightly"},
        inputCase{"FortyOneCharacters", "ask-snapshot-name",
                  "ok a1234567890123456789012345678901234567890", false, "",
                  "Invalid snapshot name", "a1234567890123456789012345678901234567890"},
        inputCase{"FortyCharacters", "ask-snapshot-name",
                  "ok a123456789012345678901234567890123456789", true,
                  "a123456789012345678901234567890123456789", ""},
        inputCase{"Dot", "ask-snapshot-name", "ok pre.update", false, "", "Invalid snapshot name",
                  "pre.update"},
        inputCase{"EmptyName", "ask-snapshot-name", "ok", false, "", "Invalid snapshot name"},
        inputCase{"CancelledName", "ask-snapshot-name", "cancel", false, "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// A mended value is taken on the next try.
TEST_F(consoleTest, AValueMendedOnTheSecondTryIsTaken) {
  const consoleRun run = demoRun()
                             .withoutSim()
                             .driver({"ask-id", "Restore to which ID?"})
                             .answers({"ok 15", "ok", "ok 150"})
                             .run();
  ASSERT_EQ(run.Exit, 0) << run.report();
  const nlohmann::json out = driverAnswer(run);
  EXPECT_EQ(out["ok"], true) << run.report();
  EXPECT_EQ(out["value"], "150") << run.report();
  EXPECT_THAT(run.dialogSummaries(), ElementsAre("inputbox \"Enter ID\"", "msgbox \"Invalid ID\"",
                                                 "inputbox \"Enter ID\""));
}

}  // namespace
}  // namespace tarnfold::flowkit

// The two validated input dialogs, driven through the fake whiptail: the
// exact input box, what a typed value gives back, and the one message box
// for a value that does not fit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/flowkit.h"

namespace tarnfold::flowkit {
namespace {

using ::testing::ElementsAre;

// Runs one input dialog per table row and checks, in turn, the driver's JSON answer, the exact
// arguments of the input box, and whether an explaining message box followed. Command picks the
// dialog and so the box that is expected; Answer is fed to the fake whiptail; OK and Value are
// what the driver must print. MessageTitle decides both whether a second dialog is expected and
// which of the two texts it must carry.
struct inputCase {
  const char* Name;
  const char* Command;  // ask-id or ask-snapshot-name
  const char* Answer;   // the fake whiptail's answer to the input box
  bool OK;
  const char* Value;
  const char* MessageTitle;  // "" when no message box may follow
};

const char* const invalidID = "Enter a numeric VM or container ID between 100 and 999999999.";
const char* const invalidName =
    "Names must start with a letter and contain only letters, digits, underscores and hyphens "
    "(2-40 characters).";
const char* const namePrompt =
    "Enter a snapshot name (must start with a letter; letters, digits, _ or - only; max 40 "
    "chars):";

class inputTest : public consoleTest, public ::testing::WithParamInterface<inputCase> {};

TEST_P(inputTest, AsksOnceAndChecksTheWholeValue) {
  const inputCase& c = GetParam();
  argv args = {c.Command};
  // ask-id takes its prompt as an argument; the snapshot dialog brings its own, which is why
  // namePrompt is compared below.
  if (std::string(c.Command) == "ask-id") args.push_back("Restore to which ID?");
  const consoleRun run = demoRun().withoutSim().driver(args).answers({c.Answer}).run();
  ASSERT_EQ(run.Exit, 0) << run.report();

  const nlohmann::json out = driverAnswer(run);
  ASSERT_TRUE(out.is_object()) << run.report();
  EXPECT_EQ(out["ok"], c.OK) << run.report();
  EXPECT_EQ(out["value"], c.Value) << run.report();

  // Stops here when no dialog was recorded, since the next line indexes the first one.
  ASSERT_GE(run.Dialogs.size(), 1u) << run.report();
  const dialogCall& box = run.Dialogs[0];
  if (std::string(c.Command) == "ask-id") {
    // The -- ends whiptail's options, so a prompt that starts with a dash stays text; 9 and 72 are
    // the box's height and width.
    EXPECT_THAT(box.Argv, ElementsAre("--output-fd", "3", "--title", "Enter ID", "--inputbox", "--",
                                      "Restore to which ID?", "9", "72"));
  } else {
    EXPECT_THAT(box.Argv, ElementsAre("--output-fd", "3", "--title", "Snapshot name", "--inputbox",
                                      "--", namePrompt, "10", "72"));
  }
  // An empty title covers accepted values and also cancel and Esc: leaving the box gives ok false
  // without a complaint.
  if (*c.MessageTitle == '\0') {
    EXPECT_EQ(run.Dialogs.size(), 1u) << run.report();
    return;
  }
  ASSERT_EQ(run.Dialogs.size(), 2u) << run.report();
  EXPECT_EQ(run.Dialogs[1].Kind, "msgbox");
  EXPECT_EQ(run.Dialogs[1].Title, c.MessageTitle);
  EXPECT_EQ(run.Dialogs[1].Text,
            std::string(c.MessageTitle) == "Invalid ID" ? invalidID : invalidName);
}

// The ID rows sit on both sides of each limit: 100 and 999999999 pass, 99 and 1000000000 do not.
// Blanks around a value are dropped before the check, yet 0100 is refused rather than read as 100.
INSTANTIATE_TEST_SUITE_P(
    cases, inputTest,
    ::testing::Values(
        inputCase{"LowestID", "ask-id", "ok 100", true, "100", ""},
        inputCase{"HighestID", "ask-id", "ok 999999999", true, "999999999", ""},
        inputCase{"BlanksAroundAreDropped", "ask-id", "ok  101 ", true, "101", ""},
        inputCase{"LeadingZero", "ask-id", "ok 0100", false, "", "Invalid ID"},
        inputCase{"TooShort", "ask-id", "ok 99", false, "", "Invalid ID"},
        inputCase{"TooLong", "ask-id", "ok 1000000000", false, "", "Invalid ID"},
        inputCase{"EmptyID", "ask-id", "ok", false, "", "Invalid ID"},
        inputCase{"CancelledID", "ask-id", "cancel", false, "", ""},
        inputCase{"EscapedID", "ask-id", "esc", false, "", ""},
        inputCase{"TwoLetters", "ask-snapshot-name", "ok ab", true, "ab", ""},
        inputCase{"OneLetter", "ask-snapshot-name", "ok a", false, "", "Invalid snapshot name"},
        inputCase{"DigitFirst", "ask-snapshot-name", "ok 1nightly", false, "",
                  "Invalid snapshot name"},
        inputCase{"Dot", "ask-snapshot-name", "ok pre.update", false, "", "Invalid snapshot name"},
        inputCase{"EmptyName", "ask-snapshot-name", "ok", false, "", "Invalid snapshot name"},
        inputCase{"CancelledName", "ask-snapshot-name", "cancel", false, "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tarnfold::flowkit

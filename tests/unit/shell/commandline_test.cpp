/*
 * Checks how the program reads its arguments and the read-only environment value, and how it
 * answers before any menu is shown. The parsing tests walk tables of inputs and wanted results,
 * while the last test looks at the exit status when the output can or cannot be written.
 */
#include "shell/commandline.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tarnfold {
namespace {

// The first of the two words wins, wherever it stands: "foo" is passed over in {"foo", "--help"},
// and swapping --version and --help swaps the result.
TEST(commandLine, OnlyTheTwoExactWordsAreAnswered) {
  struct {
    std::vector<std::string> Arguments;
    commandLineAction Want;
  } cases[] = {
      {{}, commandLineAction::run},
      {{"--version"}, commandLineAction::version},
      {{"--help"}, commandLineAction::help},
      {{"foo", "--help"}, commandLineAction::help},
      {{"--version", "--help"}, commandLineAction::version},
      {{"--help", "--version"}, commandLineAction::help},
      {{"-v"}, commandLineAction::run},
      {{"-h"}, commandLineAction::run},
      {{"--version=2"}, commandLineAction::run},
      {{"--help "}, commandLineAction::run},
      {{""}, commandLineAction::run},
  };
  for (const auto& c : cases) {
    // The brackets make blanks and empty arguments visible in a failure, so "--help " prints as
    // [--help ].
    std::string joined;
    for (const std::string& a : c.Arguments) joined += "[" + a + "]";
    EXPECT_EQ(parseCommandLine(c.Arguments), c.Want) << joined;
  }
}

// A site sets the variable in a login profile; an unknown value reads as a
// request for read-only mode, since only the safe reading changes nothing.
TEST(commandLine, ReadOnlyComesFromTheOptionOrTheEnvironment) {
  // A null Environment means the variable is unset. Only the empty text and exactly "0" count as
  // off, so "00" turns the mode on, and the option wins over "0".
  struct {
    std::vector<std::string> Arguments;
    const char* Environment;
    bool Want;
  } cases[] = {
      {{}, nullptr, false},
      {{"--read-only"}, nullptr, true},
      {{"foo", "--read-only"}, nullptr, true},
      {{"--readonly"}, nullptr, false},
      {{"--read-only=1"}, nullptr, false},
      {{"-r"}, nullptr, false},
      {{}, "1", true},
      {{}, "", false},
      {{}, "0", false},
      {{}, "yes", true},
      {{}, "00", true},
      {{"--read-only"}, "0", true},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.Arguments) joined += "[" + a + "]";
    EXPECT_EQ(readOnlyRequested(c.Arguments, c.Environment), c.Want)
        << joined << " env=" << (c.Environment ? c.Environment : "(unset)");
  }
}

TEST(commandLine, VersionNamesTheProgramAndTheProjectVersion) {
  // TARNFOLD_VERSION must be a string literal, as it is joined to its neighbours at compile time.
  EXPECT_EQ(versionOutput(), "tarnfold " TARNFOLD_VERSION "\n");
}

// A full disk or a closed pipe must not be reported as a successful answer.
TEST(commandLine, AnAnswerThatCannotBeWrittenFails) {
  // /dev/full opens normally but refuses every write. The short version line would sit in the
  // stream's buffer, so returning 1 depends on flushing before the return.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(answerEarly(commandLineAction::help, full), 1);
  EXPECT_EQ(answerEarly(commandLineAction::version, full), 1);
  std::fclose(full);

  std::FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(answerEarly(commandLineAction::version, sink), 0);
  std::fclose(sink);
}

}  // namespace
}  // namespace tarnfold

// The harness's own guarantees that every flow test leans on: a console that
// hangs is killed at the deadline and reported, never left to block the run.
#include "support/flowkit.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace tarnfold::flowkit {
namespace {

class flowkitTest : public consoleTest {};

TEST_F(flowkitTest, HungDialogIsKilledAtTheDeadlineAndReported) {
  consoleOptions options;
  options.Hostname = "pve1";
  // A whiptail that never answers, and leaves a grandchild behind.
  options.ExtraTools["whiptail"] = "sleep 600 &\nexec sleep 600";
  options.Timeout = std::chrono::seconds(2);
  consoleRun run;
  EXPECT_NONFATAL_FAILURE(run = runConsole(options), "did not end within 2 s");
  EXPECT_TRUE(run.TimedOut);
  EXPECT_EQ(run.Exit, 128 + SIGKILL);
}

// Shell lines run before the program hand it its arguments whole, and a
// failing line stops the run before the program starts.
TEST_F(flowkitTest, ShellFirstLinesRunBeforeTheProgramWithItsArgumentsWhole) {
  const demoRun echo = demoRun()
                           .withoutSim()
                           .set(&consoleOptions::Program, "/bin/echo")
                           .set(&consoleOptions::Args, {"two  words", "$(x) \"q\" 'q'"});
  const consoleRun run = echo.shellFirst("echo first").run();
  EXPECT_EQ(run.Exit, 0) << run.report();
  EXPECT_EQ(run.Stdout, "first\ntwo  words $(x) \"q\" 'q'\n");

  const consoleRun stopped = echo.shellFirst("false").shellFirst("echo second").run();
  EXPECT_EQ(stopped.Exit, 1) << stopped.report();
  EXPECT_EQ(stopped.Stdout, "");
}

// One event is one line: a line without a stamp is no part of any event.
TEST(flowkitLog, EveryLineIsAnEvent) {
  std::vector<std::string> bad;
  const std::vector<logEntry> log = parseLog(
      "stray\n2025-01-31T09:15:02+01:00 api failed: exit status 1\nsecond "
      "line\n2025-01-31T09:15:03Z x\n",
      &bad);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Message, "api failed: exit status 1");
  EXPECT_EQ(log[1].Stamp, "2025-01-31T09:15:03Z");
  EXPECT_EQ(bad, (std::vector<std::string>{"stray", "second line"}));
  EXPECT_FALSE(isStamp("2025-01-31T09:15:03.5Z"));
  EXPECT_FALSE(isStamp("2025-01-31 09:15:03Z"));
  EXPECT_FALSE(isStamp("2025-01-31T09:15:03+0100"));
}

}  // namespace
}  // namespace tarnfold::flowkit

// What a task request prints, read as the platform prints it and no further:
// an answer that only looks like a UPID is not waited on, and a request that
// prints far more than any view can hold is read from its end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

class requestAnswerTest : public consoleTest {};

const std::string startPath = "/nodes/pve1/qemu/103/status/start";

// A pvesh whose task requests print `answer` (shell commands) and nothing
// else; reads go to the simulator.
std::string answeringPvesh(const std::string& answer) {
  return "case \"$1\" in\n  create) " + answer + "; exit 0 ;;\nesac\nexec \"$SIM_PVESH\" \"$@\"\n";
}

const std::string fieldsEmpty = "printf '\"UPID::::::::::::\"\\n'";
// 200 KB in the ID field of a UPID that is otherwise the platform's.
const std::string hugeUPID =
    "printf '\"UPID:pve1:0000A1B2:0001C3D4:6650A1B2:qmstart:'; head -c 204800 /dev/zero | tr "
    "'\\000' 1; printf ':root@pam:\"\\n'";

struct hostileCase {
  const char* Name;
  std::string Runner;  // the driver's subcommand
  std::string Answer;  // shell commands printing the answer
  std::string ViewStart;
  friend void PrintTo(const hostileCase& c, std::ostream* os) { *os << c.Name; }
};

class hostileUPIDTest : public requestAnswerTest,
                        public testing::WithParamInterface<hostileCase> {};

// Waited on, either would poll a status that no node has until the wait's
// limit, and followed, until Ctrl-C.
TEST_P(hostileUPIDTest, IsNotWaitedOn) {
  const hostileCase& c = GetParam();
  const consoleRun run = demoRun()
                             .answerAtOnce()
                             .wrappedPvesh(answeringPvesh(c.Answer))
                             .env("DRIVER_TASK_WAIT", "5")
                             .answers({expectTitle("Start VM 103", "ok")})
                             .driver({c.Runner, "Start VM 103", "create", startPath})
                             .expectingExit(0)
                             .run();

  ASSERT_THAT(run.dialogSummaries(), ElementsAre("textbox \"Start VM 103\"")) << run.report();
  EXPECT_THAT(run.Dialogs[0].Textbox, StartsWith(c.ViewStart)) << run.report();
  for (const argv& call : run.SimCalls)
    for (const std::string& arg : call) EXPECT_THAT(arg, Not(HasSubstr("/tasks"))) << arg;
  EXPECT_THAT(run.ActionLog, ElementsAre(apiEvent(pvesh("create", startPath))));
}

INSTANTIATE_TEST_SUITE_P(
    answers, hostileUPIDTest,
    testing::Values(
        hostileCase{"FieldsEmptyRunAndWait", "run-and-wait", fieldsEmpty,
                    "Completed (no task returned).\nUPID::::::::::::\n"},
        hostileCase{"FieldsEmptyRunAndFollow", "run-and-follow", fieldsEmpty,
                    "Unexpected response (no task ID):\nUPID::::::::::::\n"},
        hostileCase{
            "HugeRunAndWait", "run-and-wait", hugeUPID,
            "Completed (no task returned).\nUPID:pve1:0000A1B2:0001C3D4:6650A1B2:qmstart:111"},
        hostileCase{"HugeRunAndFollow", "run-and-follow", hugeUPID,
                    "Unexpected response (no task ID):\nUPID:pve1:0000A1B2:0001C3D4:6650A1B2:"
                    "qmstart:111"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- output larger than any view ---------------------------------------------------

// 20 MiB of 16-byte lines: the last 4 MiB begin on a line of their own.
const std::string twentyMiB = "yes 0123456789abcde | head -c 20971520";
const std::string leftOut = "[... the first 16777216 bytes of the output left out ...]\n";
const size_t fourMiB = 4194304;

struct largeAnswerCase {
  const char* Name;
  std::string Runner;
  std::string Heading;  // the view's line after the note
  friend void PrintTo(const largeAnswerCase& c, std::ostream* os) { *os << c.Name; }
};

class largeAnswerTest : public requestAnswerTest,
                        public testing::WithParamInterface<largeAnswerCase> {};

TEST_P(largeAnswerTest, ViewShowsItsEndAndSaysHowMuchWasLeftOut) {
  const largeAnswerCase& c = GetParam();
  const consoleRun run = demoRun()
                             .answerAtOnce()
                             .wrappedPvesh(answeringPvesh(twentyMiB))
                             .answers({expectTitle("Start VM 103", "ok")})
                             .driver({c.Runner, "Start VM 103", "create", startPath})
                             .expectingExit(0)
                             .run();

  ASSERT_THAT(run.dialogSummaries(), ElementsAre("textbox \"Start VM 103\"")) << run.report();
  const std::string& view = run.Dialogs[0].Textbox;
  ASSERT_THAT(view, StartsWith(leftOut + c.Heading + "0123456789abcde\n")) << view.substr(0, 200);
  // The answer is cleaned as every answer is: its last line feed goes.
  EXPECT_EQ(view.size(), leftOut.size() + c.Heading.size() + fourMiB) << view.substr(0, 200);
  EXPECT_THAT(run.ActionLog, ElementsAre(apiEvent(pvesh("create", startPath))));
}

INSTANTIATE_TEST_SUITE_P(answers, largeAnswerTest,
                         testing::Values(largeAnswerCase{"RunAndWait", "run-and-wait",
                                                         "Completed (no task returned).\n"},
                                         largeAnswerCase{"RunAndFollow", "run-and-follow",
                                                         "Unexpected response (no task ID):\n"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Run-and-wait's view of a request still running at the wait's limit shows
// the end of what it printed so far, in the same bound.
TEST_F(requestAnswerTest, ViewOfARequestLeftRunningShowsTheEndOfItsOutput) {
  const consoleRun run =
      demoRun()
          .answerAtOnce()
          .sim({{"set", "foreground", "on"}, {"set", "duration", "qmstart", "600"}})
          .wrappedPvesh(answeringPvesh("echo $$ > \"$TMPDIR/request-pid\"; " + twentyMiB +
                                       "; exec \"$SIM_PVESH\" \"$@\""))
          .env("DRIVER_TASK_WAIT", "4")
          .answers({expectTitle("Start VM 103", "ok")})
          .driver({"run-and-wait", "Start VM 103", "create", startPath})
          .expectingExit(0)
          .run();
  std::ifstream pidFile(run.TemporaryDirectory + "/request-pid");
  int request = 0;
  pidFile >> request;
  if (request > 0) ::kill(request, SIGKILL);  // the test's own cleanup

  ASSERT_THAT(run.dialogSummaries(), ElementsAre("textbox \"Start VM 103\"")) << run.report();
  const std::string& view = run.Dialogs[0].Textbox;
  EXPECT_THAT(view, StartsWith(leftOut + "0123456789abcde\n")) << view.substr(0, 200);
  EXPECT_LT(view.size(), leftOut.size() + fourMiB + 1024);
  EXPECT_THAT(view, HasSubstr("0123456789abcde\n\ntask still running after 4s")) << run.report();
}

struct largeOutputCase {
  const char* Name;
  std::string Answer;  // shell commands printing the output, the request's UPID last
  friend void PrintTo(const largeOutputCase& c, std::ostream* os) { *os << c.Name; }
};

class largeOutputTest : public requestAnswerTest,
                        public testing::WithParamInterface<largeOutputCase> {};

// The UPID at the end of 20 MiB is still found, from the end of the output,
// and its task waited for.
TEST_P(largeOutputTest, UPIDAtTheEndIsFound) {
  const largeOutputCase& c = GetParam();
  const consoleRun run = demoRun()
                             .answerAtOnce()
                             .instantTasks()
                             .wrappedPvesh(answeringPvesh(c.Answer))
                             .answers({expectTitle("Start VM 103", "ok")})
                             .driver({"run-and-wait", "Start VM 103", "create", startPath})
                             .expectingExit(0)
                             .run();

  ASSERT_THAT(run.dialogSummaries(), ElementsAre("textbox \"Start VM 103\"")) << run.report();
  EXPECT_EQ(run.Dialogs[0].Textbox, "TASK OK\n\nResult: OK\n");
  EXPECT_THAT(run.ActionLog, ElementsAre(apiEvent(pvesh("create", startPath)),
                                         taskEnded("pve1", "qmstart", "103", "OK")));
}

INSTANTIATE_TEST_SUITE_P(
    answers, largeOutputTest,
    testing::Values(largeOutputCase{"Lines", twentyMiB + "; \"$SIM_PVESH\" \"$@\""},
                    // As from another node: one JSON string, the UPID glued to the end.
                    largeOutputCase{
                        "OneJSONString",
                        "out=$(\"$SIM_PVESH\" \"$@\"); upid=${out#\\\"}; upid=${upid%\\\"}; "
                        "printf '\"'; head -c 20971520 /dev/zero | tr '\\000' x; "
                        "printf '\\\\\"%s\\\\\"\"\\n' \"$upid\""}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tarnfold::flowkit

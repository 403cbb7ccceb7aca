// What a task request prints, read as the platform prints it and no further:
// an answer that only looks like a UPID is not waited on, and a request that
// prints far more than any view can hold is read from its end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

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
                        public ::testing::WithParamInterface<hostileCase> {};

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
    ::testing::Values(
        hostileCase{"FieldsEmptyRunAndWait", "run-api-task", fieldsEmpty,
                    "Completed (no task returned).\nUPID::::::::::::\n"},
        hostileCase{"FieldsEmptyRunAndFollow", "start-task", fieldsEmpty,
                    "Unexpected response (no task ID):\nUPID::::::::::::\n"},
        hostileCase{"HugeRunAndWait", "run-api-task", hugeUPID,
                    "Completed (no task returned).\nUPID:pve1:0000A1B2:0001C3D4:6650A1B2:qmstart:111"},
        hostileCase{"HugeRunAndFollow", "start-task", hugeUPID,
                    "Unexpected response (no task ID):\nUPID:pve1:0000A1B2:0001C3D4:6650A1B2:"
                    "qmstart:111"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tarnfold::flowkit

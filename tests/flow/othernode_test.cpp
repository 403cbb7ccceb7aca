// Requests that run on another node, against the simulator as a real node
// (foreground mode): the local pvesh collects the remote output line by line
// without the line breaks and hands it back as one JSON string, so the UPID
// is glued to whatever the task printed before it. The console must still
// find it, wait for that task, and judge it by its status.
//
// Demo cluster: the console on pve1, pve2 online, pve3 offline unless a test
// brings it up. Pool dev: 103 build-agent (VM, pve1, stopped), 200 win-test
// (VM, pve2, paused), 203 dns (CT, pve2, stopped). VM 1000 on pve2 is
// HA-managed; VM 202 on pve2 runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

class otherNodeTest : public consoleTest {};

// --- run-and-wait ------------------------------------------------------------------

struct waitCase {
  const char* Name;
  std::string Path;
  std::vector<std::string> Params;
  std::vector<argv> Sim;
  std::string ViewStart;  // the task's log as the API keeps it
  std::string Result;
  std::string Type, ID;
  friend void PrintTo(const waitCase& c, std::ostream* os) { *os << c.Name; }
};

class otherNodeWaitTest : public otherNodeTest, public testing::WithParamInterface<waitCase> {};

TEST_P(otherNodeWaitTest, FindsTheGluedUPIDAndWaitsForItsTask) {
  const waitCase& c = GetParam();
  std::vector<std::string> args = {"run-and-wait", "Remote task", "create", c.Path};
  args.insert(args.end(), c.Params.begin(), c.Params.end());
  std::vector<argv> sim = {{"set", "foreground", "on"}};
  sim.insert(sim.end(), c.Sim.begin(), c.Sim.end());
  const consoleRun run = demoRun()
                             .answerAtOnce()
                             .unshuffled()
                             .instantTasks()
                             .sim(sim)
                             .answers({expectTitle("Remote task", "ok")})
                             .driver(args)
                             .expectingExit(0)
                             .run();

  ASSERT_THAT(run.dialogSummaries(), ElementsAre("textbox \"Remote task\"")) << run.report();
  const std::string& view = run.Dialogs[0].Textbox;
  EXPECT_THAT(view, StartsWith(c.ViewStart)) << view;
  EXPECT_THAT(view, HasSubstr("\n\nResult: " + c.Result + "\n")) << view;
  EXPECT_THAT(view, Not(HasSubstr("no task returned"))) << view;
  EXPECT_THAT(run.ActionLog, ElementsAre(HasSubstr("api: pvesh create " + c.Path),
                                         taskEnded("pve2", c.Type, c.ID, c.Result)));
}

INSTANTIATE_TEST_SUITE_P(
    otherNode, otherNodeWaitTest,
    testing::Values(
        waitCase{"HARequest",
                 "/nodes/pve2/qemu/1000/status/start",
                 {},
                 {},
                 "Requesting HA start for VM 1000\nTASK OK\n",
                 "OK",
                 "hastart",
                 "1000"},
        // A line per drive, then the volume manager's lines, before the UPID.
        waitCase{"VMSnapshot",
                 "/nodes/pve2/qemu/202/snapshot",
                 {"--snapname", "nightly"},
                 {},
                 "snapshotting 'drive-scsi0' (local-lvm:vm-202-disk-0)\n",
                 "OK",
                 "qmsnapshot",
                 "202"},
        // The request succeeds; only the task's status tells the failure.
        waitCase{"FailingContainerStart",
                 "/nodes/pve2/lxc/203/status/start",
                 {},
                 {{"set", "loglen", "vzstart", "4"},
                  {"set", "fail", "vzstart", "startup for container '203' failed"}},
                 "vzstart: step 1 of 2\nvzstart: step 2 of 2\n\nTASK ERROR: startup for container "
                 "'203' failed\n",
                 "startup for container '203' failed",
                 "vzstart",
                 "203"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- run-and-follow through the request's own output -------------------------------

// When the task does not show up in the node's list, the request's output
// is shown as it comes; from another node it comes at the end as one glued
// JSON string, which is the answer and not a line of the log. The log is
// then shown from its first line, through the API, each line once.
TEST_F(otherNodeTest, FollowingARemoteRequestsOutputShowsTheLogNotTheGluedAnswer) {
  const consoleRun run =
      demoRun()
          .answerAtOnce()
          .unshuffled()
          .sim({{"set", "foreground", "on"},
                {"set", "duration", "qmsnapshot", "4"},
                {"fault", "add", "reply", "[]", "--", "pvesh", "get", "/nodes/*/tasks"}})
          .env("DRIVER_FIND_TASK", "0")
          .input("\n")
          .driver({"run-and-follow", "Snapshot 202", "create", "/nodes/pve2/qemu/202/snapshot",
                   "--snapname", "nightly"})
          .expectingExit(0)
          .run();

  const std::string first = "snapshotting 'drive-scsi0' (local-lvm:vm-202-disk-0)\n";
  EXPECT_THAT(run.Stdout, HasSubstr("Its output:\n" + first)) << run.report();
  EXPECT_EQ(run.Stdout.find(first), run.Stdout.rfind(first)) << run.report();
  EXPECT_THAT(run.Stdout, Not(HasSubstr("UPID:pve2:"))) << run.report();
  EXPECT_THAT(run.Stdout, HasSubstr("\nTask finished: OK\n")) << run.report();
  EXPECT_THAT(run.ActionLog,
              ElementsAre(HasSubstr("api: pvesh create /nodes/pve2/qemu/202/snapshot"),
                          taskEnded("pve2", "qmsnapshot", "202", "OK")));
}

// --- a bulk run over three nodes ---------------------------------------------------

// pve3 comes up with a VM of its own in pool dev, so the pool's start goes to
// all three nodes; the container on pve2 prints lines and then fails inside
// its task.
TEST_F(otherNodeTest, BulkStartCountsAFailedRemoteContainerStartAsFailed) {
  const std::string setup =
      "\"$SIM\" set node pve3 online\n"
      "\"$SIM_PVESH\" create /nodes/pve3/qemu --vmid 302 --name edge --pool dev "
      "--output-format json >/dev/null\n"
      "\"$SIM\" set loglen vzstart 4\n"
      "\"$SIM\" set fail vzstart \"startup for container '203' failed\"\n"
      "\"$SIM\" calls clear\n";
  const consoleRun run =
      demoRun()
          .answerAtOnce()
          .unshuffled()
          .instantTasks()
          .sim({{"set", "foreground", "on"}})
          .input("\n")
          .fromMainMenu("pools")
          .answers({expectTitle("Resource Pools", "ok start"), expectTitle("Select pool", "ok dev"),
                    expectTitle("Confirm", "yes")})
          .shellFirst(setup)
          .expectingExit(0)
          .run();

  EXPECT_THAT(run.Stdout, HasSubstr("\nWaiting for tasks to finish...\n"
                                    "  103 build-agent [VM] on pve1: OK\n"
                                    "  203 dns [CT] on pve2: FAILED (startup for container '203' "
                                    "failed)\n"
                                    "  302 edge [VM] on pve3: OK\n"
                                    "\nFinished: 2 succeeded, 1 failed.\n"))
      << run.report();
  EXPECT_THAT(run.Stdout, Not(HasSubstr("done"))) << run.report();
  EXPECT_THAT(run.ActionLog,
              ElementsAre(startEvent("pve1"), "bulk: Start pool dev (3 guests)",
                          HasSubstr("/nodes/pve1/qemu/103/status/start"),
                          HasSubstr("/nodes/pve2/lxc/203/status/start"),
                          HasSubstr("/nodes/pve3/qemu/302/status/start"),
                          taskEnded("pve1", "qmstart", "103", "OK"),
                          taskEnded("pve2", "vzstart", "203", "startup for container '203' failed"),
                          taskEnded("pve3", "qmstart", "302", "OK"),
                          "bulk: Start pool dev: 2 succeeded, 1 failed", exitEvent));
}

}  // namespace
}  // namespace tarnfold::flowkit

// A watched request moves through its states one logged step at a time:
// each step writes its event, and once an outcome is logged nothing of the
// request is left for an end by a signal to report as still running.
#include "api/watchedrequest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "os/readonly.h"
#include "os/watches.h"
#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testkit::cannedCommands;
using testkit::cannedTask;
using testkit::consoleSession;
using testkit::startedTask;

const std::string qmstart = "UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:qmstart:100:root@pam:";
const std::vector<std::string> start = {"create", "/nodes/pve1/qemu/100/status/start"};
const std::string sentEvent =
    "api: pvesh create /nodes/pve1/qemu/100/status/start --output-format json";
const std::string requestLeft =
    "task: pvesh create /nodes/pve1/qemu/100/status/start --output-format json still running, "
    "no longer followed";

watchedRequest sendStart() { return watchedRequest::send(start[0], start[1], {}); }

// Waits, bounded, for the canned request's child to end, then reads it.
void endOf(watchedRequest& w) {
  ASSERT_TRUE(
      w.request().Child.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  w.readEnd();
}

TEST(watchedRequest, ReadsItsEndIntoOneState) {
  struct {
    const char* Name;
    cannedTask Answer;
    watchedRequest::state State;
    std::string UPID, Failure;
    std::vector<std::string> Events;  // after the request's own
  } cases[] = {
      {"aTask", startedTask(qmstart), watchedRequest::state::taskKnown, qmstart, "", {}},
      {"noTask", {"null\n", "", 0}, watchedRequest::state::answeredWithoutTask, "", "", {}},
      {"failed",
       {"", "VM 100 is locked (backup)\n", 2},
       watchedRequest::state::failed,
       "",
       "VM 100 is locked (backup)",
       {"api failed: VM 100 is locked (backup)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    commands.task(start, c.Answer);
    watchedRequest w = sendStart();
    EXPECT_EQ(w.current(), watchedRequest::state::sent);
    EXPECT_TRUE(w.awaited());
    endOf(w);
    EXPECT_EQ(w.current(), c.State);
    EXPECT_FALSE(w.awaited());
    EXPECT_EQ(w.upid(), c.UPID);
    EXPECT_EQ(w.failureText(), c.Failure);
    std::vector<std::string> events = {sentEvent};
    events.insert(events.end(), c.Events.begin(), c.Events.end());
    EXPECT_THAT(session.actionLog(), ElementsAreArray(events));
  }
}

TEST(watchedRequest, ARefusedRequestIsNeverSent) {
  consoleSession session;
  cannedCommands commands;
  setReadOnlyMode(true);
  watchedRequest w = sendStart();
  setReadOnlyMode(false);
  EXPECT_EQ(w.current(), watchedRequest::state::failedToSend);
  EXPECT_THAT(w.failureText(), testing::HasSubstr("read-only"));
  EXPECT_THAT(commands.requests(), testing::IsEmpty());
}

// Given up, it names its task once that is known, and its request before.
TEST(watchedRequest, LeftRunningNamesWhatIsKnown) {
  // Started now: an older task in the node's list is not the request's.
  char upid[80];
  std::snprintf(upid, sizeof upid, "UPID:pve1:0000A1B2:0001C3D4:%08llX:qmstart:100:root@pam:",
                static_cast<unsigned long long>(std::time(nullptr)));
  const std::string running = upid;
  const std::string activeStarts = R"([{"upid":")" + running + R"("}])";
  struct {
    const char* Name;
    std::string TaskList;  // the node's running tasks when it is looked for
    watchedRequest::state Found;
    std::string Event;
  } cases[] = {
      {"taskFound", activeStarts, watchedRequest::state::taskKnown,
       "task: " + running + " still running, no longer followed"},
      {"taskNotFound", "[]", watchedRequest::state::runningWithoutUPID, requestLeft},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    commands.task(start, {"", "", 0});
    commands.read("/nodes/pve1/tasks", c.TaskList,
                  {"--source", "active", "--typefilter", "qmstart", "--vmid", "100"});
    watchedRequest w = sendStart();
    w.lookForTask();
    EXPECT_EQ(w.current(), c.Found);
    w.leaveRunning();
    EXPECT_EQ(w.current(), watchedRequest::state::leftRunning);
    logWatchesLeftRunning();
    EXPECT_THAT(session.actionLog(), ElementsAre(sentEvent, c.Event)) << "logged once";
  }
}

// Every outcome of its task's wait is logged once, and settles the request.
TEST(watchedRequest, TheTasksOutcomeSettlesIt) {
  taskWaitResult ended;
  ended.Status = {"stopped", "OK"};
  taskWaitResult leftRunning;
  leftRunning.Error = fail("task still running after 10m0s");
  taskWaitResult unreadable = leftRunning;
  unreadable.Unreadable = "proxy loop";
  taskWaitResult statusUnknown;
  statusUnknown.Unreadable = "proxy loop";
  struct {
    const char* Name;
    taskWaitResult Wait;
    watchedRequest::state State;
    std::string Event;
  } cases[] = {
      {"ended", ended, watchedRequest::state::ended, "task: " + qmstart + " ended: OK"},
      {"leftRunning", leftRunning, watchedRequest::state::leftRunning,
       "task: " + qmstart + " still running, no longer followed"},
      {"unreadable", unreadable, watchedRequest::state::leftRunning,
       "task: " + qmstart + " status unknown, no longer followed: proxy loop"},
      {"statusUnknown", statusUnknown, watchedRequest::state::statusUnknown,
       "task: " + qmstart + " ended; status unknown: proxy loop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    commands.task(start, startedTask(qmstart));
    watchedRequest w = sendStart();
    endOf(w);
    w.judgeWait(c.Wait, {});
    EXPECT_EQ(w.current(), c.State);
    // An end by a signal now has nothing left to say of it.
    logWatchesLeftRunning();
    EXPECT_THAT(session.actionLog(), ElementsAre(sentEvent, c.Event));
  }
}

}  // namespace
}  // namespace tarnfold

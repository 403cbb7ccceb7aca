/*
 * Pins down how an action log is read back: first the time stamp that opens an event line, then
 * whole logs, scanned for tasks that were let go while running and have no later line saying they
 * ended. Both tests are tables held against one fixed clock, so the outcome doesn't depend on the
 * day they run. The scan's logs are put together from two UPIDs and two line builders.
 */
#include "tasks/leftrunning.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAreArray;

// 2027-01-02T21:40:00Z
constexpr std::time_t now = 1798926000;

// The first four stamps name one instant: 18:10 at -03:30 is 18:10 + 3:30 = 21:40 UTC. The rest
// give no time: a space for the T, no zone, an offset without its colon, a one-digit month, no
// stamp, an empty line.
TEST(eventTime, ReadsTheStampOfAnEventLine) {
  struct {
    std::string Line;
    std::optional<std::time_t> Time;
  } cases[] = {
      {"2027-01-02T21:40:00Z toolkit exited", now},
      {"2027-01-02T22:40:00+01:00 toolkit exited", now},
      {"2027-01-02T18:10:00-03:30 x", now},
      {"2027-01-02T21:40:00Z", now},
      {"2027-01-02 21:40:00Z x", std::nullopt},
      {"2027-01-02T21:40:00 x", std::nullopt},
      {"2027-01-02T21:40:00+0100 x", std::nullopt},
      {"2027-1-02T21:40:00Z x", std::nullopt},
      {"task: UPID:pve1:... ended: OK", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(eventTime(c.Line), c.Time) << c.Line;
}

// These must stay above scanCases: namespace-scope objects of one source file are constructed from
// top to bottom, and the table copies both strings while it is built.
const std::string a = "UPID:pve1:00001234:00ABCDEF:6B396D50:vzdump:101:root@pam:";
const std::string b = "UPID:pve2:00001235:00ABCDEF:6B396D51:qmigrate:202:root@pam:";

// Ends in a line feed, so that calls can be joined with + into a log of several lines.
std::string left(const std::string& stamp, const std::string& upid) {
  return stamp + " task: " + upid + " still running, no longer followed\n";
}
std::string ended(const std::string& stamp, const std::string& upid) {
  return stamp + " task: " + upid + " ended: OK\n";
}

// Left is in the expected order, since ElementsAreArray compares position by position. PrintTo
// makes a failure show the case's name.
struct scanCase {
  const char* Name;
  std::string Log;
  std::vector<std::string> Left;
  friend void PrintTo(const scanCase& c, std::ostream* os) { *os << c.Name; }
};

class tasksLeftRunningTest : public testing::TestWithParam<scanCase> {
 protected:
  testkit::consoleSession session_;  // the patterns the scan checks UPIDs with
};

TEST_P(tasksLeftRunningTest, FindsTheTasksWhoseEndWasNeverLogged) {
  EXPECT_THAT(tasksLeftRunning(GetParam().Log, now), ElementsAreArray(GetParam().Left));
}

// The age limit counts from the line's stamp: the same UPID is found at exactly seven days, 604800
// seconds before now, and dropped one second earlier. An end cancels the leaving before it, not
// one after it.
const std::vector<scanCase> scanCases = {
    {"none", "2027-01-02T20:00:00Z toolkit exited (pid 7)\n", {}},
    {"inTheOrderLeft", left("2027-01-02T20:00:00Z", b) + left("2027-01-02T20:05:00Z", a), {b, a}},
    {"endedLater", left("2027-01-02T20:00:00Z", a) + ended("2027-01-02T20:10:00Z", a), {}},
    {"endedBeforeAndLeftAgain",
     ended("2027-01-02T19:00:00Z", a) + left("2027-01-02T20:00:00Z", a),
     {a}},
    {"leftTwiceCountsOnce", left("2027-01-02T19:00:00Z", a) + left("2027-01-02T20:00:00Z", a), {a}},
    {"sevenDaysBackIsStillIn", left("2026-12-26T21:40:00Z", a), {a}},
    {"olderIsLeftOut", left("2026-12-26T21:39:59Z", a), {}},
    {"aRequestWithoutUPID",
     "2027-01-02T20:00:00Z task: pvesh create /nodes/pve1/vzdump --vmid 101 still running, no "
     "longer followed\n",
     {}},
    {"otherTextAfterTheWordsIsNoSuchEvent",
     "2027-01-02T20:00:00Z task: " + a + " still running, no longer followed!\n",
     {}},
    {"noStamp", "task: " + a + " still running, no longer followed\n", {}},
    {"statusUnreadableWhenLetGo",
     "2027-01-02T20:00:00Z task: " + a +
         " status unknown, no longer followed: 500 Can't connect to 10.10.10.11:8006\n",
     {a}},
    {"lastLineWithoutLineFeed",
     left("2027-01-02T20:00:00Z", a) + "2027-01-02T20:00:01Z task: " + b +
         " still running, no longer followed",
     {a, b}},
};

// The names become part of the test names, so each must be unique and hold just letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(logScan, tasksLeftRunningTest, testing::ValuesIn(scanCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tarnfold

/*
 * Exercises the path of a task list from the cluster's JSON to the menu: entries are read and
 * checked, sorted, filtered, and turned into labels and headings. Most tests build their tasks
 * with one helper that counts start times back from a fixed clock, and an empty status stands for
 * a task still running. Tests that compare printed clock times run under a fixture that sets the
 * zone to UTC and puts the old one back.
 */
#include "tasks/tasklist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// 2027-01-02T21:40:00Z
constexpr std::time_t now = 1798926000;

// The labels are in local time: the tests pin the zone for their scope.
class inUTC : public testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before setenv, which may invalidate the pointer getenv returned.
    const char* old = std::getenv("TZ");
    if (old) saved_ = old;
    hadZone_ = old != nullptr;
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ; changing the variable alone need not affect local
    // time conversions.
    tzset();
  }
  // Also undoes a zone the test body set itself. An unset TZ is unset again rather than set to an
  // empty string, as the two can select different zones.
  void TearDown() override {
    if (hadZone_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Holds a value worth restoring just when hadZone_ is true.
  std::string saved_;
  bool hadZone_ = false;
};

// The time fields inside the UPID are constant, so two tasks with the same node, type, guest and
// user get the same UPID, whatever their start. Tests that tell tasks apart by UPID must vary one
// of those four.
clusterTask task(std::string node, std::string type, std::string id, std::string user,
                 double minutesAgo, std::string status = "") {
  clusterTask t;
  // Has to come before the moves below, which empty the strings it is built from.
  t.UPID = "UPID:" + node + ":00000001:00000002:00000003:" + type + ":" + id + ":" + user + ":";
  t.Node = std::move(node);
  t.Type = std::move(type);
  t.ID = std::move(id);
  t.User = std::move(user);
  // Fractions count: 12.5 minutes is 750 seconds, so the start is 21:27:30, shown as 21:27 and
  // "running 12m".
  t.StartTime = static_cast<double>(now) - minutesAgo * 60;
  t.Status = std::move(status);
  return t;
}

struct labelCase {
  const char* Name;
  std::vector<clusterTask> Tasks;
  size_t Width;
  std::vector<std::string> Labels;
  friend void PrintTo(const labelCase& c, std::ostream* os) { *os << c.Name; }
};

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second testing::Test
// base beside the one from inUTC.
class taskLabelsTest : public inUTC, public testing::WithParamInterface<labelCase> {};

TEST_P(taskLabelsTest, FitTheirWidthInColumns) {
  const labelCase& c = GetParam();
  const std::vector<std::string> labels = taskLabels(c.Tasks, now, c.Width);
  EXPECT_THAT(labels, ElementsAreArray(c.Labels));
  // Checks the limit apart from the expected texts, so a wrongly written expectation can't hide a
  // label that is too wide. Bytes equal columns here because the labels are plain ASCII.
  for (const std::string& l : labels) EXPECT_LE(l.size(), c.Width) << l;
}

// In the cut error, the columns before the status take 38 of 65, leaving 27; the shortened text
// with its dots uses 26. In the narrow menu, user, node and type shrink to 6, 4 and 6 characters
// while guest and start stay whole. Control characters come out as visible escapes, so a label
// stays on one line.
const std::vector<labelCase> labelCases = {
    {"columnsAsWideAsTheListNeeds",
     {task("pve1", "vzdump", "101", "root@pam", 12.5),
      task("pve20", "qmigrate", "1000", "alice@pve", 90, "OK"),
      task("pve3", "qmstart", "100", "root@pam", 600, "WARNINGS: 2")},
     65,
     {"pve1  vzdump   101  root@pam  Jan 02 21:27 running 12m",
      "pve20 qmigrate 1000 alice@pve Jan 02 20:10 OK",
      "pve3  qmstart  100  root@pam  Jan 02 11:40 WARNINGS: 2"}},
    {"anErrorIsCutToWhatIsLeft",
     {task("pve1", "vzdump", "101", "root@pam", 1,
           "ERROR: Backup of VM 101 failed - unable to create temporary directory")},
     65,
     {"pve1 vzdump 101 root@pam Jan 02 21:39 ERROR: Backup of VM 101..."}},
    {"noGuestNoIDColumn",
     {task("pve1", "aptupdate", "", "root@pam", 0, "OK"),
      task("pve1", "srvreload", "", "root@pam", 0, "OK")},
     65,
     {"pve1 aptupdate root@pam Jan 02 21:40 OK", "pve1 srvreload root@pam Jan 02 21:40 OK"}},
    {"narrowMenuNarrowsUserThenNodeThenType",
     {task("node-with-a-long-name", "qmdelsnapshot", "100", "automation@ldap-realm", 3)},
     50,
     {"node qmdels 100 automa Jan 02 21:37 running 3m"}},
    {"clusterTextEscaped",
     {task("pve1", "vzdump", "101", "evil\nuser", 0, "broke\x1b[2J")},
     65,
     {"pve1 vzdump 101 evil\\x0auser Jan 02 21:40 broke\\x1b[2J"}},
};

INSTANTIATE_TEST_SUITE_P(labels, taskLabelsTest, testing::ValuesIn(labelCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Minutes are rounded down, 3599 seconds giving 59, and never turn into hours. A start 30 seconds
// after now, as with clocks that disagree, reads as 0.
TEST(taskState, RunningCountsWholeMinutesAndNeverBelowNothing) {
  struct {
    double SecondsAgo;
    std::string Text;
  } cases[] = {{0, "running 0m"},     {59, "running 0m"},     {60, "running 1m"},
               {3599, "running 59m"}, {7200, "running 120m"}, {-30, "running 0m"}};
  for (const auto& c : cases) {
    clusterTask t;
    t.StartTime = static_cast<double>(now) - c.SecondsAgo;
    EXPECT_EQ(stateText(t, now), c.Text) << c.SecondsAgo;
  }
}

// 1788220799 is the last second of August 31 in UTC: seconds are dropped, since rounding would
// move it to the next month.
TEST_F(inUTC, StartTextIsLocalTimeToTheMinuteInEnglish) {
  EXPECT_EQ(startText(static_cast<double>(now)), "Jan 02 21:40");
  EXPECT_EQ(startText(1788220799), "Aug 31 23:59");
  // In a POSIX zone string the sign is reversed: CET-1 lies one hour east of UTC, so the same
  // instant reads 22:40. TearDown restores the zone.
  setenv("TZ", "CET-1", 1);
  tzset();
  EXPECT_EQ(startText(static_cast<double>(now)), "Jan 02 22:40");
}

// One running task and four ended ones with different outcomes. Guest 1010 is there because it
// contains 101. The filter cases refer to these entries by index, so new ones belong at the end.
std::vector<clusterTask> sample() {
  return {task("pve1", "vzdump", "101", "root@pam", 5),
          task("pve2", "qmigrate", "202", "alice@pve", 10, "migration aborted"),
          task("pve3", "qmstart", "300", "root@pam", 20, "OK"),
          task("pve1", "vzdump", "1010", "bob@pam", 30, "WARNINGS: 1"),
          task("pve2", "vzdump", "101", "root@pam", 40, "job errors")};
}

struct filterCase {
  std::string Filter;
  std::vector<size_t> Kept;  // indexes into sample()
};

// Matching ignores case and accepts parts of a field, so "101" also keeps guest 1010. "error" and
// "failed" both keep "migration aborted" and "job errors", though neither word is in the first:
// they match the kind of outcome as well as its text.
TEST(filterTasks, MatchesAnyFieldOrAStatusWord) {
  const filterCase cases[] = {
      {"", {0, 1, 2, 3, 4}}, {"pve2", {1, 4}}, {"VZDUMP", {0, 3, 4}}, {"101", {0, 3, 4}},
      {"alice", {1}},        {"running", {0}}, {"error", {1, 4}},     {"failed", {1, 4}},
      {"warning", {3}},      {"ok", {2}},      {"aborted", {1}},      {"nothing-like-it", {}},
  };
  const std::vector<clusterTask> all = sample();
  for (const filterCase& c : cases) {
    std::vector<std::string> expected, got;
    for (size_t i : c.Kept) expected.push_back(all[i].UPID);
    for (const clusterTask& t : filterTasks(all, c.Filter)) got.push_back(t.UPID);
    EXPECT_EQ(got, expected) << '"' << c.Filter << '"';
  }
}

// Running tasks come out as d and f at 20 minutes, then b at 40; ended ones as c and e at 10, then
// a at 30. The pairs d, f and c, e have equal starts, so the sort must be stable.
TEST(sortForMenu, RunningFirstThenEndedEachNewestFirstTiesInListOrder) {
  std::vector<clusterTask> tasks = {
      task("a", "t", "1", "u", 30, "OK"), task("b", "t", "2", "u", 40),
      task("c", "t", "3", "u", 10, "OK"), task("d", "t", "4", "u", 20),
      task("e", "t", "5", "u", 10, "OK"), task("f", "t", "6", "u", 20)};
  sortForMenu(tasks);
  std::vector<std::string> nodes;
  for (const clusterTask& t : tasks) nodes.push_back(t.Node);
  EXPECT_THAT(nodes, ElementsAre("d", "f", "b", "c", "e", "a"));
}

// With an empty guest ID the words "of guest" go as well.
TEST_F(inUTC, TaskHeadingNamesTypeGuestNodeUserAndStart) {
  EXPECT_EQ(taskHeading(task("pve1", "vzdump", "101", "root@pam", 0)),
            "vzdump of guest 101 on pve1 by root@pam, started Jan 02 21:40");
  EXPECT_EQ(taskHeading(task("pve2", "aptupdate", "", "root@pam", 60)),
            "aptupdate on pve2 by root@pam, started Jan 02 20:40");
}

// The second entry's UPID has a path in its node field and the third is no UPID at all; both are
// dropped without failing the list. Of the two kept, the one started at 4 comes first although the
// other started at 5, because it has no end or status and so counts as running.
TEST(listClusterTasks, KeepsOnlyEntriesWhoseUPIDIsOneInMenuOrder) {
  testkit::consoleSession session;
  testkit::cannedCommands commands;
  commands.read(
      "/cluster/tasks",
      R"([{"upid":"UPID:pve1:00000001:00000002:00000005:qmstart:100:root@pam:","node":"pve1","type":"qmstart",)"
      R"("id":"100","user":"root@pam","starttime":5,"endtime":6,"status":"OK"},)"
      R"({"upid":"UPID:pve1/../x:00000001:00000002:00000006:qmstart:100:root@pam:","node":"pve1",)"
      R"("type":"qmstart","starttime":6},)"
      R"({"upid":"not a upid","node":"pve1","type":"qmstart","starttime":7},)"
      R"({"upid":"UPID:pve2:00000001:00000002:00000004:vzdump:101:root@pam:","node":"pve2","type":"vzdump",)"
      R"("id":"101","user":"root@pam","starttime":4}])");
  result<std::vector<clusterTask>> tasks = listClusterTasks();
  // Must be an ASSERT: the lines below dereference the result.
  ASSERT_TRUE(tasks) << tasks.error().Text;
  std::vector<std::string> upids;
  for (const clusterTask& t : *tasks) upids.push_back(t.UPID);
  EXPECT_THAT(upids, ElementsAre("UPID:pve2:00000001:00000002:00000004:vzdump:101:root@pam:",
                                 "UPID:pve1:00000001:00000002:00000005:qmstart:100:root@pam:"));
}

}  // namespace
}  // namespace tarnfold

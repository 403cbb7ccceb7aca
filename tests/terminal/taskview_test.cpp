// The task view at 80 columns with the real whiptail: a backup started
// outside the console is opened from the main menu, followed until Ctrl-C,
// and then stopped.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tmuxkit.h"

namespace tarnfold::terminal {
namespace {

TEST(terminalTasks, FollowARunningBackupThenStopIt) {
  consoleSession s("demo", 80, 24);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.sim({"set", "duration", "vzdump", "3600"}));
  ASSERT_TRUE(s.sim({"task", "start", "--", "create", "/nodes/pve1/vzdump", "--vmid", "101",
                     "--storage", "local"}));
  ASSERT_TRUE(s.waitFor("Development software")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Select a task")) << s.screen();
  s.keys({"t"});  // the one entry that begins with t
  ASSERT_TRUE(s.waitFor("Tasks - running and recent")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("1 running and 6 ended tasks, newest first:")) << s.screen();
  // The whole label is on the screen, its state last.
  EXPECT_TRUE(std::regex_search(
      s.screen(), std::regex("1 +pve1 +vzdump +101 +root@pam +[A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d "
                             "running 0m")))
      << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("This task is running. What do you want to do?")) << s.screen();
  s.keys({"Enter"});  // Follow the log
  ASSERT_TRUE(s.waitForEver("=== vzdump of guest 101 on pve1 by root@pam, started "))
      << s.everything();
  ASSERT_TRUE(s.waitFor("Press Ctrl-C to stop following")) << s.screen();
  s.keys({"C-c"});
  ASSERT_TRUE(s.waitFor("Stopped following. The task is still running.")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("1 running and 6 ended tasks, newest first:")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("This task is running. What do you want to do?")) << s.screen();
  s.keys({"Down", "Enter"});  // Stop this task
  ASSERT_TRUE(s.waitFor("Stop the task vzdump of guest 101")) << s.screen();
  ASSERT_TRUE(s.waitFor("A backup that is stopped is aborted and cleaned up")) << s.screen();
  s.keys({"Left", "Enter"});  // No is pre-selected; Yes is to its left
  ASSERT_TRUE(s.waitFor("Result: interrupted by signal")) << s.screen();
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("0 running and 7 ended tasks, newest first:")) << s.screen();
  EXPECT_NE(s.screen().find("interrupted by signal"), std::string::npos) << s.screen();
  s.keys({"Escape"});
  ASSERT_TRUE(s.waitFor("Select a task")) << s.screen();
  s.keys({"Escape"});
  ASSERT_TRUE(s.waitExit()) << s.screen();
  EXPECT_EQ(s.exitStatus(), 0);

  const std::regex delete_(
      " api: pvesh delete /nodes/pve1/tasks/UPID:pve1:[0-9A-F:]+:vzdump:101:root@pam: "
      "--output-format json$");
  const std::regex leftRunning(
      " task: UPID:pve1:.*:vzdump:101:root@pam: still running, no "
      "longer followed$");
  const std::regex ended(" task: UPID:pve1:.*:vzdump:101:root@pam: ended: interrupted by signal$");
  std::vector<std::string> found;
  for (const std::string& line : s.actionLog()) {
    if (std::regex_search(line, leftRunning)) found.push_back("left running");
    if (std::regex_search(line, delete_)) found.push_back("delete");
    if (std::regex_search(line, ended)) found.push_back("ended");
  }
  EXPECT_EQ(found, (std::vector<std::string>{"left running", "delete", "ended"}));
}

}  // namespace
}  // namespace tarnfold::terminal

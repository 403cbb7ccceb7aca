/*
 * Checks how a task's UPID, status and log lines become a node name, an outcome and the reasons
 * for a failure. The tables print a row's name or input when it fails, so a mismatch can be traced
 * without a debugger. The node test changes the global nodeName and has to put it back, and the
 * wait texts read the timings in use; the other tests work on values they build themselves.
 */
#include "api/tasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/session.h"
#include "os/timings.h"
#include "text/patterns.h"

namespace tarnfold {
namespace {

TEST(upidNode, ReadsTheNodeFieldOnlyWhenItIsANodeName) {
  // Done here so that the test also passes when it is run alone.
  compilePatterns();
  const std::string saved = nodeName;
  // No UPID below contains this name, so a result of "local" can only be the fallback to nodeName.
  nodeName = "local";
  struct {
    const char* What;
    std::string UPID;
    // A bad field is rejected whole, not cut to its valid part: "pve2.example" gives "local", not
    // "pve2".
    std::string Node;
  } cases[] = {
      {"valid node", "UPID:pve2:0000A1B2:0001C3D4:65B0C0DE:qmstart:100:root@pam:", "pve2"},
      {"node with hyphen and digits", "UPID:node-07:1:2:3:vzdump:101:root@pam:", "node-07"},
      {"empty second field", "UPID::0000A1B2:0001C3D4:65B0C0DE:qmstart:100:root@pam:", "local"},
      {"dotted host name", "UPID:pve2.example:1:2:3:qmstart:100:root@pam:", "local"},
      {"leading hyphen", "UPID:-pve2:1:2:3:qmstart:100:root@pam:", "local"},
      {"underscore", "UPID:pve_2:1:2:3:qmstart:100:root@pam:", "local"},
      {"second field is the last", "UPID:pve3", "pve3"},
      {"no second field", "UPID:", "local"},
      {"no colon at all", "UPIDpve2", "local"},
      {"empty", "", "local"},
  };
  for (const auto& c : cases) EXPECT_EQ(upidNode(c.UPID), c.Node) << c.What;
  // Reached even after a mismatch, because EXPECT_EQ does not leave the test.
  nodeName = saved;
}

TEST(taskStatus, DecodesStatusAndExitStatusAndIgnoresTheRest) {
  taskStatus running;
  // decodeJSON returns something false on success; a JSON null leaves the exit status empty.
  ASSERT_FALSE(
      decodeJSON(R"({"status":"running","exitstatus":null,"pid":12,"upid":"UPID:x"})", running));
  EXPECT_EQ(running.Status, "running");
  EXPECT_EQ(running.ExitStatus, "");

  taskStatus failed;
  ASSERT_FALSE(
      decodeJSON(R"({"exitstatus":"command 'qm start' failed","status":"stopped"})", failed));
  EXPECT_EQ(failed.Status, "stopped");
  EXPECT_EQ(failed.ExitStatus, "command 'qm start' failed");
}

// The texts of a wait that ran out name the program's own limit, 600 s,
// however the record keeps it.
TEST(taskWaitTexts, NameTheTaskWaitInUse) {
  // The limit is read from timings() but the expected text is fixed, so a changed TaskWait fails
  // here.
  EXPECT_EQ(stillRunningText(timings().TaskWait),
            "task still running after 10m0s (see Cluster > Recent tasks)");
  EXPECT_EQ(unreadableText(timings().TaskWait, "exit status 2"),
            "task status still unknown after 10m0s, it cannot be read: exit status 2 (see "
            "Cluster > Recent tasks)");
}

// The platform's own rule: OK, or WARNINGS and a count, and nothing else.
TEST(taskSucceeded, CountsOKAndWarningsAsSuccess) {
  struct {
    std::string ExitStatus;
    // Warnings is true only where Succeeded is too.
    bool Succeeded, Warnings;
  } cases[] = {
      {"OK", true, false},
      {"WARNINGS: 2", true, true},
      {"WARNINGS: 10", true, true},
      {"WARNINGS: ", false, false},
      {"WARNINGS: 2 and more", false, false},
      {"WARNINGS:2", false, false},
      {"warnings: 2", false, false},
      {"OK ", false, false},
      {"", false, false},
      {"unexpected status", false, false},
      {"job errors", false, false},
  };
  for (const auto& c : cases) {
    // The added quotes make an empty status or a trailing blank visible in the failure message.
    EXPECT_EQ(taskSucceeded(c.ExitStatus), c.Succeeded) << '"' << c.ExitStatus << '"';
    EXPECT_EQ(endedWithWarnings(c.ExitStatus), c.Warnings) << '"' << c.ExitStatus << '"';
  }
}

// A failed task's reason: its error lines, as many as a result repeats,
// read in pages; the closing line that only restates the exit status and
// anything of a task that succeeded are left out.
TEST(taskErrorLines, KeepsTheReasonOfAFailedTask) {
  std::vector<std::string> eleven;
  // One line more than the ten that are kept, so the line for VM 11 must be dropped.
  for (int i = 1; i <= 11; ++i) eleven.push_back("ERROR: Backup of VM " + std::to_string(i) + " failed");
  struct {
    const char* Name;
    std::vector<std::vector<std::string>> Pages;
    std::string ExitStatus;
    std::vector<std::string> Reasons;
  } cases[] = {
      {"BackupJob",
       {{"INFO: starting new backup job", "ERROR: Backup of VM 104 failed - VM is locked (backup)"},
        {"INFO: Backup job finished with errors", "", "TASK ERROR: job errors"}},
       "job errors",
       {"ERROR: Backup of VM 104 failed - VM is locked (backup)"}},
      // A closing line that says more than the status is the reason.
      {"LongerThanTheStatus",
       {{"TASK ERROR: unable to read archive '/x': No such file"}},
       "unable to read archive",
       {"TASK ERROR: unable to read archive '/x': No such file"}},
      {"OnlyTheClosingLine", {{"starting", "", "TASK ERROR: got timeout"}}, "got timeout", {}},
      {"NotAtTheStartOfTheLine", {{"INFO: no ERROR: here", " ERROR: indented"}}, "failed", {}},
      {"AtMostTen",
       {eleven},
       "job errors",
       std::vector<std::string>(eleven.begin(), eleven.begin() + 10)},
      {"Succeeded", {{"ERROR: a retried step"}}, "OK", {}},
      {"SucceededWithWarnings", {{"ERROR: a retried step"}}, "WARNINGS: 1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    taskErrorLines errors;
    for (const auto& page : c.Pages) errors.add(page);
    // The exit status is needed only now, after the last page: "OK" discards all the lines
    // gathered, and "job errors" drops the closing line that repeats it.
    EXPECT_EQ(errors.reasonLines(c.ExitStatus), c.Reasons);
  }
}

}  // namespace
}  // namespace tarnfold

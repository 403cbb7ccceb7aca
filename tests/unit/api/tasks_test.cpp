#include "api/tasks.h"

#include <gtest/gtest.h>

#include <string>

#include "os/session.h"
#include "text/patterns.h"

namespace tarnfold {
namespace {

TEST(upidNode, readsTheNodeFieldOnlyWhenItIsANodeName) {
  compilePatterns();
  const std::string saved = nodeName;
  nodeName = "local";
  struct {
    const char* What;
    std::string UPID;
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
  nodeName = saved;
}

TEST(taskStatus, decodesStatusAndExitStatusAndIgnoresTheRest) {
  taskStatus running;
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

// The platform's own rule: OK, or WARNINGS and a count, and nothing else.
TEST(taskSucceeded, countsOKAndWarningsAsSuccess) {
  struct {
    std::string ExitStatus;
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
    EXPECT_EQ(taskSucceeded(c.ExitStatus), c.Succeeded) << '"' << c.ExitStatus << '"';
    EXPECT_EQ(endedWithWarnings(c.ExitStatus), c.Warnings) << '"' << c.ExitStatus << '"';
  }
}

}  // namespace
}  // namespace tarnfold

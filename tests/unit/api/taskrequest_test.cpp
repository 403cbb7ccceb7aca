#include "api/taskrequest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/actionevents.h"
#include "support/scripted.h"
#include "text/patterns.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const std::string upid = "UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:vzdump:100:root@pam:";
const std::string upid2 = "UPID:pve2:00001F40:00A1B2C3:65B0C0E0:hastart:1000:root@pam:";
const std::string longUPID =
    "UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:vzdump:" + std::string(200 * 1024, '1') + ":root@pam:";

// One raw output and the three parts expected from it. In the table, a case with a UPID has an
// empty Answer, and a case without one has an empty Output.
struct answerCase {
  const char* What;
  std::string Out;
  std::string UPID;
  std::vector<std::string> Output;
  std::string Answer;
};

// Every form in which the platform hands back a UPID, and the answers that
// carry none, which keep the cleaning apiCall gives them.
TEST(readRequestAnswer, FindsTheUPIDWhereverThePlatformPutsIt) {
  compilePatterns();
  const answerCase cases[] = {
      {"answered at once", "\"" + upid + "\"\n", upid, {}, ""},
      {"bare, without quotes or line feed", upid, upid, {}, ""},
      {"the task's output first",
       "INFO: starting new backup job\n\nINFO: done\n\"" + upid + "\"\n",
       upid,
       {"INFO: starting new backup job", "", "INFO: done"},
       ""},
      {"blank lines after it", "line\n\"" + upid + "\"\n\n  \n", upid, {"line"}, ""},
      {"carriage returns", "line\r\n\"" + upid + "\"\r\n", upid, {"line"}, ""},
      {"run on another node: one JSON string",
       "\"line 1\\nline \\\"2\\\"\\n\\\"" + upid + "\\\"\\n\"\n",
       upid,
       {"line 1", "line \"2\""},
       ""},
      {"HA request",
       "Requesting HA start for VM 100\n\"" + upid + "\"\n",
       upid,
       {"Requesting HA start for VM 100"},
       ""},
      {"null", "null\n", "", {}, "null"},
      {"empty", "", "", {}, ""},
      {"other text", "\"queued for later\"\n", "", {}, "queued for later"},
      // Not one JSON string: what follows the NUL belongs to the answer.
      {"a JSON string, then a NUL and more",
       std::string("  \"queued\"\0 more", 16),
       "",
       {},
       std::string("queued\"\0 more", 13)},
      // The last UPID in the text counts, wherever its line ends.
      {"a quoted UPID before more text", "\"" + upid + "\"\nmore\n", upid, {}, ""},
      {"the last of two",
       "\"" + upid2 + "\"\nline\n\"" + upid + "\"\n",
       upid,
       {"\"" + upid2 + "\"", "line"},
       ""},
      // From another node, its lines glued without their line breaks.
      {"HA request on another node",
       "\"Requesting HA start for VM 1000\\\"" + upid2 + "\\\"\"\n",
       upid2,
       {"Requesting HA start for VM 1000"},
       ""},
      {"VM snapshot on another node, a line per drive first",
       "\"snapshotting 'drive-scsi0' (local-lvm:vm-202-disk-0)snapshotting 'drive-efidisk0' "
       "(local-lvm:vm-202-disk-1)\\\"" +
           upid2 + "\\\"\"\n",
       upid2,
       {"snapshotting 'drive-scsi0' (local-lvm:vm-202-disk-0)snapshotting 'drive-efidisk0' "
        "(local-lvm:vm-202-disk-1)"},
       ""},
      {"glued and bare at the end",
       "\"starting VM 1000" + upid2 + "\"",
       upid2,
       {"starting VM 1000"},
       ""},
      {"bare at the end after lines",
       "line 1\nline 2\n" + upid + "\n",
       upid,
       {"line 1", "line 2"},
       ""},
      // Only the platform's UPIDs count; what merely looks like one is answer text.
      {"fields all empty", "\"UPID::::::::::::\"\n", "", {}, "UPID::::::::::::"},
      {"a UPID far too long", "\"" + longUPID + "\"\n", "", {}, longUPID},
      {"a false one after a real one",
       "\"" + upid + "\"\n\"UPID:pve1:1:2:3:x:y:z:\"\n",
       upid,
       {},
       ""},
      {"a false one at the end after a real one",
       "line\"" + upid + "\"UPID:pve1\n",
       upid,
       {"line"},
       ""},
      {"almost a UPID", "\"UPID:pve1 started\"", "", {}, "UPID:pve1 started"},
      // From another node: what it printed there, decoded.
      {"a JSON string without a UPID",
       "\"update VM 202: -delete lock\\n\"\n",
       "",
       {},
       "update VM 202: -delete lock"},
      {"not one JSON string", "\"a\" \"b\"", "", {}, "a\" \"b"},
  };
  for (const answerCase& c : cases) {
    requestAnswer a = readRequestAnswer(c.Out);
    EXPECT_EQ(a.UPID, c.UPID) << c.What;
    EXPECT_EQ(a.Output, c.Output) << c.What;
    EXPECT_EQ(a.Answer, c.Answer) << c.What;
  }
}

struct tailCase {
  const char* What;
  std::string Tail;
  size_t Before;
  std::string UPID;
  std::vector<std::string> Output;
  std::string Answer;
  size_t LeftOut;
};

// Only the end of a long output is read: its first line is cut and left out
// with what came before it, except where the end is another node's answer,
// one JSON string, which is read from the first place its text decodes.
TEST(readRequestAnswer, ReadsTheEndOfALongOutput) {
  compilePatterns();
  const tailCase cases[] = {
      {"cut inside a line", "tial line\nline\n\"" + upid + "\"\n", 100, upid, {"line"}, "", 110},
      {"cut just after a line feed", "\nline\n\"" + upid + "\"\n", 100, upid, {"line"}, "", 101},
      {"no UPID", "tial\nlast line\n", 100, "", {}, "last line", 105},
      {"one long line", "abcdef", 100, "", {}, "abcdef", 100},
      {"another node's answer",
       "ued text\\\"" + upid + "\\\"\"\n",
       100,
       upid,
       {"ued text"},
       "",
       100},
      {"another node's answer cut after a backslash",
       "\"quoted\\\"\\\"" + upid + "\\\"\"\n",
       100,
       upid,
       {"quoted\""},
       "",
       101},
      {"another node's answer cut inside a UTF-8 sequence",
       "\xA9t\\\"" + upid + "\\\"\"\n",
       100,
       upid,
       {"t"},
       "",
       101},
      {"another node's answer without a UPID", "glued text\"\n", 100, "", {}, "glued text", 100},
      {"nothing cut", "line\n\"" + upid + "\"\n", 0, upid, {"line"}, "", 0},
  };
  for (const tailCase& c : cases) {
    requestAnswer a = readRequestAnswer(c.Tail, c.Before);
    EXPECT_EQ(a.UPID, c.UPID) << c.What;
    EXPECT_EQ(a.Output, c.Output) << c.What;
    EXPECT_EQ(a.Answer, c.Answer) << c.What;
    EXPECT_EQ(a.LeftOut, c.LeftOut) << c.What;
  }
}

TEST(leftOutLine, SaysHowManyBytesCameBefore) {
  EXPECT_EQ(leftOutLine(0), "");
  EXPECT_EQ(leftOutLine(16777216), "[... the first 16777216 bytes of the output left out ...]\n");
}

TEST(taskTargetOf, NamesTheNodeTaskTypeAndGuestOfEveryTaskRequest) {
  struct {
    std::string Method, Path;
    std::vector<std::string> Params;
    std::string Node, Type, VMID;
  } cases[] = {
      {"create", "/nodes/pve1/qemu/100/status/start", {}, "pve1", "qmstart", "100"},
      {"create",
       "/nodes/pve2/lxc/201/status/shutdown",
       {"--timeout", "60"},
       "pve2",
       "vzshutdown",
       "201"},
      {"create", "/nodes/pve1/qemu/100/status/reboot", {}, "pve1", "qmreboot", "100"},
      {"create", "/nodes/pve1/lxc/101/status/stop", {}, "pve1", "vzstop", "101"},
      {"create", "/nodes/pve1/qemu/100/migrate", {"--target", "pve2"}, "pve1", "qmigrate", "100"},
      {"create", "/nodes/pve1/lxc/101/migrate", {"--target", "pve2"}, "pve1", "vzmigrate", "101"},
      {"create",
       "/nodes/pve1/qemu/100/snapshot",
       {"--snapname", "a1"},
       "pve1",
       "qmsnapshot",
       "100"},
      {"create", "/nodes/pve1/lxc/101/snapshot/a1/rollback", {}, "pve1", "vzrollback", "101"},
      {"delete", "/nodes/pve1/qemu/100/snapshot/a1", {}, "pve1", "qmdelsnapshot", "100"},
      {"create",
       "/nodes/pve2/vzdump",
       {"--vmid", "201", "--storage", "pbs", "--mode", "stop", "--compress", "0"},
       "pve2",
       "vzdump",
       "201"},
      {"create",
       "/nodes/pve1/qemu",
       {"--vmid", "106", "--archive", "local:backup/x"},
       "pve1",
       "qmrestore",
       "106"},
      {"create",
       "/nodes/pve1/lxc",
       {"--vmid", "107", "--ostemplate", "local:backup/y", "--restore", "1"},
       "pve1",
       "vzrestore",
       "107"},
      // Several guests, a pool or all of them: one task whose UPID names no
      // guest.
      {"create", "/nodes/pve1/vzdump", {"--vmid", "100,103"}, "pve1", "vzdump", ""},
      {"create", "/nodes/pve1/vzdump", {"--pool", "prod"}, "pve1", "vzdump", ""},
      {"create", "/nodes/pve1/vzdump", {"--all", "1"}, "pve1", "vzdump", ""},
      // No task the console knows of: the node only.
      {"set", "/nodes/pve1/qemu/104/config", {"--delete", "lock"}, "pve1", "", "104"},
      {"create", "/nodes/pve1/qemu/100/status/current", {}, "pve1", "", "100"},
      {"create", "/cluster/backup", {}, "", "", ""},
  };
  for (const auto& c : cases) {
    taskTarget t = taskTargetOf(c.Method, c.Path, c.Params);
    EXPECT_EQ(t.Node, c.Node) << c.Path;
    EXPECT_EQ(t.Type, c.Type) << c.Path;
    EXPECT_EQ(t.VMID, c.VMID) << c.Path;
  }
}

TEST(isHARequest, ReadsTheTaskTypeOfTheUPID) {
  EXPECT_EQ(upidType(upid), "vzdump");
  EXPECT_FALSE(isHARequest(upid));
  EXPECT_TRUE(isHARequest("UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:hastart:100:root@pam:"));
  EXPECT_TRUE(isHARequest("UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:hamigrate:100:root@pam:"));
  EXPECT_EQ(upidType("UPID:pve1"), "");
  EXPECT_FALSE(isHARequest(""));
}

// The node's task list may hold other consoles' and users' tasks of the same
// guest and type, and older ones: only a task of root@pam that started
// with the request (a clock a little behind allowed) is the request's.
TEST(findRunningTask, TakesOnlyTheRequestsOwnTask) {
  const std::time_t sentAt = 0x6B000000;
  const auto upidStarted = [](std::time_t at, const std::string& user,
                              const std::string& type = "qmstart", const std::string& id = "103") {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08lX", static_cast<long>(at));
    return "UPID:pve1:0000A1B2:0001C3D4:" + std::string(hex) + ":" + type + ":" + id + ":" + user +
           ":";
  };
  struct {
    const char* Name;
    std::vector<std::string> Listed;  // newest first
    std::string Found;
  } cases[] = {
      {"Ours", {upidStarted(sentAt + 1, "root@pam")}, upidStarted(sentAt + 1, "root@pam")},
      {"ClockBehind", {upidStarted(sentAt - 20, "root@pam")}, upidStarted(sentAt - 20, "root@pam")},
      {"AnotherUsersTask", {upidStarted(sentAt + 1, "admin@pve")}, ""},
      {"ATokenOfRoot", {upidStarted(sentAt + 1, "root@pam!automation")}, ""},
      {"AnOlderTask", {upidStarted(sentAt - 3600, "root@pam")}, ""},
      {"AnotherGuest", {upidStarted(sentAt + 1, "root@pam", "qmstart", "1030")}, ""},
      {"AnotherType", {upidStarted(sentAt + 1, "root@pam", "qmstop")}, ""},
      {"OursAfterOthers",
       {upidStarted(sentAt + 2, "admin@pve"), upidStarted(sentAt + 1, "root@pam"),
        upidStarted(sentAt - 3600, "root@pam")},
       upidStarted(sentAt + 1, "root@pam")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testkit::consoleSession session;
    testkit::cannedCommands commands;
    std::string list = "[";
    for (size_t i = 0; i < c.Listed.size(); ++i)
      list += (i ? "," : "") + std::string(R"({"upid":")") + c.Listed[i] + R"("})";
    list += "]";
    commands.read("/nodes/pve1/tasks", list,
                  {"--source", "active", "--typefilter", "qmstart", "--vmid", "103"});
    taskRequest r;
    r.Target = {"pve1", "qmstart", "103"};
    r.SentAt = sentAt;
    EXPECT_EQ(findRunningTask(r), c.Found);
  }
}

// A request whose task is not known is named in its events by its command
// line, quoted as the log quotes arguments, and the event settles its watch:
// an end by a signal does not say it a second time.
TEST(requestEvents, NameTheRequestByItsCommandLineAndSettleItsWatch) {
  struct eventCase {
    const char* What;
    void (*Write)(const taskRequest&);
    std::string Line;
  };
  const std::string request =
      "pvesh create /nodes/pve1/vzdump --vmid 100 --notes-template '{{guestname}} nightly' "
      "--output-format json";
  const eventCase cases[] = {
      {"left running", logRequestLeftRunning,
       "task: " + request + " still running, no longer followed"},
      {"outcome unknown", logOutcomeUnknown, "task: " + request + " ended, the outcome is unknown"},
  };
  for (const eventCase& c : cases) {
    SCOPED_TRACE(c.What);
    testkit::consoleSession session;
    taskRequest r;
    r.Args = {"create",           "/nodes/pve1/vzdump",    "--vmid",          "100",
              "--notes-template", "{{guestname}} nightly", "--output-format", "json"};
    r.Watch = watchedTask(loggedRequest(r.Args));
    c.Write(r);
    logWatchesLeftRunning();
    EXPECT_THAT(session.actionLog(), ElementsAre(c.Line));
  }
}

}  // namespace
}  // namespace tarnfold

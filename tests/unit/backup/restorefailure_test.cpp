// What the console says after a forced restore failed: which exit statuses
// count as failed, what it finds left of the original guest, and the texts.
#include "backup/restorefailure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testkit::cannedCommands;
using testkit::consoleSession;
using testkit::scriptedDialogs;
using testkit::yes;

TEST(failedForcedRestore, OnlyOkAndWarningsCountAsSuccess) {
  // The status has to match as a whole. "OK" with more text behind it fails, and "WARNINGS:"
  // counts as success only with a number after it.
  struct {
    const char* Status;
    bool Succeeded;
  } cases[] = {
      {"OK", true},          {"WARNINGS: 2", true},        {"unable to read archive", false},
      {"job errors", false}, {"unexpected status", false}, {"OK but not quite", false},
      {"WARNINGS:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(restoreSucceeded(c.Status), c.Succeeded) << c.Status;
}

// The guest as it was before the restore, filled in by position. Its node and ID, pve1 and 103,
// are what the report looks for in the cluster's answers.
const guest vm103{103, "app", "stopped", "pve1", "qemu", "dev", false};
// Shared by three cases below: the listing alone cannot tell an emptied guest from an intact one,
// so the configuration has to decide.
const std::string resources103Stub =
    R"([{"type":"qemu","vmid":103,"name":"VM 103","node":"pve1","status":"stopped"}])";

// What the cluster answers after the failure, and what the console makes of
// it: a message and a log event, or nothing for an untouched original.
TEST(failedForcedRestore, SaysWhatIsLeftAndLogsIt) {
  // A guest missing from the listing is gone. One that is listed counts as an empty stub when its
  // configuration holds the 'restore' lock and no settings of a guest. A configuration with a name
  // and memory, or a 'backup' lock, means the original was not replaced, and the report stays
  // silent.
  struct {
    const char* Name;
    // An empty string and "[]" are different cases: the first makes the read fail, so the fate of
    // the guest is unknown, while the second is a valid answer without guests.
    std::string Resources;  // empty: the read fails
    std::string Config;     // of VM 103, when it is listed
    std::string Message;
    std::string Event;
  } cases[] = {
      {"Gone", "[]", "",
       "The original guest 103 was removed before the restore failed; nothing of VM 103 is left "
       "on node pve1. Its backups are kept: check the task log, then restore it again from one.",
       "restore: original guest 103 on pve1 was removed before the restore failed; nothing is "
       "left of it"},
      {"EmptyStub", resources103Stub, R"({"lock":"restore","digest":"0a1b"})",
       "The original guest 103 was removed before the restore failed; what is left on node pve1 "
       "is an empty VM 103 locked 'restore', whose old disks were freed. Check the task log, then "
       "unlock it and restore it again from a backup over ID 103.",
       "restore: original guest 103 on pve1 was removed before the restore failed; an empty "
       "configuration locked 'restore' is left"},
      {"Untouched", resources103Stub, R"({"name":"app","memory":"2048"})", "", ""},
      {"LockedOtherwise", resources103Stub, R"({"lock":"backup"})", "", ""},
      {"InventoryUnreadable", "", "",
       "The restore failed, and the cluster could not be asked whether the original guest 103 is "
       "still there:\n500 no quorum\n\nA forced restore removes the "
       "original before it reads the archive.",
       "restore: forced restore of guest 103 on pve1 failed; what is left of the original could "
       "not be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    if (c.Resources.empty())
      commands.readFails("/cluster/resources", "exit status 255", "500 no quorum");
    else
      commands.read("/cluster/resources", c.Resources);
    if (!c.Config.empty()) commands.read("/nodes/pve1/qemu/103/config", c.Config);
    // The vector type is spelled out on both sides because a conditional expression cannot choose
    // between bare braces. A silent case gets no answers at all.
    scriptedDialogs dialogs(c.Message.empty() ? std::vector<testkit::scriptedAnswer>{}
                                              : std::vector<testkit::scriptedAnswer>{yes()});
    reportFailedForcedRestore(vm103);
    // For an untouched original neither a dialog nor a log entry may appear, and the remaining
    // checks do not apply.
    if (c.Message.empty()) {
      EXPECT_THAT(dialogs.shown(), IsEmpty());
      EXPECT_THAT(session.actionLog(), IsEmpty());
      continue;
    }
    ASSERT_THAT(dialogs.summaries(), ElementsAre("msgbox \"Restore failed\""));
    EXPECT_EQ(dialogs.shown()[0].text(), c.Message);
    // Exactly one event is logged. It says in one line what the box explains at length and leaves
    // out the advice.
    EXPECT_THAT(session.actionLog(), ElementsAre(c.Event));
    // The report only reads and informs: unlocking or restoring again is left to the operator.
    EXPECT_THAT(commands.requests(), IsEmpty());
  }
}

}  // namespace
}  // namespace tarnfold

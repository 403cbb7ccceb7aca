// The task view in-process: what the stop confirmation says for each kind
// of task, and that declining it sends nothing.
#include "tasks/taskview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;
using testing::StartsWith;
using testkit::cancel;
using testkit::cannedCommands;
using testkit::choose;
using testkit::consoleSession;
using testkit::no;
using testkit::scriptedDialogs;

// Each row is one task type; types that share a meaning still get their own row, so each is
// checked through the whole dialog flow.
struct meaningCase {
  const char* Type;
  std::string Meaning;  // the confirmation's last paragraph
};

TEST(stopConfirmation, SaysWhatStoppingMeansForTheTaskAndOpensOnNo) {
  const meaningCase cases[] = {
      {"vzdump",
       "A backup that is stopped is aborted and cleaned up: no backup is kept, and the guest's "
       "backup lock is released."},
      {"qmigrate",
       "A migration that is stopped is aborted and cleaned up: the guest stays on its node."},
      {"vzmigrate",
       "A migration that is stopped is aborted and cleaned up: the guest stays on its node."},
      {"qmrestore",
       "A restore that is stopped may leave the guest locked and only partly restored; it then "
       "has to be unlocked or removed by hand."},
      {"vzrestore",
       "A restore that is stopped may leave the guest locked and only partly restored; it then "
       "has to be unlocked or removed by hand."},
      {"qmstart", "The task is interrupted where it is; what it has done so far stays done."},
  };
  // Session, commands and dialogs are built anew for each type. The dialogs' destructor then
  // checks that this type's script was used up, and SCOPED_TRACE names the type in a failure.
  for (const meaningCase& c : cases) {
    SCOPED_TRACE(c.Type);
    consoleSession session;
    cannedCommands commands;
    const std::string type = c.Type;
    // The entry has no end time or status, so the task counts as running when the test picks
    // "stop".
    commands.read("/cluster/tasks", R"([{"upid":"UPID:pve2:00000001:00000002:00000003:)" + type +
                                        R"(:300:root@pam:","node":"pve2","type":")" + type +
                                        R"(","id":"300","user":"root@pam","starttime":3}])");
    // Picks the first task, asks to stop it, answers No, then cancels the task list, which comes
    // back after the No. A change in the number of dialogs breaks the script: a missing answer and
    // a leftover one both fail the test.
    scriptedDialogs dialogs({choose("1"), choose("stop"), no(), cancel()});
    tasksMenu();
    ASSERT_THAT(
        dialogs.summaries(),
        ElementsAre("menu \"Tasks\"", StartsWith("menu \"" + type + " of guest 300 on pve2"),
                    "yesno \"Confirm\"", "menu \"Tasks\""));
    // Index 2 is the yes/no box; the ASSERT above has made sure that it exists.
    const auto& confirmation = dialogs.shown()[2];
    EXPECT_TRUE(confirmation.defaultNo());
    // The comparison ends before the start time, which is in local time, and no zone is pinned
    // here.
    EXPECT_THAT(confirmation.text(), StartsWith("Stop the task " + type +
                                                " of guest 300 on pve2 by root@pam, started "));
    EXPECT_THAT(
        confirmation.text(),
        EndsWith("?\n\n" + c.Meaning +
                 "\n\nRuns: pvesh delete /nodes/pve2/tasks/UPID:pve2:00000001:00000002:00000003:" +
                 type + ":300:root@pam:"));
    // No answer is canned for the delete either, so sending it would also be recorded as unmatched
    // and fail the test when the commands go.
    EXPECT_THAT(commands.requests(), IsEmpty());
    EXPECT_THAT(session.actionLog(), IsEmpty());
  }
}

}  // namespace
}  // namespace tarnfold

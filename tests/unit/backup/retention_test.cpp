// The refusal of a backup that would need pruning, as the backup task's log
// states it, and the confirmation offered before a backup that prunes.
#include "backup/retention.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnfold {
namespace {

// The complete refusal with a limit of 3. The cases use it both alone and behind the guest's error
// text.
const std::string sentence =
    "There is a max backup limit of 3 enforced by the target storage or the vzdump parameters. "
    "Either increase the limit or delete old backups.";

TEST(retentionRefusal, FoundOnlyInThePlatformsOwnSentence) {
  // The sentence may stand anywhere in the log and behind other text on its line. The number may
  // have several digits but must be above zero, and the words after it must follow: "3 per day"
  // and a line that ends at the 3 are not refusals.
  struct {
    const char* Name;
    std::vector<std::string> Log;
    std::optional<long> Limit;  // nothing: no refusal found
  } cases[] = {
      {"AfterTheGuestsError",
       {"INFO: starting new backup job: vzdump 100", "INFO: Starting Backup of VM 100 (qemu)",
        "ERROR: Backup of VM 100 failed - " + sentence, "INFO: Backup job finished with errors",
        "TASK ERROR: job errors"},
       3},
      {"OnALineOfItsOwn", {sentence}, 3},
      {"ALargeLimit",
       {"There is a max backup limit of 120 enforced by the target storage or the vzdump "
        "parameters. Either increase the limit or delete old backups."},
       120},
      {"ALockedGuest", {"ERROR: Backup of VM 104 failed - VM is locked (backup)"}, std::nullopt},
      {"EmptyLog", {}, std::nullopt},
      {"NoNumber",
       {"There is a max backup limit of  enforced by the target storage or the vzdump "
        "parameters."},
       std::nullopt},
      {"ZeroIsNoLimit",
       {"There is a max backup limit of 0 enforced by the target storage or the vzdump "
        "parameters."},
       std::nullopt},
      {"CutShort", {"There is a max backup limit of 3"}, std::nullopt},
      {"AnotherSentence", {"There is a max backup limit of 3 per day."}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::optional<retentionRefusal> found = findRetentionRefusal(c.Log);
    ASSERT_EQ(found.has_value(), c.Limit.has_value());
    // The assertion above has shown that both sides agree, so an empty result is correct here and
    // has no fields to compare.
    if (!found) continue;
    EXPECT_EQ(found->Limit, *c.Limit);
    // rfind with position 0 tests for a prefix. The reason must start at the sentence itself,
    // without the "ERROR: Backup of VM 100 failed - " in front of it.
    EXPECT_EQ(found->Reason.rfind("There is a max backup limit of ", 0), 0u) << found->Reason;
  }
  // The result is read without a check because the loop has already asserted that the same line is
  // found. The reason must run to the end of the sentence, including the advice.
  EXPECT_EQ(findRetentionRefusal({"ERROR: Backup of VM 100 failed - " + sentence})->Reason,
            sentence);
}

TEST(retentionRefusal, TheConfirmationSaysHowManyOlderBackupsStay) {
  // The new backup takes one of the allowed places, so Limit - 1 older ones stay: none for 1, the
  // newest older one for 2, and 6 for 7. The wording for 1 and 2 differs from the general form, so
  // each is tested.
  struct {
    long Limit;
    std::string Kept;
  } cases[] = {
      {1, "1 backup of this guest, the new one: every older backup"},
      {2,
       "2 backups of this guest, the new one and the newest older one: every other older "
       "backup"},
      {7,
       "7 backups of this guest, the new one and the 6 newest older ones: every other older "
       "backup"},
  };
  for (const auto& c : cases) {
    // The braces give an empty reason and the limit; the expected text contains no reason, only
    // the number and what follows from it.
    SCOPED_TRACE(c.Limit);
    EXPECT_EQ(pruneConfirmation("101 db01 [CT] on pve1", "pbs", {"", c.Limit}),
              "Back up 101 db01 [CT] on pve1 and prune older backups?\n\nThe retention of "
              "storage 'pbs' keeps at most " +
                  c.Kept + " of the guest there is DELETED. Protected backups are kept.");
  }
}

}  // namespace
}  // namespace tarnfold

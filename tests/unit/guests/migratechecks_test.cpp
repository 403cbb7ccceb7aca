// The reading of a VM's migrate preconditions: which disks are sent along,
// which devices refuse the migration, which targets are allowed and why the
// others are not; members of an unexpected kind count as absent.
#include "guests/migratechecks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnfold {
namespace {

// An answer as raw JSON, followed by what each field of the parsed result must hold. The lists are
// compared in order.
struct checksCase {
  const char* Name;
  std::string Answer;
  std::vector<std::string> LocalDisks, LocalResources;
  // Tells an empty list from an absent one: "allowed_nodes":[] gives true with nothing allowed,
  // while a missing member gives false, which leaves every node allowed.
  bool TargetsGiven;
  std::vector<std::string> Allowed;
  std::vector<std::string> Refused;  // "node: reason"
};

void PrintTo(const checksCase& c, std::ostream* os) { *os << c.Name; }

struct migrationChecksRead : testing::TestWithParam<checksCase> {};

// Each answer is decoded and read as a whole, and every field is compared, so a row also pins what
// must stay empty.
TEST_P(migrationChecksRead, TakesWhatTheMigrationNeeds) {
  const checksCase& c = GetParam();
  jsonMap answer;
  // decodeJSON returns an error that tests true on failure. A typing slip in a row's JSON stops
  // the test here instead of showing up as wrong checks.
  ASSERT_FALSE(decodeJSON(c.Answer, answer));
  const migrationChecks checks = readMigrationChecks(answer);
  EXPECT_EQ(checks.LocalDisks, c.LocalDisks);
  EXPECT_EQ(checks.LocalResources, c.LocalResources);
  EXPECT_EQ(checks.TargetsGiven, c.TargetsGiven);
  EXPECT_EQ(checks.AllowedTargets, c.Allowed);
  std::vector<std::string> refused;
  // Flattens each refusal to one string, such as "pve4: mapped device gpu is not available there",
  // so that a mismatch prints readably.
  for (const refusedTarget& r : checks.RefusedTargets) refused.push_back(r.Node + ": " + r.Reason);
  EXPECT_EQ(refused, c.Refused);
}

// Disks keep the order of the answer, as with disk-1 before disk-0, but refused nodes are sorted
// by name: pve4, pve3, pve2 come out as pve2, pve3, pve4. One missing item gives the singular
// wording and several the plural, storages come before devices with a semicolon between, and an
// empty object falls back to the general reason.
INSTANTIATE_TEST_SUITE_P(
    answers, migrationChecksRead,
    testing::Values(
        checksCase{"RunningVMOnLocalStorage",
                   R"({"running":1,"local_disks":[{"volid":"local-lvm:vm-100-disk-0",)"
                   R"("drivename":"scsi0","size":34359738368}],"local_resources":[],)"
                   R"("allowed_nodes":["pve2","pve3"],"not_allowed_nodes":{}})",
                   {"local-lvm:vm-100-disk-0"},
                   {},
                   true,
                   {"pve2", "pve3"},
                   {}},
        // A CD/DVD image is not copied; an unused disk is.
        checksCase{"CDROMLeftOutUnusedKept",
                   R"({"local_disks":[{"volid":"local:iso/d.iso","cdrom":1},)"
                   R"({"volid":"local-lvm:vm-103-disk-1","is_unused":1},)"
                   R"({"volid":"local-lvm:vm-103-disk-0","cdrom":0}]})",
                   {"local-lvm:vm-103-disk-1", "local-lvm:vm-103-disk-0"},
                   {},
                   false,
                   {},
                   {}},
        checksCase{"DevicesOfTheHost",
                   R"({"local_disks":[],"local_resources":["hostpci0","usb1"]})",
                   {},
                   {"hostpci0", "usb1"},
                   false,
                   {},
                   {}},
        checksCase{"RefusedWithTheirReasonsSorted",
                   R"({"allowed_nodes":[],"not_allowed_nodes":{)"
                   R"("pve4":{"unavailable-resources":["gpu"]},)"
                   R"("pve3":{"unavailable_storages":["tank","fast"],)"
                   R"("unavailable-resources":["gpu","nic"]},"pve2":{}}})",
                   {},
                   {},
                   true,
                   {},
                   {"pve2: the platform does not allow it",
                    "pve3: storages tank, fast are not available there; mapped devices gpu, nic "
                    "are not available there",
                    "pve4: mapped device gpu is not available there"}},
        // An allowed node is never refused too, whatever else the answer says.
        checksCase{"AllowedWins",
                   R"({"allowed_nodes":["pve2"],"not_allowed_nodes":{"pve2":{}}})",
                   {},
                   {},
                   true,
                   {"pve2"},
                   {}},
        checksCase{"WrongKindsCountAsAbsent",
                   R"({"local_disks":{"volid":"x"},"local_resources":"hostpci0",)"
                   R"("allowed_nodes":"pve2","not_allowed_nodes":["pve3"]})",
                   {},
                   {},
                   false,
                   {},
                   {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(migrationChecks, AllowsEveryNodeWhenNoListIsGiven) {
  // A default-made value has TargetsGiven false, so allows() accepts any node. Once the flag is
  // set, only the names in AllowedTargets pass.
  migrationChecks checks;
  EXPECT_TRUE(checks.allows("pve2"));
  checks.TargetsGiven = true;
  checks.AllowedTargets = {"pve3"};
  EXPECT_FALSE(checks.allows("pve2"));
  EXPECT_TRUE(checks.allows("pve3"));
  // No refusal is recorded for pve2, so the general reason is given rather than an empty text.
  EXPECT_EQ(checks.reasonFor("pve2"), "the platform does not allow it");
}

}  // namespace
}  // namespace tarnfold

/*
 * Checks which identifiers the shared patterns accept, using tables of texts and expected answers.
 * The first test covers the five patterns with short samples around their limits, and the second
 * examines the task identifier field by field and by total length. Both call matches on the
 * patterns that patterns() returns, and a match has to cover the whole text: extra characters
 * before or after it make the text invalid.
 */
#include "text/patterns.h"

#include <gtest/gtest.h>

namespace tarnfold {
namespace {

// The samples sit on both sides of each limit. Guest IDs run from 100 to 999999999 without a
// leading zero, so ten digits are refused. Snapshot names have 2 to 40 characters: "a" and 39 more
// pass, and one more fails. The samples ending in a line feed matter because in some regular
// expression dialects $ also matches just before a final one.
TEST(patterns, MatchTheWholeText) {
  const idPatterns& p = patterns();
  struct {
    // A reference, so the table uses the patterns held by p and does not copy them.
    const idPattern& Pattern;
    std::string Text;
    bool Valid;
  } cases[] = {
      {p.GuestID, "100", true},
      {p.GuestID, "999999999", true},
      {p.GuestID, "99", false},
      {p.GuestID, "099", false},
      {p.GuestID, "0100", false},
      {p.GuestID, "1000000000", false},
      {p.GuestID, "101\n", false},
      {p.GuestID, " 101", false},
      {p.GuestID, "", false},
      {p.SnapshotName, "a", false},
      {p.SnapshotName, "ab", true},
      {p.SnapshotName, "a" + std::string(39, 'b'), true},
      {p.SnapshotName, "a" + std::string(40, 'b'), false},
      {p.SnapshotName, "1abc", false},
      {p.SnapshotName, "_abc", false},
      {p.SnapshotName, "-abc", false},
      {p.SnapshotName, "pre_update-2", true},
      {p.SnapshotName, "with blank", false},
      {p.SnapshotName, "with.dot", false},
      {p.SnapshotName, "caf\xc3\xa9", false},
      {p.StorageName, "local-lvm", true},
      {p.StorageName, "nfs_backup.2", true},
      {p.StorageName, ".hidden", false},
      {p.StorageName, "_x", false},
      {p.StorageName, "x", true},
      {p.StorageName, "a/b", false},
      {p.NodeName, "pve1", true},
      {p.NodeName, "node-2", true},
      {p.NodeName, "pve1.example.com", false},
      {p.NodeName, "-pve", false},
      {p.NodeName, "pve_1", false},
      {p.NodeName, "", false},
      {p.UPID, "UPID:pve1:0000A1B2:0001C3D4:6650A1B2:qmstart:100:root@pam:", true},
      {p.UPID, "UPID:", false},
      {p.UPID, "upid:pve1:1", false},
      {p.UPID, "UPID:pve1 x", false},
      {p.UPID, "UPID:pve1:1:\n", false},
      {p.UPID, "xUPID:pve1", false},
  };
  for (const auto& c : cases) {
    // Source goes into the message because several rows share the same text and only the pattern
    // tells them apart.
    EXPECT_EQ(c.Pattern.matches(c.Text), c.Valid) << c.Pattern.Source << " on '" << c.Text << "'";
  }
}

// A task identifier is taken only in the platform's own form:
// UPID:NODE:PID:PSTART:STARTTIME:TYPE:ID:USER: with the three numbers in
// eight hexadecimal digits (the process start nine on a node up for years).
TEST(patterns, TakeOnlyThePlatformsTaskIdentifiers) {
  const idPattern& upid = patterns().UPID;
  // These two prefixes are valid, so a row built from them tests only the fields it adds. Rows
  // about the node or the numbers spell those out themselves.
  const std::string node = "UPID:pve1:";
  const std::string numbers = "0000A1B2:0001C3D4:6650A1B2:";
  // Most refused rows differ from an accepted one in a single field, so a failure points to the
  // part of the pattern that changed. The length rows rest on a fixed part of 55 characters: 10
  // for the node prefix, 27 for the numbers, 8 for "qmstart:" and 10 for ":root@pam:". An ID of
  // 512 - 55 = 457 digits thus gives exactly 512 characters, and 458 digits give 513.
  struct {
    const char* What;
    std::string Text;
    bool Taken;
  } cases[] = {
      {"a guest's task", node + numbers + "qmstart:100:root@pam:", true},
      {"lower-case digits", node + "0000a1b2:0001c3d4:6650a1b2:qmstart:100:root@pam:", true},
      {"no ID", node + numbers + "aptupdate::root@pam:", true},
      {"an API token", node + numbers + "vzdump:100:admin@pve!backup-job:", true},
      {"a storage as the ID", node + numbers + "imgdel:local-lvm.2:root@pam:", true},
      {"a type with an underscore", node + numbers + "move_volume:100:root@pam:", true},
      {"a user name with an @", node + numbers + "qmstart:100:jo@example.com@ldap:", true},
      {"a hyphenated node", "UPID:node-2:" + numbers + "qmstart:100:root@pam:", true},
      {"a long-running node's process start",
       node + "0000A1B2:10001C3D4:6650A1B2:qmstart:100:root@pam:", true},
      {"every field empty", "UPID::::::::::::", false},
      {"no node", "UPID::" + numbers + "qmstart:100:root@pam:", false},
      {"a node ending in a hyphen", "UPID:pve-:" + numbers + "qmstart:100:root@pam:", false},
      {"a dotted node", "UPID:pve1.lan:" + numbers + "qmstart:100:root@pam:", false},
      {"a short PID", node + "A1B2:0001C3D4:6650A1B2:qmstart:100:root@pam:", false},
      {"a long PID", node + "00000A1B2:0001C3D4:6650A1B2:qmstart:100:root@pam:", false},
      {"a process start of ten digits",
       node + "0000A1B2:000001C3D4:6650A1B2:qmstart:100:root@pam:", false},
      {"a short start time", node + "0000A1B2:0001C3D4:650A1B2:qmstart:100:root@pam:", false},
      {"a number that is not hexadecimal",
       node + "0000G1B2:0001C3D4:6650A1B2:qmstart:100:root@pam:", false},
      {"no type", node + numbers + ":100:root@pam:", false},
      {"a type with a dot", node + numbers + "qm.start:100:root@pam:", false},
      {"no user", node + numbers + "qmstart:100::", false},
      {"a user without a realm", node + numbers + "qmstart:100:root:", false},
      {"an empty realm", node + numbers + "qmstart:100:root@:", false},
      {"an empty user name", node + numbers + "qmstart:100:@pam:", false},
      {"a realm that starts with a digit", node + numbers + "qmstart:100:root@1pam:", false},
      {"an empty token", node + numbers + "qmstart:100:root@pam!:", false},
      {"two tokens", node + numbers + "qmstart:100:root@pam!a!b:", false},
      {"no colon at the end", node + numbers + "qmstart:100:root@pam", false},
      {"a field too many", node + numbers + "qmstart:100:root@pam:x:", false},
      {"a field too few", node + numbers + "qmstart:root@pam:", false},
      {"at the length bound",
       node + numbers + "qmstart:" + std::string(512 - 55, '1') + ":root@pam:", true},
      {"one past the length bound",
       node + numbers + "qmstart:" + std::string(512 - 54, '1') + ":root@pam:", false},
      {"200 KB", node + numbers + "qmstart:" + std::string(200 * 1024, '1') + ":root@pam:", false},
  };
  for (const auto& c : cases) {
    // The text is cut to 80 characters to keep the 200 KB row from flooding the log.
    EXPECT_EQ(upid.matches(c.Text), c.Taken) << c.What << ": " << c.Text.substr(0, 80);
  }
  // Guards the 55 used in the table: if a prefix changes length, this fails and shows that the
  // rows at the bound no longer sit on it.
  EXPECT_EQ((node + numbers + "qmstart:" + std::string(512 - 55, '1') + ":root@pam:").size(), 512u);
}

}  // namespace
}  // namespace tarnfold

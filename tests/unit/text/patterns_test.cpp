/*
 * Runs sample texts through five patterns taken from patterns() and compares the answer of
 * matches() with the verdict in the same row. Many rows come in pairs just inside and just outside
 * a limit, so a loosened or tightened pattern fails on a named text.
 */
#include "text/patterns.h"

#include <gtest/gtest.h>

namespace tarnfold {
namespace {

// A numeric text has three to nine digits and no leading zero: "100" passes, "99", "099" and the
// ten digits of "1000000000" do not. A snapName ends at 40 characters, so "a" plus 39 letters
// passes and one more fails. The rows ending in a line feed catch a match that stops before the
// final newline.
TEST(patterns, MatchTheWholeText) {
  const idPatterns& p = patterns();
  struct {
    // A reference, so p has to live as long as the table.
    const idPattern& pattern;
    std::string text;
    bool valid;
  } cases[] = {
      {p.numeric, "100", true},
      {p.numeric, "999999999", true},
      {p.numeric, "99", false},
      {p.numeric, "099", false},
      {p.numeric, "0100", false},
      {p.numeric, "1000000000", false},
      {p.numeric, "101\n", false},
      {p.numeric, " 101", false},
      {p.numeric, "", false},
      {p.snapName, "a", false},
      {p.snapName, "ab", true},
      {p.snapName, "a" + std::string(39, 'b'), true},
      {p.snapName, "a" + std::string(40, 'b'), false},
      {p.snapName, "1abc", false},
      {p.snapName, "_abc", false},
      {p.snapName, "-abc", false},
      {p.snapName, "pre_update-2", true},
      {p.snapName, "with blank", false},
      {p.snapName, "with.dot", false},
      {p.snapName, "caf\xc3\xa9", false},
      {p.storageName, "local-lvm", true},
      {p.storageName, "nfs_backup.2", true},
      {p.storageName, ".hidden", false},
      {p.storageName, "_x", false},
      {p.storageName, "x", true},
      {p.storageName, "a/b", false},
      {p.nodeRe, "pve1", true},
      {p.nodeRe, "node-2", true},
      {p.nodeRe, "pve1.example.com", false},
      {p.nodeRe, "-pve", false},
      {p.nodeRe, "pve_1", false},
      {p.nodeRe, "", false},
      {p.upidRe, "UPID:pve1:0000A1B2:0001C3D4:6650A1B2:qmstart:100:root@pam:", true},
      {p.upidRe, "UPID:", false},
      {p.upidRe, "upid:pve1:1", false},
      {p.upidRe, "UPID:pve1 x", false},
      {p.upidRe, "UPID:pve1:1:\n", false},
      {p.upidRe, "xUPID:pve1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.pattern.matches(c.text), c.valid) << c.pattern.Source << " on '" << c.text << "'";
  }
}

}  // namespace
}  // namespace tarnfold

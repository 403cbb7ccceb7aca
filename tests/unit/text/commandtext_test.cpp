// The command an admin can read and repeat: words a shell would change are
// quoted, control characters are escaped.
#include "text/commandtext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnfold {
namespace {

TEST(commandText, QuotesWhatAShellWouldChange) {
  struct {
    std::vector<std::string> Words;
    std::string Want;
  } cases[] = {
      {{"pvesh", "create", "/nodes/pve1/qemu/100/status/start"},
       "pvesh create /nodes/pve1/qemu/100/status/start"},
      {{"pvesh", "create", "/nodes/pve1/vzdump", "--vmid", "100", "--compress", "0"},
       "pvesh create /nodes/pve1/vzdump --vmid 100 --compress 0"},
      {{"pvesh", "delete",
        "/nodes/pve1/tasks/UPID:pve1:00001234:0000ABCD:65B0C0DE:vzdump:100:root@pam:"},
       "pvesh delete /nodes/pve1/tasks/UPID:pve1:00001234:0000ABCD:65B0C0DE:vzdump:100:root@pam:"},
      {{"ssh", "-o", "ConnectTimeout=10", "root@10.0.0.2", "pct", "unlock", "101"},
       "ssh -o ConnectTimeout=10 root@10.0.0.2 pct unlock 101"},
      {{"pvesh", "create", "/nodes/pve1/qemu", "--archive", "local:backup/a b.vma"},
       "pvesh create /nodes/pve1/qemu --archive 'local:backup/a b.vma'"},
      {{"x", ""}, "x ''"},
      {{"x", "it's"}, "x 'it'\\''s'"},
      {{"x", "$HOME"}, "x '$HOME'"},
      {{"x", "a;b", "~root", "#c", "*"}, "x 'a;b' '~root' '#c' '*'"},
      {{"x", "line\nfeed"}, "x 'line\\x0afeed'"},
      {{"x", "\x1b[2J"}, "x '\\x1b[2J'"},
      {{"x", "caf\xc3\xa9"}, "x caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(commandText(c.Words), c.Want);
}

TEST(runsNote, EndsTheConfirmationWithTheCommand) {
  EXPECT_EQ(runsNote("pvesh create /a"), "\n\nRuns: pvesh create /a");
  EXPECT_EQ(runsNote("pvesh create /a", 1), "\n\nRuns: pvesh create /a and 1 more like it");
  EXPECT_EQ(runsNote("pvesh create /a", 12), "\n\nRuns: pvesh create /a and 12 more like it");
}

}  // namespace
}  // namespace tarnfold

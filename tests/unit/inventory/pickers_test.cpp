// The node picker, in-process: canned /nodes answers and scripted dialogs.
#include "inventory/pickers.h"

#include <gtest/gtest.h>

#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::cancel;
using testing::cannedCommands;
using testing::choose;
using testing::scriptedDialogs;

const char* threeNodes = R"([{"node":"pve2","status":"online"},{"node":"pve1","status":"online"},)"
                         R"({"node":"pve3","status":"offline"}])";

TEST(pickNode, OffersTheOnlineNodesButTheExcludedOneAndReturnsTheChoice) {
  cannedCommands commands;
  commands.read("/nodes", threeNodes);
  scriptedDialogs dialogs({choose("pve2")});
  pickedNode p = pickNode("Migrate to:", "", true);
  ASSERT_TRUE(p.OK);
  EXPECT_EQ(p.Node, "pve2");
  ASSERT_EQ(dialogs.shown().size(), 1u);
  const std::vector<std::string>& args = dialogs.shown()[0].Args;
  EXPECT_EQ(std::vector<std::string>(args.end() - 4, args.end()),
            (std::vector<std::string>{"pve1", "node", "pve2", "node"}));
  EXPECT_TRUE(commands.unmatched().empty());
}

TEST(pickNode, TakesTheOnlyNodeLeftWithoutAsking) {
  cannedCommands commands;
  commands.read("/nodes", threeNodes);
  scriptedDialogs dialogs({});
  pickedNode p = pickNode("Migrate to:", "pve1", true);
  ASSERT_TRUE(p.OK);
  EXPECT_EQ(p.Node, "pve2");
  EXPECT_TRUE(dialogs.shown().empty());
}

TEST(pickNode, ReportsAFailedReadAndACancel) {
  {
    cannedCommands commands;
    commands.answer({"pvesh", "get", "/nodes", "--output-format", "json"},
                    {"", "exit status 255", "ipcc_send_rec[1] failed: Connection refused"});
    scriptedDialogs dialogs({choose("")});
    EXPECT_FALSE(pickNode("Migrate to:", "", true).OK);
    ASSERT_EQ(dialogs.kinds(), std::vector<std::string>{"--msgbox"});
    EXPECT_EQ(dialogs.shown()[0].text(),
              "Could not list nodes:\nipcc_send_rec[1] failed: Connection refused");
  }
  {
    cannedCommands commands;
    commands.read("/nodes", threeNodes);
    scriptedDialogs dialogs({cancel()});
    EXPECT_FALSE(pickNode("Migrate to:", "", false).OK);
    EXPECT_EQ(dialogs.kinds(), std::vector<std::string>{"--menu"});
  }
}

}  // namespace
}  // namespace tarnfold

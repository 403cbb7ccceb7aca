// A cluster without quorum: its file system is read-only, so the platform
// refuses what must write a guest's configuration and lets a stop go on.
#include <gtest/gtest.h>

#include "harness.h"

namespace simtest {
namespace {

// Reads the flag from the entry of type "cluster". A missing flag counts as -1 and so as not
// quorate, and so does an answer without such an entry.
bool quorateNow(simCluster& cluster) {
  for (const json& e : cluster.get("/cluster/status"))
    if (e.value("type", "") == "cluster") return e.value("quorate", -1) == 1;
  return false;
}

TEST(quorum, TheControlTakesItAwayAndGivesItBack) {
  simCluster cluster;
  EXPECT_TRUE(quorateNow(cluster));
  cluster.mustControl({"set", "quorum", "off"});
  EXPECT_FALSE(quorateNow(cluster));
  cluster.mustControl({"set", "quorum", "on"});
  EXPECT_TRUE(quorateNow(cluster));
  // Without the control, quorum follows the node states: two of three online
  // are a majority, one is not.
  cluster.mustControl({"set", "node", "pve3", "online"});
  // pve3 has to be online before this: it starts offline, and without it pve1 would be the only
  // node left. Now pve1 and pve3 remain, two of three; the next step leaves pve1 alone.
  cluster.mustControl({"set", "node", "pve2", "offline"});
  EXPECT_TRUE(quorateNow(cluster));
  cluster.mustControl({"set", "node", "pve3", "offline"});
  EXPECT_FALSE(quorateNow(cluster));
}

TEST(quorum, WithoutItChangesAreRefusedAndAStopGoesOn) {
  struct {
    const char* Name;
    std::string Method, Path;
    std::vector<std::string> Params;
    bool Refused;
  } cases[] = {
      {"Start", "create", "/nodes/pve1/qemu/103/status/start", {}, true},
      {"Migrate", "create", "/nodes/pve1/qemu/103/migrate", {"--target", "pve2"}, true},
      {"Snapshot", "create", "/nodes/pve1/qemu/100/snapshot", {"--snapname", "s1"}, true},
      {"Rollback", "create", "/nodes/pve1/qemu/100/snapshot/clean-install/rollback", {}, true},
      {"DeleteSnapshot", "delete", "/nodes/pve1/qemu/100/snapshot/clean-install", {}, true},
      {"Reconfigure", "set", "/nodes/pve1/qemu/100/config", {"--memory", "2048"}, true},
      {"Restore",
       "create",
       "/nodes/pve1/lxc",
       {"--vmid", "150", "--ostemplate", "local:backup/x.tar", "--restore", "1"},
       true},
      {"Stop", "create", "/nodes/pve1/qemu/100/status/stop", {}, false},
      {"Shutdown", "create", "/nodes/pve1/lxc/101/status/shutdown", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new cluster for each case, since a stop or shutdown that goes through changes the guest
    // for whatever follows.
    simCluster cluster;
    // The request returns without waiting for its task, so a status of 0 for Stop and Shutdown
    // shows that they were accepted, not how their tasks ended.
    cluster.answerAtOnce();
    cluster.mustControl({"set", "duration", "all", "0"});
    cluster.mustControl({"set", "quorum", "off"});
    callResult r = cluster.request(c.Method, c.Path, c.Params);
    if (c.Refused) {
      // The exit code is left open and the reason is searched for within the message, so text
      // around it may differ between the calls.
      EXPECT_NE(r.Status, 0);
      EXPECT_NE(r.Err.find("cluster not ready - no quorum?"), std::string::npos) << r.Err;
    } else {
      EXPECT_EQ(r.Status, 0) << r.Err;
    }
  }
}

}  // namespace
}  // namespace simtest

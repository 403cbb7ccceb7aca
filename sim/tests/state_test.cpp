// The state directory: the variable that names it, damaged state files,
// presets, and calls running at the same time.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "harness.h"

namespace simtest {
namespace {

TEST(StateDir, EveryToolRefusesWithoutTheVariable) {
  for (const char* tool : {"pvesh", "pvecm", "pvesm", "pveversion", "pveperf", "pvesubscription",
                           "dab", "pvs", "vgs", "lvs", "zpool", "pct", "ssh"}) {
    CallResult r =
        finishChild(spawnChild(std::string(SIM_BIN_DIR) + "/" + tool, {tool, "x"}, ""), 30);
    EXPECT_EQ(r.status, 255) << tool;
    EXPECT_NE(r.err.find("TARNFOLD_SIM_DIR is not set"), std::string::npos) << tool << r.err;
  }
}

TEST(StateDir, DamagedStateGivesAClearError) {
  struct Case {
    std::string content;
    std::string message;
  };
  for (const Case& c :
       {Case{"{\"nodes\": [", "is corrupt"}, Case{"", "is corrupt"}, Case{"[1,2]", "wrong shape"},
        Case{R"({"localNode":"pve1","guests":[{"vmid":"100","type":"qemu","node":"pve1"}]})",
             "state.guests[0].vmid: expected an integer"},
        Case{R"({"localNode":"pve1","guests":[{"vmid":100,"type":"vz","node":"pve1"}]})",
             "has the type 'vz'"},
        Case{R"({"nodes":[]})", "\"localNode\" is missing"}}) {
    SimCluster cluster;
    std::ofstream(cluster.dir() + "/state.json") << c.content;
    CallResult r = cluster.request("get", "/cluster/resources");
    EXPECT_EQ(r.status, 255) << c.content;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.content << "\n" << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(StateDir, ParallelRequestsLoseNothing) {
  SimCluster cluster;
  std::vector<Child> children;
  for (int i = 0; i < 8; ++i) {
    children.push_back(
        cluster.start({"pvesh", "create", "/nodes/pve1/qemu", "--vmid", std::to_string(500 + i),
                       "--name", "par" + std::to_string(i), "--output-format", "json"}));
    children.push_back(
        cluster.start({"pvesh", "create", "/nodes/pve1/qemu/103/snapshot", "--snapname",
                       "s" + std::to_string(i), "--output-format", "json"}));
  }
  std::set<std::string> upids;
  for (Child& c : children) {
    CallResult r = finishChild(c, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    upids.insert(r.out);
  }
  EXPECT_EQ(upids.size(), 16u) << "every task has its own UPID";
  cluster.mustControl({"set", "reads", "all", "1"});
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(cluster.guestResource(500 + i)["name"], "par" + std::to_string(i));
  // The snapshot tasks ran side by side; all eight snapshots exist.
  EXPECT_EQ(cluster.get("/nodes/pve1/qemu/103/snapshot").size(), 9u);
  EXPECT_GE(cluster.calls().size(), 16u);
}

TEST(Presets, EmptyAndLarge) {
  SimCluster empty("empty");
  json res = empty.get("/cluster/resources");
  std::multiset<std::string> types;
  for (const json& e : res) types.insert(e["type"]);
  EXPECT_EQ(types.count("node"), 1u);
  EXPECT_EQ(types.count("qemu") + types.count("lxc") + types.count("pool"), 0u);
  EXPECT_EQ(empty.get("/cluster/nextid"), "100");

  SimCluster large("large", {"--nodes", "6", "--guests", "10000", "--seed", "3"});
  json guests = large.get("/cluster/resources", {"--type", "vm"});
  EXPECT_EQ(guests.size(), 10000u);
  std::set<std::string> nodes;
  for (const json& g : guests) nodes.insert(g["node"]);
  EXPECT_EQ(nodes.size(), 6u);
  EXPECT_EQ(large.get("/nodes").size(), 6u);
}

TEST(Presets, UnknownPresetIsRefused) {
  CallResult r = finishChild(
      spawnChild(SIM_EXE, {"tarnfold-sim", "init", "/nonexistent-dir/x", "tiny"}, ""), 30);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("unknown preset 'tiny'"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace simtest

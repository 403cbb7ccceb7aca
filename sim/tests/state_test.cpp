// The state directory: the variable that names it, damaged state files,
// presets, and calls running at the same time.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "harness.h"

namespace simtest {
namespace {

// The tools are spawned directly and no simCluster is made, so this test sets up no state
// directory for them to find.
TEST(stateDir, EveryToolRefusesWithoutTheVariable) {
  for (const char* tool : {"pvesh", "pvecm", "pvesm", "pveversion", "pveperf", "pvesubscription",
                           "dab", "pvs", "vgs", "lvs", "zpool", "pct", "ssh"}) {
    // The program is found by its full path, while its first argument is the bare name, as a shell
    // would pass it.
    callResult r =
        finishChild(spawnChild(std::string(SIM_BIN_DIR) + "/" + tool, {tool, "x"}, ""), 30);
    EXPECT_EQ(r.Status, 255) << tool;
    EXPECT_NE(r.Err.find("TARNFOLD_SIM_DIR is not set"), std::string::npos) << tool << r.Err;
  }
}

// The cases go from text that does not parse, through JSON of the wrong shape, to a field of the
// wrong type, an unknown guest type and a missing key. Each must be told apart in the message.
TEST(stateDir, DamagedStateGivesAClearError) {
  struct damageCase {
    std::string Content;
    std::string Message;
  };
  // The fourth case has the vmid as a string, "100", which must be refused and not converted; its
  // message gives the path to the field.
  for (const damageCase& c :
       {damageCase{"{\"nodes\": [", "is corrupt"}, damageCase{"", "is corrupt"},
        damageCase{"[1,2]", "wrong shape"},
        damageCase{R"({"localNode":"pve1","guests":[{"vmid":"100","type":"qemu","node":"pve1"}]})",
                   "state.guests[0].vmid: expected an integer"},
        damageCase{R"({"localNode":"pve1","guests":[{"vmid":100,"type":"vz","node":"pve1"}]})",
                   "has the type 'vz'"},
        damageCase{R"({"nodes":[]})", "\"localNode\" is missing"}}) {
    // A new cluster for each case, as the state file is overwritten.
    simCluster cluster;
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the request reads it.
    std::ofstream(cluster.dir() + "/state.json") << c.Content;
    callResult r = cluster.request("get", "/cluster/resources");
    EXPECT_EQ(r.Status, 255) << c.Content;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << c.Content << "\n" << r.Err;
    // A failed request must not leave part of an answer behind.
    EXPECT_EQ(r.Out, "");
  }
}

// Eight requests create different guests while eight others all change guest 103. If one writer
// overwrote another's state, a guest or a snapshot would be missing at the end.
TEST(stateDir, ParallelRequestsLoseNothing) {
  simCluster cluster;
  std::vector<childProcess> children;
  for (int i = 0; i < 8; ++i) {
    // All sixteen are started before the first is waited for, so that they overlap.
    children.push_back(
        cluster.start({"pvesh", "create", "/nodes/pve1/qemu", "--vmid", std::to_string(500 + i),
                       "--name", "par" + std::to_string(i), "--output-format", "json"}));
    children.push_back(
        cluster.start({"pvesh", "create", "/nodes/pve1/qemu/103/snapshot", "--snapname",
                       "s" + std::to_string(i), "--output-format", "json"}));
  }
  // Holds each client's whole output, so it reaches sixteen entries only if no two are alike.
  std::set<std::string> upids;
  for (childProcess& c : children) {
    callResult r = finishChild(c, 60);
    EXPECT_EQ(r.Status, 0) << r.Err;
    upids.insert(r.Out);
  }
  EXPECT_EQ(upids.size(), 16u) << "every task has its own UPID";
  cluster.mustControl({"set", "reads", "all", "1"});
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(cluster.guestResource(500 + i)["name"], "par" + std::to_string(i));
  // The snapshot tasks ran side by side; all eight snapshots exist.
  EXPECT_EQ(cluster.get("/nodes/pve1/qemu/103/snapshot").size(), 9u);
  // A lower bound, as the test has made reads of its own since the sixteen requests.
  EXPECT_GE(cluster.calls().size(), 16u);
}

TEST(presets, EmptyAndLarge) {
  simCluster empty("empty");
  json res = empty.get("/cluster/resources");
  // A multiset keeps duplicates, so count gives the number of resources of a type and not just
  // whether there is one.
  std::multiset<std::string> types;
  for (const json& e : res) types.insert(e["type"]);
  EXPECT_EQ(types.count("node"), 1u);
  EXPECT_EQ(types.count("qemu") + types.count("lxc") + types.count("pool"), 0u);
  // The ID is a JSON string; the number 100 would not compare equal.
  EXPECT_EQ(empty.get("/cluster/nextid"), "100");

  simCluster large("large", {"--nodes", "6", "--guests", "10000", "--seed", "3"});
  json guests = large.get("/cluster/resources", {"--type", "vm"});
  EXPECT_EQ(guests.size(), 10000u);
  // Shows that the guests are spread over all six nodes, which the node list alone would not.
  std::set<std::string> nodes;
  for (const json& g : guests) nodes.insert(g["node"]);
  EXPECT_EQ(nodes.size(), 6u);
  EXPECT_EQ(large.get("/nodes").size(), 6u);
}

TEST(presets, UnknownPresetIsRefused) {
  // The parent directory is not expected to exist, yet the error must be about the preset's name.
  callResult r = finishChild(
      spawnChild(SIM_EXE, {"tarnfold-sim", "init", "/nonexistent-dir/x", "tiny"}, ""), 30);
  EXPECT_NE(r.Status, 0);
  EXPECT_NE(r.Err.find("unknown preset 'tiny'"), std::string::npos) << r.Err;
}

}  // namespace
}  // namespace simtest

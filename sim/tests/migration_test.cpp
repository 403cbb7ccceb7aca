// A VM's migration as qemu-server checks it: the preconditions read (local
// disks, local resources, the nodes whose storages can take the disks), the
// checks made before any task, and the live migration of attached local
// disks, which needs --with-local-disks and otherwise fails inside the task.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

namespace simtest {
namespace {

using commandLine = std::vector<std::string>;

struct preconditionCase {
  std::string Name;
  std::vector<commandLine> Setup;
  std::string Path;
  json Expected;  // the members compared; others are not looked at
};

class migratePreconditions : public ::testing::TestWithParam<preconditionCase> {};

TEST_P(migratePreconditions, AsQemuServerGivesThem) {
  const preconditionCase& c = GetParam();
  simCluster cluster;
  for (const commandLine& command : c.Setup) cluster.mustControl(command);
  json answer = cluster.get(c.Path);
  for (auto it = c.Expected.begin(); it != c.Expected.end(); ++it)
    EXPECT_EQ(answer[it.key()], it.value()) << it.key() << " in " << answer.dump();
}

const json disk100 = {{"volid", "local-lvm:vm-100-disk-0"},
                      {"drivename", "scsi0"},
                      {"size", 34359738368},
                      {"referenced_in_config", 1}};

const std::vector<preconditionCase> preconditionCases = {
    // An offline node is still a node the disks could go to: the read looks
    // at storages only, not at which nodes are up.
    {"RunningVMOnLocalStorage",
     {},
     "/nodes/pve1/qemu/100/migrate",
     {{"running", 1},
      {"local_disks", json::array({disk100})},
      {"local_resources", json::array()},
      {"allowed_nodes", {"pve2", "pve3"}},
      {"not_allowed_nodes", json::object()}}},
    {"PassedThroughPCIDevice",
     {},
     "/nodes/pve2/qemu/202/migrate",
     {{"running", 1}, {"local_resources", {"hostpci0"}}, {"allowed_nodes", {"pve1", "pve3"}}}},
    {"PassedThroughUSBDevice",
     {{"set", "config", "103", "usb0", "host=046d:c52b"}},
     "/nodes/pve1/qemu/103/migrate",
     {{"running", 0}, {"local_resources", {"usb0"}}}},
    // The viewer's USB port and a serial socket are made anew on the target.
    {"SpiceUSBAndSerialSocketAreNotLocal",
     {{"set", "config", "103", "usb0", "spice"}, {"set", "config", "103", "serial0", "socket"}},
     "/nodes/pve1/qemu/103/migrate",
     {{"local_resources", json::array()}}},
    {"DiskOnAStorageSomeNodesLack",
     {{"set", "config", "103", "scsi1", "tank:vm-103-disk-1,size=64G"}},
     "/nodes/pve1/qemu/103/migrate",
     {{"allowed_nodes", {"pve2"}},
      {"not_allowed_nodes", {{"pve3", {{"unavailable_storages", {"tank"}}}}}}}},
    // The empty drive is no disk; an ISO on local storage is, marked as such.
    {"LocalISOIsALocalCDROM",
     {{"set", "config", "103", "ide2", "local:iso/debian-12.8.0-amd64-netinst.iso,media=cdrom"}},
     "/nodes/pve1/qemu/103/migrate",
     {{"local_disks",
       json::array({{{"volid", "local:iso/debian-12.8.0-amd64-netinst.iso"},
                     {"drivename", "ide2"},
                     {"cdrom", 1},
                     {"size", 0},
                     {"referenced_in_config", 1}},
                    {{"volid", "local-lvm:vm-103-disk-0"},
                     {"drivename", "scsi0"},
                     {"size", 34359738368},
                     {"referenced_in_config", 1}}})}}},
};

INSTANTIATE_TEST_SUITE_P(demo, migratePreconditions, ::testing::ValuesIn(preconditionCases),
                         [](const auto& info) { return info.param.Name; });

TEST(migratePreconditions, AContainerHasNone) {
  simCluster cluster;
  callResult r = cluster.request("get", "/nodes/pve1/lxc/101/migrate");
  EXPECT_NE(r.Status, 0);
  EXPECT_EQ(r.Err, "No 'get' handler defined for '/nodes/pve1/lxc/101/migrate'\n");
}

// Checks made before the worker is forked: the request fails with the
// reason and no task is started.
TEST(migrateChecks, AreRefusalsOfTheRequestWithoutATask) {
  struct {
    const char* Name;
    commandLine Setup;
    std::string Path;
    commandLine Params;
    std::string Err;
  } cases[] = {
      {"StorageTheTargetLacks",
       {"set", "config", "103", "scsi1", "tank:vm-103-disk-1,size=64G"},
       "/nodes/pve1/qemu/103/migrate",
       {"--target", "pve3"},
       "storage 'tank' is not available on node 'pve3'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    simCluster cluster;
    if (!c.Setup.empty()) cluster.mustControl(c.Setup);
    const std::string before = cluster.control({"tasks"}).Out;
    callResult r = cluster.request("create", c.Path, c.Params);
    EXPECT_EQ(r.Status, 255);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(cluster.control({"tasks"}).Out, before);
  }
}

std::vector<std::string> logOf(const simCluster& cluster, const std::string& upid) {
  std::vector<std::string> log = cluster.taskLog(upid);
  for (std::string& line : log)
    if (line.size() > 20 && line[4] == '-' && line[19] == ' ') line = line.substr(20);  // stamp
  return log;
}

TEST(liveMigration, OfAttachedLocalDisksNeedsTheOptionAndFailsInsideTheTaskWithout) {
  simCluster cluster;
  callResult r = cluster.request("create", "/nodes/pve1/qemu/100/migrate",
                                 {"--target", "pve2", "--online", "1"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "migration aborted\n");
  const std::string upid = json::parse(r.Out.substr(r.Out.rfind('\n', r.Out.size() - 2) + 1));
  EXPECT_EQ(cluster.taskStatus(upid)["exitstatus"], "migration aborted");
  EXPECT_EQ(logOf(cluster, upid),
            (std::vector<std::string>{
                "starting migration of VM 100 to node 'pve2' (10.10.10.12)",
                "found local disk 'local-lvm:vm-100-disk-0' (attached)",
                "ERROR: Problem found while scanning volumes - can't live migrate attached local "
                "disks without with-local-disks option",
                "aborting phase 1 - cleanup resources",
                "ERROR: migration aborted (duration 00:00:00): Problem found while scanning "
                "volumes - can't live migrate attached local disks without with-local-disks "
                "option",
                "", "TASK ERROR: migration aborted"}));
  EXPECT_EQ(cluster.guestResource(100)["node"], "pve1");
  EXPECT_EQ(cluster.guestResource(100).value("lock", ""), "");

  const std::string moved = cluster.startTask(
      "create", "/nodes/pve1/qemu/100/migrate",
      {"--target", "pve2", "--online", "1", "--with-local-disks", "1"});
  EXPECT_EQ(cluster.waitTask(moved)["exitstatus"], "OK");
  const std::vector<std::string> log = logOf(cluster, moved);
  EXPECT_NE(std::find(log.begin(), log.end(), "starting storage migration"), log.end());
  EXPECT_EQ(cluster.guestResource(100)["node"], "pve2");
  EXPECT_EQ(cluster.guestResource(100)["status"], "running");
}

// The API checks only that the target is a node of the cluster: a target
// that cannot be reached passes, and the worker's first ssh to it fails.
TEST(migrateChecks, AnOfflineTargetFailsInsideTheTask) {
  struct {
    const char* Name;
    int VMID;
    std::string Path;
    commandLine Params;
    std::string Starting;
  } cases[] = {
      {"VM", 100, "/nodes/pve1/qemu/100/migrate",
       {"--target", "pve3", "--online", "1", "--with-local-disks", "1"},
       "starting migration of VM 100 to node 'pve3' (10.10.10.13)"},
      {"Container", 101, "/nodes/pve1/lxc/101/migrate", {"--target", "pve3", "--restart", "1"},
       "starting migration of CT 101 to node 'pve3' (10.10.10.13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    simCluster cluster;
    cluster.mustControl({"set", "node", "pve3", "offline"});
    const std::string upid = cluster.startTask("create", c.Path, c.Params);
    EXPECT_EQ(cluster.waitTask(upid)["exitstatus"], "migration aborted");
    const std::vector<std::string> log = logOf(cluster, upid);
    EXPECT_NE(std::find(log.begin(), log.end(), c.Starting), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "ERROR: migration aborted (duration 00:00:00): Can't connect to "
                        "destination address using public key"),
              log.end());
    EXPECT_EQ(cluster.guestResource(c.VMID)["node"], "pve1");
  }
}

// Offline, the disks are copied anyway; the option changes nothing there.
TEST(liveMigration, AStoppedVMMovesWithItsLocalDisksWithoutTheOption) {
  simCluster cluster;
  const std::string upid =
      cluster.startTask("create", "/nodes/pve1/qemu/103/migrate", {"--target", "pve2"});
  EXPECT_EQ(cluster.waitTask(upid)["exitstatus"], "OK");
  EXPECT_EQ(cluster.guestResource(103)["node"], "pve2");
}

}  // namespace
}  // namespace simtest

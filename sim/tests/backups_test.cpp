// Backups and restores as a real node runs them: a storage's retention and
// vzdump's remove parameter, protected backups, the storage a container
// restore lands on, and what a forced restore leaves behind when it fails.
//
// Demo facts used here: VM 100 has two backups on local (pve1), two and nine
// days old; local holds no container volumes, local-lvm and tank do.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace simtest {
namespace {

const std::string limitReason =
    "There is a max backup limit of 2 enforced by the target storage or the vzdump parameters. "
    "Either increase the limit or delete old backups.";

// VM 100's backups on local, oldest first (by ctime), as volume IDs.
std::vector<std::string> backupsOf100(const simCluster& cluster) {
  json list =
      cluster.get("/nodes/pve1/storage/local/content", {"--content", "backup", "--vmid", "100"});
  std::sort(list.begin(), list.end(),
            [](const json& a, const json& b) { return a["ctime"] < b["ctime"]; });
  std::vector<std::string> out;
  for (const json& v : list) out.push_back(v["volid"]);
  return out;
}

struct retentionCase {
  const char* Name;
  std::string PruneBackups;
  bool ProtectOldest;
  std::vector<std::string> Remove;  // the remove parameter, if any
  std::string ExitStatus;
  // Which of the two older backups are still there afterwards, and whether a
  // new one was added.
  bool OldestKept;
  bool NewerKept;
  bool Added;
  friend void PrintTo(const retentionCase& c, std::ostream* os) { *os << c.Name; }
};

class retention : public ::testing::TestWithParam<retentionCase> {};

TEST_P(retention, PrunesOnlyWhenAllowedAndNeverAProtectedBackup) {
  const retentionCase& c = GetParam();
  simCluster cluster;
  cluster.mustControl({"set", "prune-backups", "local", c.PruneBackups});
  const std::vector<std::string> before = backupsOf100(cluster);
  ASSERT_EQ(before.size(), 2u);
  if (c.ProtectOldest) cluster.mustControl({"set", "protected", before[0], "on"});

  std::vector<std::string> params = {"--vmid", "100", "--storage", "local"};
  params.insert(params.end(), c.Remove.begin(), c.Remove.end());
  const std::string upid = cluster.startTask("create", "/nodes/pve1/vzdump", params);
  EXPECT_EQ(cluster.waitTask(upid)["exitstatus"], c.ExitStatus);

  const std::vector<std::string> after = backupsOf100(cluster);
  auto has = [&](const std::string& volid) {
    return std::find(after.begin(), after.end(), volid) != after.end();
  };
  EXPECT_EQ(has(before[0]), c.OldestKept);
  EXPECT_EQ(has(before[1]), c.NewerKept);
  const size_t expected = (c.OldestKept ? 1 : 0) + (c.NewerKept ? 1 : 0) + (c.Added ? 1 : 0);
  EXPECT_EQ(after.size(), expected);

  const std::vector<std::string> log = cluster.taskLog(upid);
  const bool refused = std::find(log.begin(), log.end(),
                                 "ERROR: Backup of VM 100 failed - " + limitReason) != log.end();
  EXPECT_EQ(refused, c.ExitStatus != "OK");
  for (const std::string& volid : before) {
    const bool logged =
        std::find(log.begin(), log.end(), "INFO: removing backup '" + volid + "'") != log.end();
    EXPECT_EQ(logged, !has(volid)) << volid;
  }
}

INSTANTIATE_TEST_SUITE_P(
    demo, retention,
    ::testing::Values(
        // remove defaults to 1: the new backup and the newest older one stay.
        retentionCase{"DefaultPrunes", "keep-last=2", false, {}, "OK", false, true, true},
        retentionCase{
            "RemoveOnePrunes", "keep-last=2", false, {"--remove", "1"}, "OK", false, true, true},
        retentionCase{"RemoveZeroAtTheLimitIsRefused",
                      "keep-last=2",
                      false,
                      {"--remove", "0"},
                      "job errors",
                      true,
                      true,
                      false},
        retentionCase{"RemoveZeroBelowTheLimitKeepsAll",
                      "keep-last=3",
                      false,
                      {"--remove", "0"},
                      "OK",
                      true,
                      true,
                      true},
        // The protected backup is not counted, so the limit is not reached.
        retentionCase{"RemoveZeroDoesNotCountAProtectedBackup",
                      "keep-last=2",
                      true,
                      {"--remove", "0"},
                      "OK",
                      true,
                      true,
                      true},
        retentionCase{
            "PruningLeavesAProtectedBackup", "keep-last=1", true, {}, "OK", true, false, true},
        retentionCase{"NoRetentionKeepsAll", "none", false, {}, "OK", true, true, true},
        retentionCase{
            "KeepAllKeepsAll", "keep-all=1", false, {"--remove", "0"}, "OK", true, true, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(retention, ARefusedBackupTakesNoLockAndSaysSoOnStandardError) {
  simCluster cluster;
  cluster.mustControl({"set", "prune-backups", "local", "keep-last=2"});
  callResult r = cluster.request("create", "/nodes/pve1/vzdump",
                                 {"--vmid", "100", "--storage", "local", "--remove", "0"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "job errors\n");
  EXPECT_FALSE(cluster.guestResource(100).contains("lock"));
}

TEST(retention, TheControlRefusesWhatItCannotPrune) {
  simCluster cluster;
  for (const char* setting : {"keep-daily=3", "keep-last=0", "keep-last=x", "3"}) {
    callResult r = cluster.control({"set", "prune-backups", "local", setting});
    EXPECT_NE(r.Status, 0) << setting;
  }
  EXPECT_NE(cluster.control({"set", "protected", "local:backup/none.vma", "on"}).Status, 0);
}

// The newest backup of `vmid` on the backup server, as the demo made it.
std::string serverBackupOf(const simCluster& cluster, int vmid) {
  json list = cluster.get("/nodes/pve1/storage/pbs/content",
                          {"--content", "backup", "--vmid", std::to_string(vmid)});
  return list.empty() ? "" : list[0]["volid"].get<std::string>();
}

// Without a storage a container's volumes go to local, which holds no
// container directories on a stock install: refused before any task.
TEST(containerRestore, WithoutAStorageIsRefusedForLocal) {
  simCluster cluster;
  const std::string archive = serverBackupOf(cluster, 101);
  ASSERT_FALSE(archive.empty());
  const size_t tasks = cluster.get("/nodes/pve1/tasks", {"--source", "all"}).size();
  struct {
    const char* Name;
    std::vector<std::string> Params;
    int Status;
    std::string Err;
  } cases[] = {
      {"NoStorage",
       {"--vmid", "150", "--ostemplate", archive, "--restore", "1"},
       255,
       "storage 'local' does not support container directories\n"},
      {"ForcedOverTheContainer",
       {"--vmid", "101", "--ostemplate", archive, "--restore", "1", "--force", "1"},
       255,
       "storage 'local' does not support container directories\n"},
  };
  cluster.mustControl({"set", "status", "101", "stopped"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    callResult r = cluster.request("create", "/nodes/pve1/lxc", c.Params);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(r.Out, "");
  }
  EXPECT_TRUE(cluster.guestResource(150).is_null());
  EXPECT_EQ(cluster.guestResource(101)["name"], "db01") << "the container is untouched";
  EXPECT_EQ(cluster.get("/nodes/pve1/tasks", {"--source", "all"}).size(), tasks);

  const std::string upid = cluster.startTask(
      "create", "/nodes/pve1/lxc",
      {"--vmid", "150", "--ostemplate", archive, "--restore", "1", "--storage", "tank"});
  EXPECT_EQ(cluster.waitTask(upid)["exitstatus"], "OK");
}

struct forcedRestoreCase {
  const char* Name;
  std::string Type;  // qemu or lxc
  int VMID;
  int ArchiveOf;  // the guest whose server backup is restored
  std::vector<std::vector<std::string>> Setup;
  std::string ExitStatus;
  // What is left afterwards: "stub", "nothing" or "original".
  std::string Left;
  friend void PrintTo(const forcedRestoreCase& c, std::ostream* os) { *os << c.Name; }
};

class forcedRestore : public ::testing::TestWithParam<forcedRestoreCase> {};

// A forced restore removes the guest it replaces before it reads the archive;
// only a running VM is refused first, inside the task.
TEST_P(forcedRestore, FailingLeavesWhatARealNodeLeaves) {
  const forcedRestoreCase& c = GetParam();
  simCluster cluster;
  for (const auto& command : c.Setup) cluster.mustControl(command);
  const std::string id = std::to_string(c.VMID);
  const json before = cluster.guestResource(c.VMID);
  const json configBefore = cluster.get("/nodes/pve1/" + c.Type + "/" + id + "/config");
  std::vector<std::string> params = {"--vmid", id};
  const std::string archive = serverBackupOf(cluster, c.ArchiveOf);
  if (c.Type == "qemu")
    params.insert(params.end(), {"--archive", archive});
  else
    params.insert(params.end(), {"--ostemplate", archive, "--restore", "1"});
  params.insert(params.end(), {"--storage", "local-lvm", "--force", "1"});

  const std::string upid = cluster.startTask("create", "/nodes/pve1/" + c.Type, params);
  EXPECT_EQ(cluster.waitTask(upid)["exitstatus"], c.ExitStatus);

  const json after = cluster.guestResource(c.VMID);
  if (c.Left == "nothing") {
    EXPECT_TRUE(after.is_null()) << after;
    return;
  }
  ASSERT_FALSE(after.is_null());
  EXPECT_EQ(after["pool"], before["pool"]);
  const json config = cluster.get("/nodes/pve1/" + c.Type + "/" + id + "/config");
  const json disks = cluster.get("/nodes/pve1/storage/local-lvm/content", {"--vmid", id});
  if (c.Left == "original") {
    EXPECT_EQ(after["status"], before["status"]);
    EXPECT_EQ(after["name"], before["name"]);
    EXPECT_FALSE(after.contains("lock")) << after;
    EXPECT_EQ(config, configBefore);
    EXPECT_EQ(disks.size(), 1u);
    return;
  }
  // The stub: an empty configuration that holds the lock, and no disk.
  EXPECT_EQ(after["name"], "VM " + id);
  EXPECT_EQ(after["status"], "stopped");
  EXPECT_EQ(after["lock"], "restore");
  EXPECT_EQ(config.size(), 2u) << config;
  EXPECT_EQ(config["lock"], "restore");
  EXPECT_TRUE(config.contains("digest"));
  EXPECT_TRUE(disks.empty()) << disks;
}

INSTANTIATE_TEST_SUITE_P(
    demo, forcedRestore,
    ::testing::Values(forcedRestoreCase{"AVMIsLeftAsAStub",
                                        "qemu",
                                        103,
                                        100,
                                        {{"set", "fail", "qmrestore", "unable to read archive"}},
                                        "unable to read archive",
                                        "stub"},
                      forcedRestoreCase{"AContainerIsGone",
                                        "lxc",
                                        101,
                                        101,
                                        {{"set", "status", "101", "stopped"},
                                         {"set", "fail", "vzrestore", "unable to read archive"}},
                                        "unable to read archive",
                                        "nothing"},
                      forcedRestoreCase{"ARunningVMIsRefusedInsideTheTask",
                                        "qemu",
                                        100,
                                        100,
                                        {},
                                        "unable to restore VM 100 - vm is running",
                                        "original"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace simtest

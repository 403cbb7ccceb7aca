// A guest the HA manager looks after: its power actions and migration are
// requests to the manager, in hastart / hastop / hamigrate tasks that end OK
// at once, and the guest follows a little later.
#include <gtest/gtest.h>

#include "harness.h"

namespace simtest {
namespace {

struct haCase {
  std::string Name;
  std::string SetStatus;  // the guest's status first
  std::string Path;       // after /nodes/pve2/qemu/1000/
  std::vector<std::string> Params;
  std::string Type;                       // of the UPID
  std::string Line;                       // the task's one log line
  std::string HAState;                    // right after the request
  std::string SlowType;                   // the underlying task type, made slow to see "later"
  std::function<void(const json&)> Done;  // the guest's resource once the manager acted
};

class haGuest : public ::testing::TestWithParam<haCase> {};

TEST_P(haGuest, RequestIsHandedToTheManagerAndTheGuestFollowsLater) {
  const haCase& c = GetParam();
  simCluster cluster;
  if (!c.SetStatus.empty()) cluster.mustControl({"set", "status", "1000", c.SetStatus});
  cluster.mustControl({"set", "duration", c.SlowType, "2"});
  json before = cluster.guestResource(1000);
  callResult r = cluster.request("create", "/nodes/pve2/qemu/1000/" + c.Path, c.Params);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  // The VM lives on pve2: its lines and UPID come back as one JSON string.
  json whole = json::parse(r.Out, nullptr, false);
  ASSERT_TRUE(whole.is_string()) << r.Out;
  std::string text = whole;
  // Glued, as the local client collects the remote lines: no line breaks.
  ASSERT_EQ(text.rfind(c.Line + "\"UPID:pve2:", 0), 0u) << text;
  ASSERT_EQ(text.back(), '"') << text;
  std::string upid = text.substr(c.Line.size() + 1);
  upid = upid.substr(0, upid.size() - 1);
  EXPECT_NE(upid.find(":" + c.Type + ":1000:root@pam:"), std::string::npos) << upid;
  EXPECT_EQ(cluster.taskStatus(upid)["exitstatus"], "OK");
  EXPECT_EQ(cluster.taskLog(upid), (std::vector<std::string>{c.Line, "TASK OK"}));
  json now = cluster.guestResource(1000);
  EXPECT_EQ(now["hastate"], c.HAState);
  EXPECT_EQ(now["status"], before["status"]) << "the manager has not acted yet";
  EXPECT_EQ(now["node"], before["node"]);
  json later;
  EXPECT_TRUE(waitFor(
      [&] {
        later = cluster.guestResource(1000);
        return later["status"] != before["status"] || later["node"] != before["node"];
      },
      30));
  c.Done(later);
}

const std::vector<haCase> haCases = {
    {"start",
     "",
     "status/start",
     {},
     "hastart",
     "Requesting HA start for VM 1000",
     "started",
     "qmstart",
     [](const json& g) {
       EXPECT_EQ(g["status"], "running");
       EXPECT_EQ(g["hastate"], "started");
     }},
    {"stop",
     "running",
     "status/stop",
     {},
     "hastop",
     "Requesting HA stop for VM 1000",
     "stopped",
     "qmstop",
     [](const json& g) { EXPECT_EQ(g["status"], "stopped"); }},
    {"shutdown",
     "running",
     "status/shutdown",
     {"--timeout", "60"},
     "hastop",
     "Requesting HA stop for VM 1000",
     "stopped",
     "qmshutdown",
     [](const json& g) { EXPECT_EQ(g["status"], "stopped"); }},
    {"migrate",
     "",
     "migrate",
     {"--target", "pve1"},
     "hamigrate",
     "Requesting HA migration for VM 1000 to node pve1",
     "migrate",
     "qmigrate",
     [](const json& g) {
       EXPECT_EQ(g["node"], "pve1");
       EXPECT_EQ(g["hastate"], "stopped");
     }},
};

INSTANTIATE_TEST_SUITE_P(demo, haGuest, ::testing::ValuesIn(haCases),
                         [](const auto& info) { return info.param.Name; });

// The manager's stop with a time-out: a guest that ignores the shutdown is
// powered off when the time-out passes, while one outside HA, which ignores
// it the same way, is left running by the failed shutdown.
TEST(haGuest, AShutdownTheGuestIgnoresEndsInAPowerOffAfterTheTimeout) {
  struct {
    std::string Name, Node, Type;
    int VMID;
    bool Managed;
    std::string ExitStatus, Status;
  } cases[] = {
      {"managed VM", "pve1", "qemu", 100, true, "OK", "stopped"},
      {"managed container", "pve1", "lxc", 101, true, "OK", "stopped"},
      {"unmanaged VM", "pve1", "qemu", 100, false, "VM quit/powerdown failed - got timeout",
       "running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    simCluster cluster;
    const std::string id = std::to_string(c.VMID);
    if (c.Managed) cluster.mustControl({"set", "ha", id, "started"});
    // Far longer than the time-out: the guest does not shut down on its own.
    cluster.mustControl({"set", "duration", c.Type == "lxc" ? "vzshutdown" : "qmshutdown", "3600"});
    const std::string path = "/nodes/" + c.Node + "/" + c.Type + "/" + id + "/status/shutdown";
    const std::string upid = cluster.startTask("create", path, {"--timeout", "1"});
    EXPECT_NE(upid.find(c.Managed ? ":hastop:" : ":qmshutdown:"), std::string::npos) << upid;
    EXPECT_EQ(cluster.waitTask(upid)["exitstatus"], c.ExitStatus);
    if (c.Managed) {
      EXPECT_EQ(cluster.taskLog(upid).front(),
                "Requesting HA stop for " + std::string(c.Type == "lxc" ? "CT " : "VM ") + id);
      EXPECT_EQ(cluster.guestResource(c.VMID)["hastate"], "stopped");
      EXPECT_TRUE(waitFor([&] { return cluster.guestResource(c.VMID)["status"] == c.Status; }, 30));
    } else {
      EXPECT_EQ(cluster.guestResource(c.VMID)["status"], c.Status);
      EXPECT_FALSE(cluster.guestResource(c.VMID).contains("hastate"));
    }
  }
}

TEST(haGuest, OnlyTheManagedOneCarriesAHaState) {
  simCluster cluster;
  for (const json& e : cluster.get("/cluster/resources", {"--type", "vm"})) {
    if (e["vmid"] == 1000)
      EXPECT_EQ(e["hastate"], "stopped") << e;
    else
      EXPECT_FALSE(e.contains("hastate")) << e;
  }
  EXPECT_EQ(cluster.get("/nodes/pve2/qemu/1000/status/current")["ha"],
            json({{"managed", 1}, {"state", "stopped"}}));
}

}  // namespace
}  // namespace simtest

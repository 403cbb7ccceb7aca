// The platform and host tools besides pvesh print plausible reports.
#include <gtest/gtest.h>

#include "harness.h"

namespace simtest {
namespace {

TEST(Tools, PrintPlausibleReports) {
  SimCluster cluster;
  cluster.mustControl({"set", "perf", "0"});
  struct Case {
    std::vector<std::string> argv;
    std::string part;
  };
  const std::vector<Case> cases = {
      {{"pveversion", "-v"}, "pve-manager: 8.3.0"},
      {{"pveversion"}, "pve-manager/8.3.0"},
      {{"pvecm", "status"}, "Quorate:          Yes"},
      {{"pvecm", "nodes"}, "pve2"},
      {{"pvesm", "status"}, "local-lvm"},
      {{"pvesubscription", "get"}, "status: notfound"},
      {{"dab", "help"}, "USAGE: dab <COMMAND>"},
      {{"pvs"}, "/dev/sda3"},
      {{"vgs"}, "pve"},
      {{"lvs"}, "vm-100-disk-0"},
      {{"zpool", "status"}, "pool: tank"},
      {{"pveperf"}, "FSYNCS/SECOND:"},
  };
  for (const Case& c : cases) {
    CallResult r = cluster.tool(c.argv);
    EXPECT_EQ(r.status, 0) << c.argv[0] << r.err;
    EXPECT_NE(r.out.find(c.part), std::string::npos) << c.argv[0] << "\n" << r.out;
  }
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"pvecm", "shout"}, std::vector<std::string>{"dab", "bake"},
        std::vector<std::string>{"pvesubscription"}}) {
    CallResult r = cluster.tool(argv);
    EXPECT_EQ(r.status, 255) << argv[0];
    EXPECT_NE(r.err.find("USAGE:"), std::string::npos) << r.err;
  }
}

TEST(Tools, ReportsFollowTheState) {
  SimCluster cluster;
  cluster.mustControl({"set", "node", "pve2", "offline"});
  EXPECT_NE(cluster.tool({"pvecm", "status"}).out.find("Quorate:          No"), std::string::npos);
  SimCluster single("empty");
  EXPECT_EQ(single.tool({"zpool", "status"}).out, "no pools available\n");
}

}  // namespace
}  // namespace simtest

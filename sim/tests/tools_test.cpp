// The platform and host tools besides pvesh print plausible reports.
#include <gtest/gtest.h>

#include "harness.h"

namespace simtest {
namespace {

TEST(tools, PrintPlausibleReports) {
  simCluster cluster;
  cluster.mustControl({"set", "perf", "0"});
  struct reportCase {
    std::vector<std::string> Argv;
    std::string Part;
  };
  // Part is matched byte for byte anywhere in the output, so the run of spaces in the Quorate row
  // counts. The two pveversion rows differ by their separator: ": " with -v, "/" without.
  const std::vector<reportCase> cases = {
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
  for (const reportCase& c : cases) {
    callResult r = cluster.tool(c.Argv);
    EXPECT_EQ(r.Status, 0) << c.Argv[0] << r.Err;
    EXPECT_NE(r.Out.find(c.Part), std::string::npos) << c.Argv[0] << "\n" << r.Out;
  }
  // An unknown subcommand (shout, bake) and a missing one (pvesubscription alone) must both end in
  // status 255 with the usage text in Err. The vector type is spelled out because a range-for
  // cannot deduce it from nested braces.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"pvecm", "shout"}, std::vector<std::string>{"dab", "bake"},
        std::vector<std::string>{"pvesubscription"}}) {
    callResult r = cluster.tool(argv);
    EXPECT_EQ(r.Status, 255) << argv[0];
    EXPECT_NE(r.Err.find("USAGE:"), std::string::npos) << r.Err;
  }
}

TEST(tools, ReportsFollowTheState) {
  simCluster cluster;
  // With pve2 online the same row reads Yes, as the test above expects.
  cluster.mustControl({"set", "node", "pve2", "offline"});
  EXPECT_NE(cluster.tool({"pvecm", "status"}).Out.find("Quorate:          No"), std::string::npos);
  simCluster single("empty");
  // Equality, not a search: one extra line or a lost newline fails.
  EXPECT_EQ(single.tool({"zpool", "status"}).Out, "no pools available\n");
}

}  // namespace
}  // namespace simtest

// Fault rules and the call log: what tests of the console use to make the
// platform misbehave and to check the exact command lines it received.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "harness.h"

namespace simtest {
namespace {

// Checks the simulator's own test aids: rules that make chosen tool calls fail, stall or answer
// wrongly, and the log of received calls. A rule is added through the control command before the
// call it should hit, then the call's status, output and standard error are compared. The
// table-driven test covers the shape of each fault, and the tests after it cover how long rules
// last, which are refused, what a hung call leaves behind and how calls are recorded.
struct faultCase {
  std::string Name;
  std::vector<std::string> Rule;  // after "fault add"
  std::function<void(const callResult&)> Check;
};

class faults : public ::testing::TestWithParam<faultCase> {};

TEST_P(faults, RuleShapesTheMatchingCall) {
  simCluster cluster;
  std::vector<std::string> add = {"fault", "add"};
  add.insert(add.end(), GetParam().Rule.begin(), GetParam().Rule.end());
  cluster.mustControl(add);
  GetParam().Check(cluster.request("get", "/cluster/resources"));
  // Calls the pattern does not match are untouched.
  EXPECT_EQ(cluster.request("get", "/nodes").Status, 0);
  // The warning rule's pattern is just pvesh, so it matches these /nodes calls too. Both checks
  // still hold there, because a warning changes neither the exit status nor the JSON.
  EXPECT_TRUE(cluster.get("/nodes").is_array());
}

const std::vector<faultCase> faultCases = {
    {"exit status and standard error",
     {"fail", "3", "--stderr", "boom", "--", "pvesh", "get", "/cluster/*"},
     [](const callResult& r) {
       EXPECT_EQ(r.Status, 3);
       EXPECT_EQ(r.Err, "boom\n");
       EXPECT_EQ(r.Out, "");
     }},
    {"empty output",
     {"empty", "--", "pvesh", "get", "/cluster/resources"},
     [](const callResult& r) {
       EXPECT_EQ(r.Status, 0);
       EXPECT_EQ(r.Out, "");
     }},
    {"not JSON",
     {"nonjson", "--", "pvesh", "get", "/cluster/resources"},
     [](const callResult& r) {
       EXPECT_EQ(r.Status, 0);
       // Passing false turns exceptions off, so bad text gives a discarded value instead of
       // throwing.
       EXPECT_TRUE(json::parse(r.Out, nullptr, false).is_discarded()) << r.Out;
     }},
    {"given reply",
     {"reply", "null", "--", "pvesh", "get", "/cluster/resources"},
     [](const callResult& r) { EXPECT_EQ(r.Out, "null"); }},
    {"wrong value kind",
     {"wrongkind", "--", "pvesh", "get", "/cluster/resources"},
     [](const callResult& r) {
       json j = json::parse(r.Out);
       int numbers = 0;
       // A name that is still a string costs 100, so it outweighs the others: ten numbers and one
       // string give -90. With no names at all the sum is 0, which fails as well.
       for (const json& e : j)
         if (e.contains("name")) numbers += e["name"].is_number() ? 1 : -100;
       EXPECT_GT(numbers, 0);
     }},
    {"wrong kind of another key",
     {"wrongkind", "--key", "vmid", "--", "pvesh", "get", "/cluster/resources"},
     [](const callResult& r) {
       // Without --key the fault changed name from text to a number; here the chosen vmid goes
       // from a number to text. Entries without a vmid, which not every resource has, are passed
       // over.
       for (const json& e : json::parse(r.Out)) {
         if (e.contains("vmid")) {
           EXPECT_TRUE(e["vmid"].is_string());
         }
       }
     }},
    {"warning beside a good answer",
     {"warn", "WARNING: node pve3 is not online", "--", "pvesh"},
     [](const callResult& r) {
       EXPECT_EQ(r.Status, 0);
       EXPECT_EQ(r.Err, "WARNING: node pve3 is not online\n");
       EXPECT_TRUE(json::parse(r.Out).is_array());
     }},
    {"delay before a normal answer",
     {"delay", "0.3", "--", "pvesh", "get", "/cluster/resources"},
     [](const callResult& r) {
       EXPECT_EQ(r.Status, 0);
       EXPECT_TRUE(json::parse(r.Out).is_array());
     }},
};

INSTANTIATE_TEST_SUITE_P(rules, faults, ::testing::ValuesIn(faultCases), [](const auto& info) {
  std::string n = info.param.Name;
  // GoogleTest accepts only letters, digits and underscores in test names, so "not JSON" becomes
  // not_JSON. The cast is needed because isalnum is undefined for negative char values.
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// Each rule has its own exit status, so the results show which one answered. In three rounds
// --once gives 7, 0, 0 and --times 2 gives 8, 8, 0, while the rule without a limit gives 9 until
// it is cleared. Calls to other paths do not use up a rule's count.
TEST(faultRules, OneShotPermanentAndCounted) {
  simCluster cluster;
  cluster.mustControl({"fault", "add", "--once", "fail", "7", "--", "pvesh", "get", "/pools"});
  cluster.mustControl(
      {"fault", "add", "--times", "2", "fail", "8", "--", "pvesh", "get", "/nodes"});
  cluster.mustControl({"fault", "add", "fail", "9", "--", "pvecm"});
  std::vector<int> pools, nodes, pvecm;
  for (int i = 0; i < 3; ++i) {
    pools.push_back(cluster.request("get", "/pools").Status);
    nodes.push_back(cluster.request("get", "/nodes").Status);
    pvecm.push_back(cluster.tool({"pvecm", "status"}).Status);
  }
  EXPECT_EQ(pools, (std::vector<int>{7, 0, 0}));
  EXPECT_EQ(nodes, (std::vector<int>{8, 8, 0}));
  EXPECT_EQ(pvecm, (std::vector<int>{9, 9, 9}));
  cluster.mustControl({"fault", "clear"});
  EXPECT_EQ(cluster.tool({"pvecm", "status"}).Status, 0);
}

// In order: an unknown kind, fail without its exit status, hang without a pattern, and a delay
// that is not a number. The empty list at the end shows that no refused rule was stored.
TEST(faultRules, BadRulesAreRefused) {
  simCluster cluster;
  for (const std::vector<std::string>& rule :
       {std::vector<std::string>{"fault", "add", "explode", "--", "pvesh"},
        std::vector<std::string>{"fault", "add", "fail", "--", "pvesh"},
        std::vector<std::string>{"fault", "add", "hang"},
        std::vector<std::string>{"fault", "add", "delay", "soon", "--", "pvesh"}}) {
    EXPECT_NE(cluster.control(rule).Status, 0) << ::testing::PrintToString(rule);
  }
  EXPECT_EQ(cluster.control({"fault", "list"}).Out, "");
}

// A hung call must hold nothing: other calls go on, and SIGKILL ends it
// without leaving a lock, a temporary file or a process behind.
TEST(faultRules, HangIsKillableAndBlocksNoOtherCall) {
  simCluster cluster;
  // With --once the rule is spent on the hanging call, so the same request can succeed at the end
  // of the test.
  cluster.mustControl(
      {"fault", "add", "--once", "hang", "--", "pvesh", "get", "/cluster/resources"});
  childProcess hung =
      cluster.start({"pvesh", "get", "/cluster/resources", "--output-format", "json"});
  // The hanging call is logged before it hangs; wait for that.
  bool logged = false;
  // Polls up to 500 times with 20 ms pauses, about ten seconds, and stops as soon as the call
  // shows up in the log.
  for (int i = 0; i < 500 && !logged; ++i) {
    for (const json& c : cluster.calls())
      logged =
          logged || c == json({"pvesh", "get", "/cluster/resources", "--output-format", "json"});
    if (!logged) {
      struct timespec pause = {0, 20 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  ASSERT_TRUE(logged);
  // Once the rule is used up, the state says so: the hanging call has let go of the lock.
  for (int i = 0; i < 500 && !cluster.control({"fault", "list"}).Out.empty(); ++i) {
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  callResult other = cluster.tool({"pvesh", "get", "/nodes", "--output-format", "json"}, 20);
  EXPECT_EQ(other.Status, 0);
  EXPECT_FALSE(other.TimedOut);
  kill(hung.PID, SIGKILL);
  callResult killed = finishChild(hung, 20);
  // A child ended by a signal is reported as 128 plus the signal number, so SIGKILL gives 137.
  EXPECT_EQ(killed.Status, 128 + SIGKILL);
  EXPECT_EQ(cluster.request("get", "/cluster/resources").Status, 0);
  DIR* d = opendir(cluster.dir().c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> files;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') files.push_back(e->d_name);
  closedir(d);
  // readdir returns names in no fixed order. The file named lock is expected to remain; that
  // nobody holds it is shown by the request that succeeded just before.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"calls.log", "lock", "pve", "sequence", "state.json"}));
}

TEST(callLog, RecordsEveryToolCallAsItsArgumentVector) {
  simCluster cluster;
  // Empties the log so that exactly the four calls below are in it; the control command itself is
  // not recorded.
  cluster.mustControl({"calls", "clear"});
  cluster.request("create", "/nodes/pve1/qemu/100/snapshot", {"--snapname", "with space"});
  cluster.tool({"pveversion", "-v"});
  cluster.tool({"pvesh", "get", "/cluster/nextid"});
  cluster.tool({"pvesh", "get", "/nope", "--output-format", "json"});  // failed calls too
  std::vector<json> calls = cluster.calls();
  ASSERT_EQ(calls.size(), 4u);
  // Arguments are kept as separate JSON strings, so "with space" stays one argument. The output
  // format at the end is added by request, whereas tool passes its arguments as given.
  EXPECT_EQ(calls[0], json({"pvesh", "create", "/nodes/pve1/qemu/100/snapshot", "--snapname",
                            "with space", "--output-format", "json"}));
  EXPECT_EQ(calls[1], json({"pveversion", "-v"}));
  EXPECT_EQ(calls[2], json({"pvesh", "get", "/cluster/nextid"}));
  EXPECT_EQ(calls[3][2], "/nope");
}

}  // namespace
}  // namespace simtest

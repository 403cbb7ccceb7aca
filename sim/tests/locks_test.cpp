// Locks as the platform keeps them: the API lifts a VM's lock only with
// --skiplock 1 and a container's never; pct unlock does that on the
// container's node, which the ssh stand-in reaches from another one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"

namespace simtest {
namespace {

using commandLine = std::vector<std::string>;

// One call and what it must leave behind. Status, both streams and the guest's lock are compared,
// so a refused call also has to prove that the lock stayed.
struct lockCase {
  std::string Name;
  std::vector<commandLine> Setup;  // control commands
  commandLine Argv;                // the call
  int Status;
  std::string Out;   // standard output, exactly
  std::string Err;   // standard error, exactly
  // This need not be the guest the call names: the case for the missing guest 777 looks at 101
  // instead.
  int VMID;          // the guest whose lock is checked afterwards
  std::string Lock;  // its lock then ("" for none)
};

// Holds no state, as each case builds its own cluster in the test body. The plain TEST(locks, ...)
// cases further down do not use this class; they derive from ::testing::Test.
class locks : public ::testing::TestWithParam<lockCase> {};

// "{FILES}" in a call stands for the state directory's copy of the cluster
// file system, where the simulator keeps each node's known-hosts file.
commandLine inCluster(const simCluster& cluster, commandLine argv) {
  // The state directory is a fresh temporary one per cluster, so the static table can only hold a
  // placeholder. The 7 is the length of {FILES}, and one occurrence per word is replaced.
  for (std::string& word : argv)
    if (size_t at = word.find("{FILES}"); at != std::string::npos)
      word.replace(at, 7, cluster.dir() + "/pve");
  return argv;
}

TEST_P(locks, AsThePlatformKeepsThem) {
  const lockCase& c = GetParam();
  simCluster cluster;
  // Setup runs in the order written, before the call. This matters where a case first switches the
  // host keys and then sets a lock.
  for (const commandLine& command : c.Setup) cluster.mustControl(command);
  callResult r = cluster.tool(inCluster(cluster, c.Argv));
  EXPECT_EQ(r.Status, c.Status) << r.Err;
  EXPECT_EQ(r.Out, c.Out);
  EXPECT_EQ(r.Err, c.Err);
  // A guest without a lock field reads as an empty string, so the table's "" stands for no lock.
  EXPECT_EQ(cluster.guestResource(c.VMID).value("lock", ""), c.Lock);
}

// The constants and helpers from here on must stay above lockCases: objects in one source file are
// initialised in the order of their definition, and the table copies these values while it is
// being built.
const commandLine jsonOutput = {"--output-format", "json"};
// Takes the command by value and returns the extended copy, so the shared constants stay as they
// are. With the default tail it adds the output format that simCluster::request would add; the
// table's calls go through tool(), which adds nothing.
commandLine with(commandLine a, const commandLine& tail = jsonOutput) {
  a.insert(a.end(), tail.begin(), tail.end());
  return a;
}
// The simulated ssh prints this line after its own message when it refuses a form of call. Three
// cases expect it, and since stderr is compared exactly, a change of the accepted options has to
// be made here too.
const std::string sshForm =
    "simulated form: ssh [-e none] -o BatchMode=yes [-o HostKeyAlias=NODE] [-o "
    "UserKnownHostsFile=FILE -o GlobalKnownHostsFile=none] [-o ConnectTimeout=N] [-T] [-n] "
    "[root@]NODE [--] TOOL ARG...\n";

// The platform's way to another node: its host key looked up under the
// node's name in the node's own file.
commandLine platformSsh(const std::string& node, const std::string& address,
                        const std::string& knownHostsOf, const commandLine& command) {
  // The alias, the address and the owner of the known-hosts file are separate arguments so that a
  // case can make them disagree. For example, alias pve2 with the file of pve1 must fail the host
  // key check. The {FILES} word stays unresolved until inCluster replaces it.
  commandLine argv = {"ssh",
                      "-e",
                      "none",
                      "-o",
                      "BatchMode=yes",
                      "-o",
                      "HostKeyAlias=" + node,
                      "-o",
                      "UserKnownHostsFile={FILES}/nodes/" + knownHostsOf + "/ssh_known_hosts",
                      "-o",
                      "GlobalKnownHostsFile=none",
                      "-o",
                      "ConnectTimeout=10",
                      "root@" + address,
                      "--"};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}
// Container 201 lives on pve2, while the tools act as on pve1 when run directly. The same words
// therefore fail when run locally and succeed through ssh to pve2.
const commandLine unlock201 = {"pct", "unlock", "201"};
// Switches the cluster to the merged known-hosts file. Plain ssh then passes the host key check,
// and naming a node's own file fails because that file is gone.
const commandLine mergedKeys = {"set", "host-keys", "merged"};
const std::string hostKeyFailed = "Host key verification failed.\n";

// The cases run from the API through pct to ssh. VM 104 starts out with a backup lock in the demo
// preset, so cases using it need no Setup, while containers get their lock from a control command.
// Exit codes differ by origin: refusals by the tools and failures of ssh itself give 255, and an
// unknown remote command gives 127 as from a shell. For container 301 on the offline pve3 the
// expected lock is empty although Setup has set one.
const std::vector<lockCase> lockCases = {
    {"VM lock without skiplock",
     {},
     with({"pvesh", "set", "/nodes/pve1/qemu/104/config", "--delete", "lock"}),
     255,
     "",
     "VM is locked (backup)\n",
     104,
     "backup"},
    {"VM lock with skiplock",
     {},
     with({"pvesh", "set", "/nodes/pve1/qemu/104/config", "--delete", "lock", "--skiplock", "1"}),
     0,
     "update VM 104: -delete lock -skiplock 1\n",
     "",
     104,
     ""},
    {"VM without a lock",
     {},
     with({"pvesh", "set", "/nodes/pve1/qemu/103/config", "--delete", "lock"}),
     0,
     "update VM 103: -delete lock\n",
     "cannot delete 'lock' - not set in current configuration!\n",
     103,
     ""},
    {"container lock through the API",
     {{"set", "lock", "101", "backup"}},
     with({"pvesh", "set", "/nodes/pve1/lxc/101/config", "--delete", "lock"}),
     255,
     "",
     "CT is locked (backup)\n",
     101,
     "backup"},
    {"pct unlock",
     {{"set", "lock", "101", "backup"}},
     {"pct", "unlock", "101"},
     0,
     "",
     "",
     101,
     ""},
    {"pct unlock of a container on another node",
     {{"set", "lock", "201", "backup"}},
     {"pct", "unlock", "201"},
     255,
     "",
     "Configuration file 'nodes/pve1/lxc/201.conf' does not exist\n",
     201,
     "backup"},
    {"pct unlock of a VM",
     {},
     {"pct", "unlock", "104"},
     255,
     "",
     "Configuration file 'nodes/pve1/lxc/104.conf' does not exist\n",
     104,
     "backup"},
    {"pct unlock of a guest that does not exist",
     {},
     {"pct", "unlock", "777"},
     255,
     "",
     "Configuration file 'nodes/pve1/lxc/777.conf' does not exist\n",
     101,
     ""},
    // Run on the container's node by ssh, the lookup is that node's.
    {"pct unlock by ssh on a node that does not hold the container",
     {{"set", "lock", "101", "backup"}},
     platformSsh("pve2", "10.10.10.12", "pve2", {"pct", "unlock", "101"}),
     255,
     "",
     "Configuration file 'nodes/pve2/lxc/101.conf' does not exist\n",
     101,
     "backup"},
    {"pct without a VMID",
     {},
     {"pct", "unlock"},
     255,
     "",
     "400 not enough arguments\npct unlock <vmid>\n",
     104,
     "backup"},
    {"ssh to the container's node, as the platform reaches it",
     {{"set", "lock", "201", "migrate"}},
     platformSsh("pve2", "10.10.10.12", "pve2", unlock201),
     0,
     "",
     "",
     201,
     ""},
    {"ssh with the node's file at the node's own path, which this machine lacks",
     {{"set", "lock", "201", "migrate"}},
     {"ssh", "-e", "none", "-o", "BatchMode=yes", "-o", "HostKeyAlias=pve2", "-o",
      "UserKnownHostsFile=/etc/pve/nodes/pve2/ssh_known_hosts", "-o", "GlobalKnownHostsFile=none",
      "root@10.10.10.12", "--", "pct", "unlock", "201"},
     255,
     "",
     hostKeyFailed,
     201,
     "migrate"},
    {"plain ssh where each node keeps its own host key",
     {{"set", "lock", "201", "migrate"}},
     {"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "root@10.10.10.12", "pct", "unlock",
      "201"},
     255,
     "",
     hostKeyFailed,
     201,
     "migrate"},
    {"an alias that names another node",
     {{"set", "lock", "201", "migrate"}},
     platformSsh("pve1", "10.10.10.12", "pve1", unlock201),
     255,
     "",
     hostKeyFailed,
     201,
     "migrate"},
    {"the known-hosts file of another node",
     {{"set", "lock", "201", "migrate"}},
     platformSsh("pve2", "10.10.10.12", "pve1", unlock201),
     255,
     "",
     hostKeyFailed,
     201,
     "migrate"},
    {"the alias without the node's file",
     {{"set", "lock", "201", "migrate"}},
     {"ssh", "-e", "none", "-o", "BatchMode=yes", "-o", "HostKeyAlias=pve2", "root@10.10.10.12",
      "--", "pct", "unlock", "201"},
     255,
     "",
     hostKeyFailed,
     201,
     "migrate"},
    {"plain ssh on an older cluster with the merged file",
     {mergedKeys, {"set", "lock", "201", "migrate"}},
     {"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "root@pve2", "pct", "unlock", "201"},
     0,
     "",
     "",
     201,
     ""},
    {"the alias alone on an older cluster, by address, one command word",
     {mergedKeys, {"set", "lock", "201", "migrate"}},
     {"ssh", "-T", "-e", "none", "-oBatchMode=yes", "-o", "HostKeyAlias=pve2", "10.10.10.12",
      "pct unlock 201"},
     0,
     "",
     "",
     201,
     ""},
    {"the node's file named on an older cluster that has none",
     {mergedKeys, {"set", "lock", "201", "migrate"}},
     platformSsh("pve2", "10.10.10.12", "pve2", unlock201),
     255,
     "",
     hostKeyFailed,
     201,
     "migrate"},
    {"ssh without batch mode",
     {{"set", "lock", "201", "migrate"}},
     {"ssh", "root@pve2", "pct", "unlock", "201"},
     255,
     "",
     "ssh (simulated): only batch mode is simulated (-o BatchMode=yes): no password prompt\n" +
         sshForm,
     201,
     "migrate"},
    {"ssh with a shell command",
     {{"set", "lock", "201", "migrate"}},
     {"ssh", "-o", "BatchMode=yes", "root@pve2", "pct unlock 201; reboot"},
     255,
     "",
     "ssh (simulated): the remote command must be plain words, not '201;'\n" + sshForm,
     201,
     "migrate"},
    {"ssh with an option it does not simulate",
     {},
     {"ssh", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "root@pve2", "pct", "unlock",
      "201"},
     255,
     "",
     "ssh (simulated): option '-o StrictHostKeyChecking=no' is not simulated\n" + sshForm,
     201,
     ""},
    {"ssh to a command that is not a platform tool",
     {},
     platformSsh("pve2", "pve2", "pve2", {"reboot"}),
     127,
     "",
     "bash: line 1: reboot: command not found\n",
     201,
     ""},
    {"ssh to an unknown host",
     {},
     {"ssh", "-o", "BatchMode=yes", "root@pve9", "pct", "unlock", "201"},
     255,
     "",
     "ssh: Could not resolve hostname pve9: Name or service not known\n",
     201,
     ""},
    {"ssh to an offline node",
     {{"set", "lock", "301", "backup"}},
     {"ssh", "-o", "BatchMode=yes", "root@pve3", "pct", "unlock", "301"},
     255,
     "",
     "ssh: connect to host 10.10.10.13 port 22: No route to host\n",
     301,
     ""},
    {"ssh to an offline node, timing out first",
     {{"set", "offline-delay", "30"}},
     {"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=1", "root@pve3", "pct", "unlock", "301"},
     255,
     "",
     "ssh: connect to host 10.10.10.13 port 22: Connection timed out\n",
     100,
     ""},
};

// gtest accepts only letters, digits and underscores in a parameter name, so "pct unlock of a VM"
// becomes pct_unlock_of_a_VM. Names must stay distinct after this replacement, or gtest rejects
// the suite as having duplicates.
INSTANTIATE_TEST_SUITE_P(demo, locks, ::testing::ValuesIn(lockCases), [](const auto& info) {
  std::string n = info.param.Name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(ssh, TheToolRunsAsOnTheOtherNodeAndTheCallIsLoggedOnce) {
  simCluster cluster;
  // Empties the log, so that the count below covers this one call and nothing from before it.
  cluster.mustControl({"calls", "clear"});
  // The placeholder is resolved before the call and the result kept, because the log is later
  // compared with exactly these words, real path included.
  const commandLine call = inCluster(cluster, platformSsh("pve2", "pve2", "pve2", {"pvecm", "nodes"}));
  callResult r = cluster.tool(call);
  EXPECT_EQ(r.Status, 0) << r.Err;
  // The "(local)" mark stands beside the node a tool runs on, so finding it at pve2 shows that
  // pvecm ran as on the far node.
  EXPECT_NE(r.Out.find("pve2 (local)"), std::string::npos) << r.Out;
  std::vector<json> calls = cluster.calls();
  // Fatal on purpose, since the next line indexes the first entry. A second entry would mean that
  // the tool started by ssh had been logged as well as the ssh call.
  ASSERT_EQ(calls.size(), 1u);
  // The entry is the whole ssh command line as a JSON array of words, starting with "ssh" and not
  // with pvecm.
  EXPECT_EQ(calls[0], json(call));
}

// A client on the node checks for the node's known-hosts file itself, so the
// simulator keeps one per node where the cluster keeps host keys per node,
// and none where it has the older merged file.
TEST(ssh, EachNodesKnownHostsFileExistsOnlyWhereKeysAreKeptPerNode) {
  simCluster cluster;
  // Looks at the disk directly instead of asking a tool, as a client on the node would. The path
  // is built anew on each call, so the same check serves before and after a switch.
  auto exists = [&](const std::string& node) {
    struct stat st;
    return ::stat((cluster.dir() + "/pve/nodes/" + node + "/ssh_known_hosts").c_str(), &st) == 0;
  };
  for (const char* node : {"pve1", "pve2", "pve3"}) EXPECT_TRUE(exists(node)) << node;
  // The mode is switched both ways on a live cluster: the files must vanish with the merged
  // setting and come back with the per-node one, for the offline pve3 too.
  cluster.mustControl(mergedKeys);
  for (const char* node : {"pve1", "pve2", "pve3"}) EXPECT_FALSE(exists(node)) << node;
  cluster.mustControl({"set", "host-keys", "node"});
  for (const char* node : {"pve1", "pve2", "pve3"}) EXPECT_TRUE(exists(node)) << node;
}

TEST(locks, ABackupThatFailsLetsGoOfItsLock) {
  simCluster cluster;
  // Makes the next backup task end with this error text. The text comes back on stderr below,
  // while pvesh itself still exits 0, so the exit status alone does not show that the job failed.
  cluster.mustControl({"set", "fail", "vzdump", "job errors"});
  callResult r =
      cluster.request("create", "/nodes/pve1/vzdump", {"--vmid", "101", "--storage", "local"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "job errors\n");
  // Asks for the field to be absent, which is stricter than the table's check, where an empty
  // string would pass as well.
  EXPECT_FALSE(cluster.guestResource(101).contains("lock"));
}

TEST(locks, TheAnswerAtOnceModeKeepsItsSimplerRule) {
  simCluster cluster;
  cluster.answerAtOnce();  // on purpose: the rule the console's first tests met
  // The same request without --skiplock is refused with 255 in the table's first case, which runs
  // in foreground mode. Here it succeeds, prints nothing and removes the lock, so the two modes
  // must keep separate rules.
  callResult r = cluster.request("set", "/nodes/pve1/qemu/104/config", {"--delete", "lock"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_FALSE(cluster.guestResource(104).contains("lock"));
}

}  // namespace
}  // namespace simtest

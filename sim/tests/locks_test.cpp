// Locks as the platform keeps them: the API lifts a VM's lock only with
// --skiplock 1 and a container's never; pct unlock does that on the
// container's node, which the ssh stand-in reaches from another one.
#include <gtest/gtest.h>

#include "harness.h"

namespace simtest {
namespace {

using commandLine = std::vector<std::string>;

// One call against a fresh cluster. The guest's lock is checked after refused calls too, which
// shows whether a refusal left it alone.
struct lockCase {
  std::string Name;
  std::vector<commandLine> Setup;  // control commands
  commandLine Argv;                // the call
  int Status;
  std::string Out;   // standard output, exactly
  std::string Err;   // standard error, exactly
  int VMID;          // the guest whose lock is checked afterwards
  std::string Lock;  // its lock then ("" for none)
};

class locks : public ::testing::TestWithParam<lockCase> {};

// Each case builds its own cluster, so a lock set or lifted in one case cannot reach another.
// Setup has to succeed before the call, and the call goes through tool, where the first word of
// Argv chooses pvesh, pct or ssh.
TEST_P(locks, AsThePlatformKeepsThem) {
  const lockCase& c = GetParam();
  simCluster cluster;
  for (const commandLine& command : c.Setup) cluster.mustControl(command);
  callResult r = cluster.tool(c.Argv);
  EXPECT_EQ(r.Status, c.Status) << r.Err;
  EXPECT_EQ(r.Out, c.Out);
  EXPECT_EQ(r.Err, c.Err);
  // A guest without a lock has no such key, and the default turns that into "", the value the
  // table uses for none.
  EXPECT_EQ(cluster.guestResource(c.VMID).value("lock", ""), c.Lock);
}

// Must stay above lockCases: objects at namespace scope in one file are initialised from top to
// bottom, and the table reads this one through the default argument of with. The same holds for
// sshForm.
const commandLine jsonOutput = {"--output-format", "json"};
// Takes the command by value, so a braced list in the table can be extended and returned without
// touching anything shared.
commandLine with(commandLine a, const commandLine& tail = jsonOutput) {
  a.insert(a.end(), tail.begin(), tail.end());
  return a;
}
const std::string sshForm =
    "simulated form: ssh -o BatchMode=yes [-o ConnectTimeout=N] [-T] [-n] [root@]NODE TOOL "
    "ARG...\n";

// VM 104 is locked (backup) from the start, while the container locks come from Setup. Deleting a
// lock that is not set still exits 0, with a note on standard error. The two offline cases differ
// in which wait ends first: with the harness's delay of 0.05 s the connection fails with "No route
// to host", but with a delay of 30 s ConnectTimeout=1 runs out first and gives "Connection timed
// out". For 301 the expected lock is "" although Setup set one and the call failed, so that value
// does not mean an unlock took place.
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
     2,
     "",
     "unable to find configuration file for VM 201 on node pve1\n",
     201,
     "backup"},
    {"pct unlock of a VM",
     {},
     {"pct", "unlock", "104"},
     2,
     "",
     "unable to find configuration file for VM 104 on node pve1\n",
     104,
     "backup"},
    {"pct without a VMID",
     {},
     {"pct", "unlock"},
     255,
     "",
     "400 not enough arguments\npct unlock <vmid>\n",
     104,
     "backup"},
    {"ssh to the container's node",
     {{"set", "lock", "201", "migrate"}},
     {"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "root@pve2", "pct", "unlock", "201"},
     0,
     "",
     "",
     201,
     ""},
    {"ssh by address, one command word",
     {{"set", "lock", "201", "migrate"}},
     {"ssh", "-T", "-oBatchMode=yes", "10.10.10.12", "pct unlock 201"},
     0,
     "",
     "",
     201,
     ""},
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
     {"ssh", "-o", "BatchMode=yes", "root@pve2", "reboot"},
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

INSTANTIATE_TEST_SUITE_P(demo, locks, ::testing::ValuesIn(lockCases), [](const auto& info) {
  std::string n = info.param.Name;
  // GoogleTest accepts only letters, digits and underscores here, so "ssh by address, one command
  // word" becomes "ssh_by_address__one_command_word". Names must still differ after this. The cast
  // matters because isalnum is undefined for negative char values.
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// Output marked "pve2 (local)" shows that the tool took the ssh target as its own node. The log
// must then hold the ssh call as typed, with no second entry for the pvecm run inside it.
TEST(ssh, TheToolRunsAsOnTheOtherNodeAndTheCallIsLoggedOnce) {
  simCluster cluster;
  // Empties the log first, so that the size check below counts the ssh call alone.
  cluster.mustControl({"calls", "clear"});
  callResult r = cluster.tool({"ssh", "-o", "BatchMode=yes", "root@pve2", "pvecm", "nodes"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("pve2 (local)"), std::string::npos) << r.Out;
  std::vector<json> calls = cluster.calls();
  // Has to be an ASSERT, since calls[0] on the next line needs an entry to exist.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], json({"ssh", "-o", "BatchMode=yes", "root@pve2", "pvecm", "nodes"}));
}

TEST(locks, ABackupThatFailsLetsGoOfItsLock) {
  simCluster cluster;
  cluster.mustControl({"set", "fail", "vzdump", "job errors"});
  callResult r =
      cluster.request("create", "/nodes/pve1/vzdump", {"--vmid", "101", "--storage", "local"});
  // The request itself exits 0 although the job failed; the failure shows only on standard error.
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "job errors\n");
  EXPECT_FALSE(cluster.guestResource(101).contains("lock"));
}

// The same deletion as the table's "VM lock without skiplock" case, which exits 255 in foreground
// mode. Here it succeeds without --skiplock, prints nothing on standard output and the lock is
// gone.
TEST(locks, TheAnswerAtOnceModeKeepsItsSimplerRule) {
  simCluster cluster;
  cluster.answerAtOnce();  // on purpose: the rule the console's first tests met
  callResult r = cluster.request("set", "/nodes/pve1/qemu/104/config", {"--delete", "lock"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_FALSE(cluster.guestResource(104).contains("lock"));
}

}  // namespace
}  // namespace simtest

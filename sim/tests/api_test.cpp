// Answers of pvesh reads: shapes and JSON value kinds the console relies
// on, the error answers of wrong command lines, and the order of lists.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include "harness.h"

namespace simtest {
namespace {

// Returns the first entry whose `key` equals `value`, or null if there is none. The pointer leads
// into `list`, so it must not outlive the answer it was found in.
const json* findBy(const json& list, const std::string& key, const json& value) {
  // Lists mix entries of different kinds, and not all have the same keys. contains has to come
  // first because [] on a const object requires the key to exist.
  for (const json& e : list)
    if (e.contains(key) && e[key] == value) return &e;
  return nullptr;
}

// One row of the read table: Path and Params are sent as a `get`, and the parsed answer is handed
// to Check. Name ends up in the name of the test.
struct readCase {
  std::string Name;
  std::string Path;
  std::vector<std::string> Params;
  // Holds the test's assertions. It must return void, since a failing ASSERT leaves its function
  // with a plain return; that ends only the check, not the test around it.
  std::function<void(const json&)> Check;
};

class reads : public ::testing::TestWithParam<readCase> {};

TEST_P(reads, AnswerHasThePlatformsShape) {
  // Each case gets a new cluster, so the cases can run alone or in any order.
  simCluster cluster;
  json answer = cluster.get(GetParam().Path, GetParam().Params);
  GetParam().Check(answer);
}

// The guest IDs, names and counts in these checks describe the cluster that simCluster sets up by
// default. A change to that cluster has to be carried over here.
const std::vector<readCase> readCases = {
    {"resources",
     "/cluster/resources",
     {},
     [](const json& r) {
       // Must be an ASSERT: the lines after it index into the answer, which makes sense only for
       // an array.
       ASSERT_TRUE(r.is_array());
       // Pools come first.
       EXPECT_EQ(r[0]["type"], "pool");
       // The ID is made from the entry's own name, so pool "prod" must have the ID "/pool/prod".
       EXPECT_EQ(r[0]["id"], "/pool/" + r[0]["pool"].get<std::string>());
       const json& web = *findBy(r, "id", "qemu/100");
       EXPECT_TRUE(web["vmid"].is_number_integer());
       // The flag is the number 0 or 1. A JSON true or false would fail here.
       EXPECT_TRUE(web["template"].is_number_integer());
       EXPECT_TRUE(web["cpu"].is_number_float());
       EXPECT_TRUE(web["maxmem"].is_number_integer());
       EXPECT_EQ(web["status"], "running");
       EXPECT_EQ(web["pool"], "prod");
       EXPECT_EQ((*findBy(r, "vmid", 9000))["template"], 1);
       EXPECT_EQ((*findBy(r, "vmid", 104))["lock"], "backup");
       // In this list a paused VM says so in `status`; the VM's own status answer is checked for
       // it in `qmpstatus`.
       EXPECT_EQ((*findBy(r, "vmid", 200))["status"], "paused");
       // A guest on the offline node: only where it is, not what it is.
       const json& silent = *findBy(r, "vmid", 300);
       // Compares the whole object, so any further field, such as a name or a memory size, fails
       // the test as well as a missing one.
       EXPECT_EQ(silent, json({{"id", "qemu/300"},
                               {"node", "pve3"},
                               {"status", "unknown"},
                               {"type", "qemu"},
                               {"vmid", 300}}));
       EXPECT_EQ((*findBy(r, "id", "node/pve3"))["status"], "offline");
       // Guests are ordered by their ID as text.
       std::vector<int> ids;
       for (const json& e : r)
         if (e["type"] == "qemu" || e["type"] == "lxc") ids.push_back(e["vmid"]);
       // Gives the position of an ID in the answer, or ids.size() when it is not there.
       auto at = [&](int id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
       // As text "100" < "1000" < "101", whereas an order by number would put 1000 after 101.
       EXPECT_LT(at(100), at(1000));
       EXPECT_LT(at(1000), at(101));
     }},
    {"resources of type vm",
     "/cluster/resources",
     {"--type", "vm"},
     [](const json& r) {
       for (const json& e : r) EXPECT_TRUE(e["type"] == "qemu" || e["type"] == "lxc") << e;
       // A lower limit, so new guests can be added to the cluster without touching this test. It
       // also catches an empty list, which the loop above would pass.
       EXPECT_GE(r.size(), 15u);
     }},
    {"resources of type storage",
     "/cluster/resources",
     {"--type", "storage"},
     [](const json& r) {
       // Without this an empty answer would satisfy the loop below.
       ASSERT_FALSE(r.empty());
       for (const json& e : r) EXPECT_EQ(e["type"], "storage");
       // Storages are listed once for each node, so the ID carries both names:
       // storage/pve1/local-lvm.
       const json& lvm = *findBy(r, "id", "storage/pve1/local-lvm");
       EXPECT_TRUE(lvm["maxdisk"].is_number_integer());
       // The storage belongs to the offline node, so its state cannot be known.
       EXPECT_EQ((*findBy(r, "id", "storage/pve3/local"))["status"], "unknown");
     }},
    {"resources of type node",
     "/cluster/resources",
     {"--type", "node"},
     [](const json& r) { EXPECT_EQ(r.size(), 3u); }},
    {"resources of type sdn",
     "/cluster/resources",
     {"--type", "sdn"},
     [](const json& r) { EXPECT_EQ(r[0]["type"], "sdn"); }},
    {"recent tasks",
     "/cluster/tasks",
     {},
     [](const json& r) {
       // Guards against an empty list, for which the loop would check nothing.
       ASSERT_FALSE(r.empty());
       for (const json& e : r) {
         EXPECT_TRUE(e["upid"].is_string());
         EXPECT_TRUE(e["starttime"].is_number_integer());
       }
     }},
    {"nodes",
     "/nodes",
     {},
     [](const json& r) {
       // Collecting "node=status" pairs in a set makes the comparison independent of the list's
       // order, which can change when shuffling is on.
       std::set<std::string> names;
       for (const json& e : r)
         names.insert(e["node"].get<std::string>() + "=" + e["status"].get<std::string>());
       EXPECT_EQ(names, (std::set<std::string>{"pve1=online", "pve2=online", "pve3=offline"}));
     }},
    {"node status",
     "/nodes/pve1/status",
     {},
     [](const json& r) {
       // Checks the kind of value and not the amount: sizes have to be whole JSON numbers, not
       // strings or fractions.
       EXPECT_TRUE(r["memory"]["total"].is_number_integer());
       EXPECT_TRUE(r["cpuinfo"].is_object());
       EXPECT_TRUE(r["loadavg"].is_array());
       EXPECT_EQ(r["loadavg"].size(), 3u);
       EXPECT_TRUE(r["loadavg"][0].is_string());  // as /proc/loadavg writes them
       EXPECT_TRUE(r["uptime"].is_number_integer());
       EXPECT_EQ(r["cpu"], 0);  // the CLI measures over no time at all
       EXPECT_TRUE(r["rootfs"]["used"].is_number_integer());
       EXPECT_TRUE(r["rootfs"]["total"].is_number_integer());
       EXPECT_TRUE(r["kversion"].is_string());
       EXPECT_TRUE(r["cpuinfo"]["cpus"].is_number_integer());
     }},
    {"container status",
     "/nodes/pve1/lxc/101/status/current",
     {},
     [](const json& r) {
       EXPECT_EQ(r["type"], "lxc");
       EXPECT_TRUE(r["maxswap"].is_number_integer());
       EXPECT_GT(r["disk"].get<int64_t>(), 0);  // measured for a container
       EXPECT_TRUE(r["ha"].is_object());
     }},
    {"node status through localhost",
     "/nodes/localhost/status",
     {},
     [](const json& r) { EXPECT_TRUE(r.contains("pveversion")); }},
    {"VM status",
     "/nodes/pve1/qemu/100/status/current",
     {},
     [](const json& r) {
       EXPECT_EQ(r["status"], "running");
       EXPECT_EQ(r["vmid"], 100);
       EXPECT_TRUE(r["ha"].is_object());
       // The field is there with the value null; it is not left out.
       EXPECT_TRUE(r["freemem"].is_null());
       EXPECT_EQ(r["disk"], 0);  // QEMU reports no use of a VM's disks
       EXPECT_TRUE(r["maxdisk"].is_number_integer());
       EXPECT_TRUE(r["uptime"].is_number_integer());
     }},
    {"paused VM status",
     "/nodes/pve2/qemu/200/status/current",
     {},
     [](const json& r) { EXPECT_EQ(r["qmpstatus"], "paused"); }},
    {"VM config",
     "/nodes/pve1/qemu/100/config",
     {},
     [](const json& r) {
       EXPECT_EQ(r["memory"], "4096");  // a string on current versions
       // Unlike `memory` above, these come as numbers, so a reader cannot treat all settings
       // alike.
       EXPECT_TRUE(r["cores"].is_number_integer());
       EXPECT_TRUE(r["sockets"].is_number_integer());
       EXPECT_TRUE(r["balloon"].is_number_integer());
       EXPECT_TRUE(r["cpuunits"].is_number_integer());
       EXPECT_TRUE(r["digest"].is_string());
     }},
    {"VM config with cpulimit",
     "/nodes/pve1/qemu/103/config",
     {},
     [](const json& r) { EXPECT_EQ(r["cpulimit"], "2.5"); }},
    {"container config",
     "/nodes/pve1/lxc/101/config",
     {},
     [](const json& r) {
       EXPECT_EQ(r["hostname"], "db01");
       // A container's memory is a number, while the VM config above gives it as the string
       // "4096".
       EXPECT_TRUE(r["memory"].is_number_integer());
       EXPECT_TRUE(r["swap"].is_number_integer());
     }},
    {"snapshots",
     "/nodes/pve1/qemu/100/snapshot",
     {},
     [](const json& r) {
       // "current" stands for the guest's present state and not for a snapshot that was taken. Its
       // parent names the snapshot that state builds on.
       const json& current = *findBy(r, "name", "current");
       EXPECT_EQ(current["parent"], "before-upgrade");
       const json& before = *findBy(r, "name", "before-upgrade");
       // The description must contain a line break, which shows that text of several lines comes
       // through the JSON unharmed.
       EXPECT_NE(before["description"].get<std::string>().find('\n'), std::string::npos);
       EXPECT_TRUE(before["snaptime"].is_number_integer());
     }},
    {"snapshots of a guest without any",
     "/nodes/pve1/qemu/103/snapshot",
     {},
     [](const json& r) {
       // A guest without snapshots does not get an empty list: the "current" entry is still there,
       // and it has no time because it was never taken.
       ASSERT_EQ(r.size(), 1u);
       EXPECT_EQ(r[0]["name"], "current");
       EXPECT_FALSE(r[0].contains("snaptime"));
     }},
    {"pools",
     "/pools",
     {},
     [](const json& r) {
       EXPECT_EQ(r.size(), 4u);
       EXPECT_NE((*findBy(r, "poolid", "prod"))["comment"].get<std::string>().find('\n'),
                 std::string::npos);
       // A pool without a comment leaves the key out altogether, so readers must not expect an
       // empty string.
       EXPECT_FALSE(findBy(r, "poolid", "lab")->contains("comment"));
     }},
    {"backup storages",
     "/nodes/pve1/storage",
     {"--content", "backup", "--enabled", "1"},
     [](const json& r) {
       std::set<std::string> ids;
       for (const json& e : r) {
         ids.insert(e["storage"]);
         EXPECT_TRUE(e["avail"].is_number_integer());
         EXPECT_TRUE(e["type"].is_string());
       }
       EXPECT_EQ(ids, (std::set<std::string>{"local", "pbs"}));  // usb-backup is disabled
     }},
    {"directory backups",
     "/nodes/pve1/storage/local/content",
     {"--content", "backup"},
     [](const json& r) {
       // Each flag stays true once a matching entry was seen. Both must be set at the end, so the
       // list has to hold at least one VM backup and one container backup.
       bool vm = false, ct = false;
       for (const json& e : r) {
         std::string id = e["volid"];
         // A find result of 0 means that the ID starts with this text; a match further in does not
         // count.
         vm = vm || id.find("local:backup/vzdump-qemu-") == 0;
         ct = ct || id.find("local:backup/vzdump-lxc-") == 0;
         EXPECT_TRUE(e["size"].is_number_integer());
         EXPECT_TRUE(e["ctime"].is_number_integer());
         EXPECT_EQ(e["content"], "backup");
       }
       EXPECT_TRUE(vm && ct);
     }},
    {"backup server backups",
     "/nodes/pve2/storage/pbs/content",
     {"--content", "backup"},
     [](const json& r) {
       // The kind of guest, its ID and a UTC time ending in Z make up the name. regex_match must
       // cover the whole text, so anything before or after this form fails.
       std::regex form(
           "pbs:backup/(vm|ct)/[0-9]+/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
       ASSERT_FALSE(r.empty());
       for (const json& e : r)
         EXPECT_TRUE(std::regex_match(e["volid"].get<std::string>(), form)) << e;
     }},
    {"next free ID", "/cluster/nextid", {}, [](const json& r) { EXPECT_EQ(r, "106"); }},
};

// GoogleTest accepts only letters, digits and underscores in these names, so "VM config with
// cpulimit" becomes "VM_config_with_cpulimit". Case names must still differ after this change,
// because duplicates are refused.
INSTANTIATE_TEST_SUITE_P(demo, reads, ::testing::ValuesIn(readCases), [](const auto& info) {
  std::string n = info.param.Name;
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // have.
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

using commandLine = std::vector<std::string>;

// A command line with the exact exit status it must give and a piece of text that must occur
// somewhere in its error output.
struct errorCase {
  std::vector<std::string> Argv;
  int Status;
  std::string StderrPart;
};

// Runs each wrong command and checks three things: its status, part of its message, and that
// nothing was written to standard output. The cases share one cluster because each command is
// expected to be refused.
TEST(errors, WrongCommandLinesFailLoudly) {
  simCluster cluster;
  // A real task that belongs to pve2. Asking pve1 for it must give "no such task", a different
  // answer from the one for an ID that cannot be parsed. It is started before the table because
  // one of the paths contains its ID.
  std::string foreign = cluster.startTask("create", "/nodes/pve2/lxc/201/status/stop");
  // Three statuses are expected: 1 when a path has no handler for the method, 2 when a
  // configuration file, snapshot or storage does not exist, and 255 for everything else, from
  // failed parameter checks to locked guests and unreachable nodes.
  const std::vector<errorCase> cases = {
      {commandLine{"pvesh", "get", "/nope"}, 1, "No 'get' handler defined for '/nope'"},
      {commandLine{"pvesh", "delete", "/cluster/resources"}, 1, "No 'delete' handler"},
      {commandLine{"pvesh", "get", "/cluster/resources", "--type", "pool"}, 255,
       "400 Parameter verification failed.\ntype: value 'pool' does not have a value in the "
       "enumeration 'vm, storage, node, sdn'\n\npvesh get"},
      {commandLine{"pvesh", "get", "/nodes/pve1/qemu/201/config"}, 2,
       "Configuration file 'nodes/pve1/qemu-server/201.conf' does not exist"},
      {commandLine{"pvesh", "get", "/nodes/pve1/lxc/100/config"}, 2,
       "Configuration file 'nodes/pve1/lxc/100.conf' does not exist"},
      {commandLine{"pvesh", "get", "/nodes/pve1/qemu/abc/config"}, 255,
       "vmid: type check ('integer') failed"},
      {commandLine{"pvesh", "create", "/nodes/pve1/qemu/100/snapshot"}, 255,
       "snapname: property is missing and it is not optional"},
      {commandLine{"pvesh", "create", "/nodes/pve1/qemu/100/snapshot", "--snapname", "a1",
                   "--bogus", "1"},
       255, "bogus: property is not defined in schema"},
      {commandLine{"pvesh", "create", "/nodes/pve1/qemu/100/status/shutdown", "--timeout", "soon"},
       255, "timeout: type check ('integer') failed - got 'soon'"},
      {commandLine{"pvesh", "get", "/nodes/nosuch/status"}, 255, "hostname lookup 'nosuch' failed"},
      {commandLine{"pvesh", "get", "/nodes/pve3/status"}, 255, "No route to host"},
      {commandLine{"pvesh", "create", "/nodes/pve1/qemu/100/snapshot/nosuch/rollback"}, 2,
       "snapshot 'nosuch' does not exist"},
      {commandLine{"pvesh", "delete", "/nodes/pve1/qemu/100/snapshot/nosuch"}, 2,
       "snapshot 'nosuch' does not exist"},
      {commandLine{"pvesh", "get", "/nodes/pve1/storage/nosuch/content", "--content", "backup"}, 2,
       "storage 'nosuch' does not exist"},
      {commandLine{"pvesh", "create", "/nodes/pve1/qemu/104/status/start"}, 255,
       "VM is locked (backup)"},
      {commandLine{"pvesh", "create", "/nodes/pve1/lxc/101/status/start"}, 255,
       "CT 101 already running"},
      {commandLine{"pvesh", "create", "/nodes/pve1/lxc/101/migrate", "--target", "pve2"}, 255,
       "running container can only be migrated in restart mode"},
      {commandLine{"pvesh", "create", "/nodes/pve1/vzdump", "--vmid", "100", "--storage",
                   "local-lvm"},
       255, "storage 'local-lvm' does not support backups"},
      {commandLine{"pvesh", "create", "/nodes/pve1/vzdump", "--vmid", "100", "--mode", "fast"}, 255,
       "mode: value 'fast' does not have a value in the enumeration"},
      {commandLine{"pvesh", "create", "/nodes/pve1/qemu", "--vmid", "100", "--archive",
                   "local:backup/none.vma.zst"},
       255, "already exists on node 'pve1'"},
      {commandLine{"pvesh", "get", "/nodes/pve1/tasks/" + foreign + "/status"}, 255,
       "upid: no such task"},
      {commandLine{"pvesh", "get", "/nodes/pve1/tasks/UPID:bad/status"}, 255,
       "unable to parse worker upid"},
      {commandLine{"pvesh", "fly"}, 255, "unknown command 'pvesh fly'"},
      {commandLine{"pvesh", "get"}, 255, "not enough arguments"},
  };
  for (const errorCase& c : cases) {
    std::vector<std::string> argv = c.Argv;
    // Only commands that have a path get the JSON option. "pvesh get" is there to test a missing
    // argument and "pvesh fly" an unknown command, so both must be run exactly as they stand.
    if (argv.size() > 2) {
      argv.push_back("--output-format");
      argv.push_back("json");
    }
    callResult r = cluster.tool(argv);
    // Taken from c.Argv, so a failure shows the command as the table has it, without the added
    // options.
    std::string what = ::testing::PrintToString(c.Argv);
    EXPECT_EQ(r.Status, c.Status) << what << "\n" << r.Err;
    EXPECT_NE(r.Err.find(c.StderrPart), std::string::npos) << what << "\n" << r.Err;
    // An error must leave standard output empty, so that a program reading the answer never takes
    // a message for data.
    EXPECT_EQ(r.Out, "") << what;
  }
}

// The ID is a JSON string, so the JSON form has quotes around it and the plain form does not. Both
// end in one newline.
TEST(answers, NextIdIsQuotedInJsonAndBareWithoutIt) {
  simCluster cluster;
  callResult quoted = cluster.tool({"pvesh", "get", "/cluster/nextid", "--output-format", "json"});
  callResult bare = cluster.tool({"pvesh", "get", "/cluster/nextid"});
  EXPECT_EQ(quoted.Out, "\"106\"\n");
  EXPECT_EQ(bare.Out, "106\n");
}

TEST(answers, AreOneCompactLineWithSortedKeys) {
  simCluster cluster;
  callResult r = cluster.request("get", "/nodes/pve1/qemu/100/config");
  ASSERT_EQ(r.Status, 0);
  // The first newline must be the last character, so there is exactly one: in "{}\n" it is at
  // position 2 of 3.
  EXPECT_EQ(r.Out.find('\n'), r.Out.size() - 1);
  // rfind with position 0 can match only at the very start, which makes this a test for a prefix.
  EXPECT_EQ(r.Out.rfind("{\"balloon\":", 0), 0u) << r.Out;  // sorted: balloon, boot, cores...
  // Searches the whole line, values included, so it holds only while no setting of this VM
  // contains a colon followed by a space.
  EXPECT_EQ(r.Out.find(": "), std::string::npos);
}

TEST(answers, UnorderedListsChangeOrderOnlyWhenShuffling) {
  simCluster cluster;
  // Asks anew on every call and joins the names in the order received, so two different orders
  // give two different strings.
  auto order = [&] {
    std::string names;
    for (const json& n : cluster.get("/nodes")) names += n["node"].get<std::string>() + " ";
    return names;
  };
  std::set<std::string> unshuffled;
  // A set keeps equal strings once, so its size is the number of different orders among the eight
  // calls.
  for (int i = 0; i < 8; ++i) unshuffled.insert(order());
  EXPECT_EQ(unshuffled.size(), 1u);
  cluster.mustControl({"set", "shuffle", "on"});
  std::set<std::string> shuffled;
  for (int i = 0; i < 8; ++i) shuffled.insert(order());
  // Asks for more than one order and not for eight: three nodes can be arranged in only 6 ways.
  EXPECT_GT(shuffled.size(), 1u);
}

TEST(answers, ShuffledOrderRepeatsForTheSameSeedAndCallNumber) {
  // Each run builds its own cluster with the same seed, so the count of calls starts from the
  // beginning both times.
  auto sequence = [] {
    simCluster cluster("demo", {"--seed", "7"});
    cluster.mustControl({"set", "shuffle", "on"});
    std::string all;
    // Joins the raw output of five calls, so the order must repeat at every step and not just for
    // the first answer.
    for (int i = 0; i < 5; ++i) all += cluster.request("get", "/nodes/pve1/storage").Out;
    return all;
  };
  EXPECT_EQ(sequence(), sequence());
}

}  // namespace
}  // namespace simtest

/*
 * Checks the cluster report, a single string with a node, a storage and a guest section, character
 * by character. Small builders make resource entries, each test passes a list of them to
 * overviewText, and the expected text is mostly the shared section headers joined with the rows
 * that list should give. One flat list feeds all three sections, and the running counts in the
 * node rows come from the guest entries in it. A change to a heading or a column width therefore
 * shows up in nearly every test.
 */
#include "reports/overview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnfold {
namespace {

// A double, so that tests can ask for fractional sizes such as 399.6 GiB.
constexpr double gibibyte = 1073741824.0;

// The storage and guest headers below start with the blank line that separates sections; this one
// does not, because it opens the report. Joined in order, the three give a report without rows.
const std::string nodeHeader =
    "NODES\n"
    "NODE             STATUS    CPU     MEMORY (GiB)         VMs/CTs running\n";
const std::string storageHeader =
    "\nSTORAGE\n"
    "STORAGE              NODE             STATUS     USED\n";
const std::string guestHeader =
    "\nGUESTS\n"
    "ID       TYPE   NAME                       STATUS     NODE             POOL\n";

// An entry as the API would list it, with only the keys a test sets.
resource entry(std::string type, std::string onNode, std::string status) {
  resource r;
  r.Type = std::move(type);
  r.Node = std::move(onNode);
  r.Status = std::move(status);
  return r;
}

// The name goes into the Node field, the same field that says where a storage or guest lives,
// which is how guests are matched to their node. Figures left out are zero, as for a node that
// reports none.
resource node(std::string name, std::string status, double cpu = 0, double mem = 0,
              double maxMem = 0) {
  resource r = entry("node", std::move(name), std::move(status));
  r.CPU = cpu;
  r.Mem = mem;
  r.MaxMem = maxMem;
  return r;
}

// Here the name has a field of its own, and Node holds the node that offers the storage.
resource storage(std::string name, std::string onNode, std::string status, double disk = 0,
                 double maxDisk = 0) {
  resource r = entry("storage", std::move(onNode), std::move(status));
  r.Storage = std::move(name);
  r.Disk = disk;
  r.MaxDisk = maxDisk;
  return r;
}

// The ID is passed as text, so a test can also give one that is no whole number, or an empty one.
// A templ of "1" marks a template.
resource vm(std::string type, std::string vmid, std::string name, std::string status,
            std::string onNode, std::string pool = "", std::string templ = "") {
  resource r = entry(std::move(type), std::move(onNode), std::move(status));
  r.Name = std::move(name);
  r.VMID = std::move(vmid);
  r.Pool = std::move(pool);
  r.Template = std::move(templ);
  return r;
}

TEST(overviewText, ExampleReportToTheCharacter) {
  // Guest 101 is listed before 100 and comes out after it. Alpha shows 1/2 because web runs and db
  // is stopped, a CPU figure of 0.052 is written as 5.2%, and 100 of 400 GiB gives 25.0%.
  const std::vector<resource> res = {
      node("alpha", "online", 0.052, 8 * gibibyte, 32 * gibibyte),
      vm("lxc", "101", "db", "stopped", "alpha"),
      node("beta", "offline"),  // a node that is down reports no figures
      storage("local-lvm", "alpha", "available", 100 * gibibyte, 400 * gibibyte),
      storage("cephfs", "beta", "available"),
      vm("qemu", "100", "web", "running", "alpha", "prod"),
  };
  // The whole text is written out here instead of using the header constants, so the layout can be
  // read in one place. The last row ends in spaces because the NODE cell is padded even when the
  // pool after it is empty.
  EXPECT_EQ(overviewText(res),
            "NODES\n"
            "NODE             STATUS    CPU     MEMORY (GiB)         VMs/CTs running\n"
            "alpha            online      5.2%     8.0 / 32.0       1/2\n"
            "beta             offline     0.0%     0.0 / 0.0        0/0\n"
            "\n"
            "STORAGE\n"
            "STORAGE              NODE             STATUS     USED\n"
            "local-lvm            alpha            available   25.0% of 400 GiB\n"
            "cephfs               beta             available    0.0% of 0 GiB\n"
            "\n"
            "GUESTS\n"
            "ID       TYPE   NAME                       STATUS     NODE             POOL\n"
            "100      qemu   web                        running    alpha            prod\n"
            "101      lxc    db                         stopped    alpha            \n");
}

TEST(overviewText, EmptyListKeepsEverySection) {
  // Only the guest section says (none); the node and storage sections are left with their headings
  // alone.
  EXPECT_EQ(overviewText({}), nodeHeader + storageHeader + guestHeader + "(none)\n");
}

TEST(overviewText, StorageFillLevelAndSize) {
  // The percentage is taken from the exact figures and the size is rounded to whole GiB
  // separately. So 399.6 GiB reads as 400 while its fill level stays 100.0%, and tiny shows a size
  // of 0 GiB although its real size, 0.4 GiB, is not zero.
  const std::vector<resource> res = {
      storage("zero-size", "alpha", "available", 5 * gibibyte, 0),  // used but no size: no division
      storage("no-figures", "alpha", "unknown"),
      storage("third", "alpha", "available", 1 * gibibyte, 3 * gibibyte),
      storage("full", "alpha", "available", 399.6 * gibibyte, 399.6 * gibibyte),
      storage("tiny", "alpha", "available", 1, 0.4 * gibibyte),
      // A status longer than its column is written whole and shifts the row.
      storage("moving", "alpha", "maintenance", 0, 1 * gibibyte),
  };
  EXPECT_EQ(overviewText(res),
            nodeHeader + storageHeader +
                "zero-size            alpha            available    0.0% of 0 GiB\n"
                "no-figures           alpha            unknown      0.0% of 0 GiB\n"
                "third                alpha            available   33.3% of 3 GiB\n"
                "full                 alpha            available  100.0% of 400 GiB\n"
                "tiny                 alpha            available    0.0% of 0 GiB\n"
                "moving               alpha            maintenance   0.0% of 1 GiB\n" +
                guestHeader + "(none)\n");
}

TEST(overviewText, NodeFiguresRoundToOneDecimal) {
  // CPU is a fraction of one: 1.0 becomes 100.0%, and 0.00049 is 0.049%, which rounds to 0.0%.
  // Memory of 63.96 GiB rounds up to 64.0, so a node can look full when it is not quite. The
  // four-digit figures check that the columns after them keep their place.
  const std::vector<resource> res = {
      node("busy", "online", 1.0, 63.96 * gibibyte, 64 * gibibyte),
      node("big", "online", 0.00049, 1234.56 * gibibyte, 2048 * gibibyte),
  };
  EXPECT_EQ(overviewText(res), nodeHeader +
                                   "busy             online    100.0%    64.0 / 64.0       0/0\n"
                                   "big              online      0.0%  1234.6 / 2048.0     0/0\n" +
                                   storageHeader + guestHeader + "(none)\n");
}

TEST(overviewText, CountsGuestsByExactNodeName) {
  // Alpha gets 2/3 from guests 100 and 101 running and 102 paused. Beta gets 1/2: the template
  // raises the total, and only 200 counts as running. The last four entries each fail for one
  // reason: a fractional ID, an empty ID, a dot in the node name, and a type other than qemu or
  // lxc.
  const std::vector<resource> res = {
      node("alpha", "online"),
      node("beta", "online"),
      node("idle", "online"),
      vm("qemu", "100", "web", "running", "alpha"),
      vm("lxc", "101", "db", "running", "alpha"),
      vm("qemu", "102", "paused-vm", "paused", "alpha"),
      // A template counts toward its node but never as running, whatever the
      // platform says of it.
      vm("qemu", "9000", "tpl", "running", "beta", "", "1"),
      vm("qemu", "200", "app", "running", "beta"),
      // On a node without an entry: counted nowhere, still listed.
      vm("lxc", "300", "orphan", "running", "gamma"),
      // Another case of the name is another node.
      vm("qemu", "301", "cased", "running", "Alpha"),
      // Entries the guest filters skip are neither listed nor counted.
      vm("qemu", "1.5", "fraction", "running", "alpha"),
      vm("lxc", "", "no-id", "running", "alpha"),
      vm("qemu", "400", "dotted", "running", "alpha.example"),
      vm("pool", "500", "not-a-guest", "running", "alpha"),
  };
  // The template's row says template in place of the running status it was given. Guests 300 and
  // 301 have rows here but raise no node's count.
  EXPECT_EQ(overviewText(res),
            nodeHeader +
                "alpha            online      0.0%     0.0 / 0.0        2/3\n"
                "beta             online      0.0%     0.0 / 0.0        1/2\n"
                "idle             online      0.0%     0.0 / 0.0        0/0\n" +
                storageHeader + guestHeader +
                "100      qemu   web                        running    alpha            \n"
                "101      lxc    db                         running    alpha            \n"
                "102      qemu   paused-vm                  paused     alpha            \n"
                "200      qemu   app                        running    beta             \n"
                "300      lxc    orphan                     running    gamma            \n"
                "301      qemu   cased                      running    Alpha            \n"
                "9000     qemu   tpl                        template   beta             \n");
}

TEST(overviewText, LongNamesAreCutByCodePoints) {
  // 22 and 23 code points, with two- and three-byte characters; the two ASCII
  // node names agree in their first 16 characters and are still counted apart.
  const std::vector<resource> res = {
      node("überwachungsknoten-süd", "online"),
      node("storage-cluster-node-1", "online"),
      node("storage-cluster-node-2", "online"),
      node("ñ", "online"),
      storage("größenänderungsspeicher", "überwachungsknoten-süd", "available"),
      storage("ü-store", "storage-cluster-node-2", "available"),
      storage("exactly-twenty-chars", "sixteen-chars-ab", "available"),
      vm("qemu", "100", "a", "running", "storage-cluster-node-1"),
      vm("qemu", "101", "b", "stopped", "storage-cluster-node-2"),
      vm("qemu", "102", "c", "running", "storage-cluster-node-2"),
  };
  // Names are cut to 16 code points in a node column and 20 in the storage column. Cutting by
  // bytes would end the first name a letter early, since ü takes two bytes, and could split a
  // character. Padding counts code points too, so the row for ñ stays aligned. Names of exactly 16
  // and 20 characters are written whole. The counts 1/1 and 1/2 show that guests are matched by
  // the full name, before any cut.
  EXPECT_EQ(overviewText(res),
            nodeHeader +
                "überwachungsknot online      0.0%     0.0 / 0.0        0/0\n"
                "storage-cluster- online      0.0%     0.0 / 0.0        1/1\n"
                "storage-cluster- online      0.0%     0.0 / 0.0        1/2\n"
                "ñ                online      0.0%     0.0 / 0.0        0/0\n" +
                storageHeader +
                "größenänderungsspeic überwachungsknot available    0.0% of 0 GiB\n"
                "ü-store              storage-cluster- available    0.0% of 0 GiB\n"
                "exactly-twenty-chars sixteen-chars-ab available    0.0% of 0 GiB\n" +
                guestHeader +
                "100      qemu   a                          running    storage-cluster- \n"
                "101      qemu   b                          stopped    storage-cluster- \n"
                "102      qemu   c                          running    storage-cluster- \n");
}

// Node, storage and status texts come from the cluster unchecked: a line
// feed in them cannot forge a row, nor a NUL hide the rest of the report.
TEST(overviewText, ControlCharactersInCellsAreEscaped) {
  // The explicit length 5 is needed: without it the string would be built from a C string and end
  // at the NUL, leaving just "on".
  const std::vector<resource> res = {
      node("n\nx", std::string("on\0ff", 5)),
      storage("st\nfake row", "n\nx", "\x1b[31m"),
  };
  // Each control byte becomes four visible characters, and the padding is reckoned on the escaped
  // text: n, \x0a and x take 6 of the 16 columns. The backslashes are doubled because the report
  // holds a real backslash.
  EXPECT_EQ(overviewText(res),
            nodeHeader + "n\\x0ax           on\\x00ff    0.0%     0.0 / 0.0        0/0\n" +
                storageHeader +
                "st\\x0afake row       n\\x0ax           \\x1b[31m     0.0% of 0 GiB\n" +
                guestHeader + "(none)\n");
}

// The guest section is fitted to the viewer's width; the note that a column
// was left out comes first in the whole view.
TEST(overviewText, FitsTheGuestTableToTheWidth) {
  const std::vector<resource> res = {
      vm("qemu", "100", "web", "running", "alpha", "a-pool-of-23-characters"),
  };
  // With POOL gone, NODE is the last column and its cells carry no trailing spaces, unlike in the
  // full table. The node and storage sections keep their usual layout at this width.
  EXPECT_EQ(overviewText(res, 72),
            "POOL column left out to fit; 102 columns show it.\n" + nodeHeader + storageHeader +
                "\nGUESTS\n"
                "ID       TYPE   NAME                       STATUS     NODE\n"
                "100      qemu   web                        running    alpha\n");
  // 112 columns are more than the 102 the note asks for, so nothing is dropped, no note appears,
  // and the result equals the one without a width.
  EXPECT_EQ(overviewText(res, 112), overviewText(res));
}

TEST(overviewText, KeepsTheListOrderOfNodesAndStoragesAndSortsGuests) {
  // Guests 105 and 1000 come before the entries of their nodes and are still counted, so the
  // counts do not depend on the list order. The last two entries differ from the known types by a
  // capital letter and a trailing space, and give no row.
  const std::vector<resource> res = {
      storage("zeta", "node2", "available"),
      vm("qemu", "105", "e", "stopped", "node2"),
      node("node2", "online"),
      storage("alpha", "node10", "available"),
      vm("qemu", "1000", "k", "stopped", "node10"),
      node("node10", "online"),
      vm("qemu", "100", "a", "stopped", "node2"),
      node("Node1", "unknown"),
      // Only the exact type words make a row.
      entry("Node", "x", "online"),
      entry("storage ", "node2", "available"),
  };
  // Guests sort by the number in their ID: 105 comes before 1000, where a text sort would put 1000
  // first. Nodes and storages stay as listed, with node2 ahead of node10 and zeta ahead of alpha.
  EXPECT_EQ(overviewText(res),
            nodeHeader +
                "node2            online      0.0%     0.0 / 0.0        0/2\n"
                "node10           online      0.0%     0.0 / 0.0        0/1\n"
                "Node1            unknown     0.0%     0.0 / 0.0        0/0\n" +
                storageHeader +
                "zeta                 node2            available    0.0% of 0 GiB\n"
                "alpha                node10           available    0.0% of 0 GiB\n" +
                guestHeader +
                "100      qemu   a                          stopped    node2            \n"
                "105      qemu   e                          stopped    node2            \n"
                "1000     qemu   k                          stopped    node10           \n");
}

}  // namespace
}  // namespace tarnfold

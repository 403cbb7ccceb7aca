/*
 * Turns a tool's name and arguments into the text that tool would print. runTool picks a handler
 * by name; most handlers are in this file, while pvesh, pct and ssh are answered by functions
 * declared in the other headers. A handler reads what it needs from the callContext, builds its
 * output with printf1, and returns it through text, or through usage or failure when the command
 * word is not one it answers. Handlers share no state of their own. vgs and lvs both go through
 * logicalVolumes, which keeps the volume count of one equal to the rows of the other.
 */
#include "tools.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "pct.h"
#include "pvesh.h"
#include "ssh.h"
#include "timefmt.h"

namespace sim {
namespace {

// A double, so that fractional sizes such as 794.30 GiB can be multiplied by it directly.
constexpr double bytesPerGiB = 1073741824.0;

// The attribute makes the compiler check the arguments against the format string: argument 1 is
// the format, and the values start at argument 2. It stands on a separate declaration because GCC
// does not accept it after the parameter list of a definition.
std::string printf1(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string printf1(const char* f, ...) {
  char buffer[512];
  va_list args;
  va_start(args, f);
  // vsnprintf never writes past the buffer: a result longer than 511 characters is cut there and
  // still ends in a null. Long reports are therefore put together from several short calls, not
  // made in one.
  std::vsnprintf(buffer, sizeof buffer, f, args);
  va_end(args);
  return buffer;
}

// Sets only Out; the other fields keep toolOutcome's defaults. A handler that needs more, as pvesm
// does for Err, adds it to the returned value.
toolOutcome text(std::string out) {
  toolOutcome o;
  o.Out = std::move(out);
  return o;
}

// Builds the answer to a missing or unknown command, with status 255. An empty `command` means
// none was given, so callers pass "" when there are no arguments. With tool "pvesm" and command
// "foo" the first line is "ERROR: unknown command 'pvesm foo'". `lines` must bring its own
// indentation and newlines, since it is appended as it is.
toolOutcome usage(const std::string& tool, const std::string& command, const std::string& lines) {
  std::string head = command.empty() ? "ERROR: no command specified\n"
                                     : "ERROR: unknown command '" + tool + " " + command + "'\n";
  return failure(255, head + "USAGE: " + tool + " <COMMAND> [ARGS] [OPTIONS]\n" + lines);
}

// Counts the online nodes once and uses that count in the whole status report, where each online
// node carries one vote. `nodes` prints just the membership table.
toolOutcome pvecm(callContext& ctx, const std::vector<std::string>& args) {
  std::string cmd = args.empty() ? "" : args[0];
  const clusterState& c = ctx.Cluster;
  int online = 0;
  for (const nodeRecord& n : c.Nodes)
    if (n.Status == "online") ++online;
  int total = static_cast<int>(c.Nodes.size());
  // A strict majority of all configured nodes, online or not: 3 nodes need 2 votes, 4 need 3.
  // Integer division rounds down before the 1 is added.
  int quorum = total / 2 + 1;
  // The yes or no comes from quorate, while the number printed beside it comes from the line
  // above. If one rule changes, the other must follow, or the report contradicts itself.
  const bool hasQuorum = quorate(c);
  if (cmd == "status") {
    std::string out = "Cluster information\n-------------------\n";
    out += printf1(
        "Name:             %s\nConfig Version:   7\nTransport:        knet\n"
        "Secure auth:      on\n\n",
        c.Name.c_str());
    out += "Quorum information\n------------------\n";
    out += "Date:             " + formatTime(ctx.Now, "%a %b %e %H:%M:%S %Y") + "\n";
    out += "Quorum provider:  corosync_votequorum\n";
    // "Nodes" counts online members only, unlike "Expected votes" below, which counts every
    // configured node. With one of 3 nodes offline the report shows 2 nodes, 3 expected votes, 2
    // total votes and a quorum of 2.
    out += printf1("Nodes:            %d\nNode ID:          0x00000001\nRing ID:          1.5c\n",
                   online);
    out += std::string("Quorate:          ") + (hasQuorum ? "Yes" : "No") + "\n\n";
    out += "Votequorum information\n----------------------\n";
    out += printf1("Expected votes:   %d\nHighest expected: %d\nTotal votes:      %d\n", total,
                   total, online);
    out += printf1("Quorum:           %d %s\nFlags:            %s\n\n", quorum,
                   hasQuorum ? "" : "Activity blocked", hasQuorum ? "Quorate" : "");
    out += "Membership information\n----------------------\n    Nodeid      Votes Name\n";
    int id = 1;
    for (const nodeRecord& n : c.Nodes) {
      if (n.Status == "online")
        out += printf1("0x%08x          1 %s%s\n", id, n.IP.c_str(),
                       n.Name == ctx.Here ? " (local)" : "");
      // Counts offline nodes too, so an ID depends on the position in c.Nodes and not on who is
      // online. If the second of three nodes is down, the rows show IDs 1 and 3.
      ++id;
    }
    return text(out);
  }
  if (cmd == "nodes") {
    std::string out =
        "\nMembership information\n----------------------\n    Nodeid      Votes Name\n";
    int id = 1;
    for (const nodeRecord& n : c.Nodes) {
      // Same numbering as in `status`, but with decimal IDs and node names where `status` prints
      // hexadecimal IDs and IP addresses.
      if (n.Status == "online")
        out += printf1("%10d %10d %s%s\n", id, 1, n.Name.c_str(),
                       n.Name == ctx.Here ? " (local)" : "");
      ++id;
    }
    return text(out);
  }
  return usage("pvecm", cmd,
               "       pvecm add <hostname> [OPTIONS]\n       pvecm nodes\n       pvecm status\n"
               "       pvecm expected <expected>\n       pvecm help [<extra-args>] [OPTIONS]\n");
}

// Prints one row for each storage that storageOnNode accepts for the current node, and reports
// enabled but offline ones in Err as well. Any command other than `status` ends in the usage
// error.
toolOutcome pvesm(callContext& ctx, const std::vector<std::string>& args) {
  std::string cmd = args.empty() ? "" : args[0];
  if (cmd != "status") {
    return usage("pvesm", cmd,
                 "       pvesm status [OPTIONS]\n       pvesm list <storage> [OPTIONS]\n"
                 "       pvesm help [<extra-args>] [OPTIONS]\n");
  }
  const std::string& node = ctx.Here;
  std::string out = printf1("%-18s %8s %9s %15s %15s %15s %8s\n", "Name", "Type", "Status", "Total",
                            "Used", "Available", "%");
  // Holds pointers into ctx.Cluster.Storages, so the sort leaves the cluster's own order alone.
  // They stay valid only while that list is not changed.
  std::vector<const storageRecord*> list;
  for (const storageRecord& s : ctx.Cluster.Storages)
    if (storageOnNode(s, node)) list.push_back(&s);
  std::sort(list.begin(), list.end(),
            [](const storageRecord* a, const storageRecord* b) { return a->ID < b->ID; });
  std::string err;
  for (const storageRecord* s : list) {
    // A storage that is disabled or offline shows zeros for its sizes, and storageUsed is not
    // asked about it.
    bool active = s->Enabled && s->Online;
    int64_t used = active ? storageUsed(ctx.Cluster, *s, node) : 0;
    int64_t total = active ? s->Total : 0;
    // Disabled is tested first, so a storage that is both disabled and offline reads "disabled"
    // and adds no line to Err.
    std::string status = !s->Enabled ? "disabled" : s->Online ? "active" : "inactive";
    // Sizes are bytes, printed in whole KiB. Each column is rounded down by itself, so they need
    // not add up: a total of 4096 and a use of 1500 print 4, 1 and 2. The percentage is taken from
    // the bytes (36.62%), and a total of 0 gives 0.00% instead of a division by zero. The casts
    // match %lld whatever type int64_t is.
    out +=
        printf1("%-18s %8s %9s %15lld %15lld %15lld %7.2f%%\n", s->ID.c_str(), s->Type.c_str(),
                status.c_str(), static_cast<long long>(total / 1024),
                static_cast<long long>(used / 1024), static_cast<long long>((total - used) / 1024),
                total > 0 ? 100.0 * double(used) / double(total) : 0.0);
    if (s->Enabled && !s->Online) err += "storage '" + s->ID + "' is not online\n";
  }
  toolOutcome o = text(out);
  // The offline messages go beside the table, not in place of it: the rows are still in Out, and
  // nothing else in the outcome changes.
  o.Err = err;
  return o;
}

// Looks for -v or --verbose at any position and ignores all other arguments.
toolOutcome pveversion(const std::vector<std::string>& args) {
  bool verbose = std::find(args.begin(), args.end(), "-v") != args.end() ||
                 std::find(args.begin(), args.end(), "--verbose") != args.end();
  std::string head = "pve-manager/8.3.0/c1689ccb1065a83b (running kernel: 6.8.12-4-pve)\n";
  if (!verbose) return text(head);
  // The manager and kernel versions here repeat those in `head`; change them together, or the
  // short and the long answer disagree.
  static const char* packages[] = {"proxmox-ve: 8.3.0 (running kernel: 6.8.12-4-pve)",
                                   "pve-manager: 8.3.0 (running version: 8.3.0/c1689ccb1065a83b)",
                                   "proxmox-kernel-helper: 8.1.0",
                                   "proxmox-kernel-6.8: 6.8.12-4",
                                   "proxmox-kernel-6.8.12-4-pve-signed: 6.8.12-4",
                                   "ceph-fuse: 17.2.7-pve3",
                                   "corosync: 3.1.7-pve3",
                                   "criu: 3.17.1-2",
                                   "glusterfs-client: 10.3-5",
                                   "ifupdown2: 3.2.0-1+pmx11",
                                   "ksm-control-daemon: 1.5-1",
                                   "libjs-extjs: 7.0.0-5",
                                   "libknet1: 1.28-pve1",
                                   "libproxmox-acme-perl: 1.5.1",
                                   "libproxmox-backup-qemu0: 1.4.1",
                                   "libproxmox-rs-perl: 0.3.4",
                                   "libpve-access-control: 8.2.0",
                                   "libpve-apiclient-perl: 3.3.2",
                                   "libpve-cluster-api-perl: 8.0.10",
                                   "libpve-cluster-perl: 8.0.10",
                                   "libpve-common-perl: 8.2.9",
                                   "libpve-guest-common-perl: 5.1.6",
                                   "libpve-http-server-perl: 5.1.2",
                                   "libpve-network-perl: 0.10.0",
                                   "libpve-rs-perl: 0.9.0",
                                   "libpve-storage-perl: 8.2.9",
                                   "libspice-server1: 0.15.1-1",
                                   "lvm2: 2.03.16-2",
                                   "lxc-pve: 6.0.0-1",
                                   "lxcfs: 6.0.0-pve2",
                                   "novnc-pve: 1.5.0-1",
                                   "proxmox-backup-client: 3.3.0-1",
                                   "proxmox-backup-file-restore: 3.3.0-1",
                                   "proxmox-firewall: 0.6.0",
                                   "proxmox-kernel-helper: 8.1.0",
                                   "proxmox-mail-forward: 0.3.1",
                                   "proxmox-mini-journalreader: 1.4.0",
                                   "proxmox-offline-mirror-helper: 0.6.7",
                                   "proxmox-widget-toolkit: 4.3.3",
                                   "pve-cluster: 8.0.10",
                                   "pve-container: 5.2.2",
                                   "pve-docs: 8.3.1",
                                   "pve-edk2-firmware: 4.2023.08-4",
                                   "pve-esxi-import-tools: 0.7.2",
                                   "pve-firewall: 5.1.0",
                                   "pve-firmware: 3.14-1",
                                   "pve-ha-manager: 4.0.6",
                                   "pve-i18n: 3.3.1",
                                   "pve-qemu-kvm: 9.0.2-4",
                                   "pve-xtermjs: 5.3.0-3",
                                   "qemu-server: 8.3.0",
                                   "smartmontools: 7.3-pve1",
                                   "spiceterm: 3.3.0",
                                   "swtpm: 0.8.0+pve1",
                                   "vncterm: 1.8.0",
                                   "zfsutils-linux: 2.2.6-pve1"};
  std::string out;
  for (const char* p : packages) out += std::string(p) + "\n";
  return text(out);
}

// The figures are fixed and do not depend on the path given; only the pace comes from the
// cluster's controls. The lines go into PacedLines without newlines, and Out is left unset.
toolOutcome pveperf(callContext& ctx, const std::vector<std::string>& args) {
  std::string path = args.empty() ? "/" : args[0];
  toolOutcome o;
  // The real tool measures for a few seconds and prints each result when it has it.
  o.PacedLines = {"CPU BOGOMIPS:      95993.92",
                  "REGEX/SECOND:      4273715",
                  "HD SIZE:           93.93 GB (/dev/mapper/pve-root)",
                  "BUFFERED READS:    1872.51 MB/sec",
                  "AVERAGE SEEK TIME: 0.07 ms",
                  "FSYNCS/SECOND:     3104.73",
                  "DNS EXT:           21.85 ms",
                  "DNS INT:           1.02 ms (demo.local)"};
  // Spreads PerfSeconds evenly over the lines: 4 seconds over 8 lines gives 0.5 for each. Because
  // it divides by the list's size, adding a line does not change the total.
  o.Pace = ctx.Cluster.Controls.PerfSeconds / double(o.PacedLines.size());
  (void)path;
  return o;
}

// Only `get` is answered, with a fixed text that reports no subscription key. Every other command,
// `set` and `update` included, gets the usage error.
toolOutcome pvesubscription(callContext& ctx, const std::vector<std::string>& args) {
  std::string cmd = args.empty() ? "" : args[0];
  if (cmd != "get") {
    return usage("pvesubscription", cmd,
                 "       pvesubscription get\n       pvesubscription set <key>\n"
                 "       pvesubscription update [OPTIONS]\n");
  }
  std::string id = "4D3C9B1E7A2F48C6B0E5D7F91A3C2B8E";
  (void)ctx;
  return text("message: There is no subscription key\nserverid: " + id + "\nstatus: notfound\n");
}

// `help` returns the command list as normal output; anything else fails with 255 and the same list
// after an error line. One string serves both, which is why this does not go through usage.
toolOutcome dab(const std::vector<std::string>& args) {
  std::string cmd = args.empty() ? "" : args[0];
  std::string help =
      "USAGE: dab <COMMAND> [ARGS] [OPTIONS]\n"
      "       dab basedir\n"
      "       dab bootstrap  [OPTIONS]\n"
      "       dab clean\n"
      "       dab dist-clean\n"
      "       dab enter\n"
      "       dab exec <cmd> [OPTIONS]\n"
      "       dab finalize  [OPTIONS]\n"
      "       dab init\n"
      "       dab install <package> [OPTIONS]\n"
      "       dab install-mysql [OPTIONS]\n"
      "       dab list  [OPTIONS]\n"
      "       dab packagefile\n"
      "       dab task <task> [OPTIONS]\n"
      "       dab targetname\n"
      "       dab help [<extra-args>] [OPTIONS]\n";
  if (cmd == "help") return text(help);
  // The parentheses around the choice matter: without them `+ help` would belong to the second
  // branch only, and a call without a command would lose the list.
  toolOutcome o = failure(255, (cmd.empty() ? std::string("ERROR: no command specified\n")
                                            : "ERROR: unknown command 'dab " + cmd + "'\n") +
                                   help);
  return o;
}

// One row of the lvs report. Size is in bytes. Pool and Data are ready-made text, and an empty
// string leaves the column blank.
struct logicalVolume {
  std::string Name;
  // LVM's ten-character attribute string. Of the letters used below, a leading t is a thin pool
  // and V a thin volume, r in second place means read-only, and a in fifth place means active.
  std::string Attr;
  double Size;
  std::string Pool;
  std::string Data;
};

// Lists the three fixed volumes first, then one disk for each guest on this node, each followed
// directly by its snapshots. It is built anew on every call, so it follows the cluster's current
// state.
std::vector<logicalVolume> logicalVolumes(callContext& ctx) {
  std::vector<logicalVolume> out = {{"data", "twi-aotz--", 794.30 * bytesPerGiB, "", "6.12"},
                                    {"root", "-wi-ao----", 96.00 * bytesPerGiB, "", ""},
                                    {"swap", "-wi-ao----", 8.00 * bytesPerGiB, "", ""}};
  std::vector<const guestRecord*> guests;
  // A guest without a disk (the stub a failed restore leaves) has no volume.
  for (const guestRecord& g : ctx.Cluster.Guests)
    if (g.Node == ctx.Here && g.DiskGiB > 0) guests.push_back(&g);
  // Compares numbers, so 101 comes before 1000; sorting by volume name would put 1000 first.
  std::sort(guests.begin(), guests.end(),
            [](const guestRecord* a, const guestRecord* b) { return a->VMID < b->VMID; });
  for (const guestRecord* g : guests) {
    std::string id = std::to_string(g->VMID);
    // A paused guest still holds its disk open, so its volume counts as active like that of a
    // running one.
    bool active = g->Status == "running" || g->Status == "paused";
    // The template test comes before the active one, so a template gets the read-only attributes
    // whatever its status. A stopped guest 105 with 32 GiB becomes vm-105-disk-0 with
    // "Vwi---tz--", 34359738368 bytes and no Data%.
    out.push_back({(g->Template ? "base-" : "vm-") + id + "-disk-0",
                   g->Template ? "Vri---tz-k"
                   : active    ? "Vwi-aotz--"
                               : "Vwi---tz--",
                   double(g->DiskGiB) * bytesPerGiB, "data", active ? "21.47" : ""});
    // A snapshot shows the full size of the guest's disk, as thin volumes list their virtual size.
    for (const snapshotRecord& s : g->Snapshots) {
      out.push_back({"snap_vm-" + id + "-disk-0_" + s.Name, "Vri---tz-k",
                     double(g->DiskGiB) * bytesPerGiB, "data", ""});
    }
  }
  return out;
}

// Switches to "t" at 1024 GiB: 794.30 GiB gives "794.30g", 2048 GiB gives "2.00t". The limit is
// tested before rounding, so 1023.999 GiB prints as "1024.00g".
std::string sizeText(double bytes) {
  if (bytes >= 1024 * bytesPerGiB) return printf1("%.2ft", bytes / (1024 * bytesPerGiB));
  return printf1("%.2fg", bytes / bytesPerGiB);
}

// Header and row use the same column widths and must keep doing so to line up. The two sizes also
// appear in vgs and have to match there.
toolOutcome pvs() {
  return text(
      printf1("  %-12s %-3s %-4s %-5s %-8s %-8s\n", "PV", "VG", "Fmt", "Attr", "PSize", "PFree") +
      printf1("  %-12s %-3s %-4s %-5s %-8s %-8s\n", "/dev/sda3", "pve", "lvm2", "a--", "<930.51g",
              "16.00g"));
}

toolOutcome vgs(callContext& ctx) {
  // Counts every row lvs prints, so the three fixed volumes and the snapshots are included: two
  // guests with one snapshot between them give 6.
  size_t lvs = logicalVolumes(ctx).size();
  return text(printf1("  %-3s %3s %3s %3s %-5s %-8s %-6s\n", "VG", "#PV", "#LV", "#SN", "Attr",
                      "VSize", "VFree") +
              printf1("  %-3s %3d %3zu %3d %-5s %-8s %-6s\n", "pve", 1, lvs, 0, "wz--n-",
                      "<930.51g", "16.00g"));
}

toolOutcome lvs(callContext& ctx) {
  // The widths are minimums, so long names are not cut. "snap_vm-100-disk-0_before-upgrade" has 33
  // characters and just fits in 34; a longer one pushes the rest of its row to the right.
  std::string out = printf1("  %-34s %-3s %-10s %-9s %-4s %-7s %s\n", "LV", "VG", "Attr", "LSize",
                            "Pool", "Origin", "Data%");
  for (const logicalVolume& lv : logicalVolumes(ctx)) {
    out +=
        printf1("  %-34s %-3s %-10s %-9s %-4s %-7s %s\n", lv.Name.c_str(), "pve", lv.Attr.c_str(),
                sizeText(lv.Size).c_str(), lv.Pool.c_str(), "", lv.Data.c_str());
  }
  return text(out);
}

toolOutcome zpool(callContext& ctx, const std::vector<std::string>& args) {
  std::string cmd = args.empty() ? "" : args[0];
  // The command is checked before any pool is looked for, so a wrong one fails with status 2 on
  // nodes without ZFS too.
  if (cmd != "status" && cmd != "list") {
    return failure(2,
                   "usage: zpool command args ...\nwhere 'command' is one of the following:\n\n"
                   "\tlist [-gHLpPv] [-o property[,...]] [-T d|u] [pool] ... [interval [count]]\n"
                   "\tstatus [-c [script1,script2,...]] [-igLpPstvxD]  [-T d|u] [pool] ... "
                   "[interval [count]]\n");
  }
  // The pool exists only if this node has a storage of type zfspool. Further storages of that type
  // add nothing: the answer describes the one pool "tank" in any case.
  bool any = false;
  for (const storageRecord& s : ctx.Cluster.Storages)
    if (s.Type == "zfspool" && storageOnNode(s, ctx.Here)) any = true;
  if (!any) return text("no pools available\n");
  if (cmd == "list") {
    return text(
        "NAME   SIZE  ALLOC   FREE  CKPOINT  EXPANDSZ   FRAG    CAP  DEDUP    HEALTH  ALTROOT\n"
        "tank  1.81T   240G  1.58T        -         -     3%    12%  1.00x    ONLINE  -\n");
  }
  // The scrub date is counted back from ctx.Now, 5 * 86400 = 432000 seconds, so it is five days
  // old whenever the report is made.
  return text(
      "  pool: tank\n"
      " state: ONLINE\n"
      "  scan: scrub repaired 0B in 01:12:44 with 0 errors on " +
      formatTime(ctx.Now - 5 * 86400, "%a %b %e %H:%M:%S %Y") +
      "\nconfig:\n\n"
      "\tNAME                                  STATE     READ WRITE CKSUM\n"
      "\ttank                                  ONLINE       0     0     0\n"
      "\t  mirror-0                            ONLINE       0     0     0\n"
      "\t    ata-WDC_WD20EFRX-68EUZN0_WD-WCC4M1  ONLINE       0     0     0\n"
      "\t    ata-WDC_WD20EFRX-68EUZN0_WD-WCC4M2  ONLINE       0     0     0\n\n"
      "errors: No known data errors\n");
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// names must match the tests in runTool: one listed only here would end in its "not a simulated
// tool" failure.
const std::vector<std::string>& toolNames() {
  static const std::vector<std::string> names = {
      "pvesh", "pvecm", "pvesm", "pveversion", "pveperf", "pvesubscription", "dab", "pvs",
      "vgs",   "lvs",   "zpool", "pct",        "ssh"};
  return names;
}

// Names are compared exactly, including case. pvs, vgs and lvs are not given the arguments, so
// options to them have no effect.
toolOutcome runTool(const std::string& name, callContext& ctx,
                    const std::vector<std::string>& args) {
  if (name == "pvesh") return runPvesh(ctx, args);
  if (name == "pvecm") return pvecm(ctx, args);
  if (name == "pvesm") return pvesm(ctx, args);
  if (name == "pveversion") return pveversion(args);
  if (name == "pveperf") return pveperf(ctx, args);
  if (name == "pvesubscription") return pvesubscription(ctx, args);
  if (name == "dab") return dab(args);
  if (name == "pvs") return pvs();
  if (name == "vgs") return vgs(ctx);
  if (name == "lvs") return lvs(ctx);
  if (name == "zpool") return zpool(ctx, args);
  if (name == "pct") return runPct(ctx, args);
  if (name == "ssh") return runSsh(ctx, args);
  return failure(255, name + ": not a simulated tool");
}

}  // namespace sim

// Storage listings of a node, storage content, and vzdump backups.
#include <algorithm>

#include "api.h"
#include "effects.h"
#include "tasks.h"
#include "timefmt.h"

namespace sim {
namespace {

// The fallback stands in only for a missing key. A key given with an empty value yields that empty
// value, so a caller that treats empty text as special must test for it itself.
std::string param(const paramValues& p, const std::string& key, const std::string& fallback = "") {
  auto it = p.find(key);
  return it == p.end() ? fallback : it->second;
}

// The comma added to the end closes the last item, so no flush is needed after the loop. Empty
// items are dropped: "iso,,backup; " gives iso and backup. An empty text gives an empty list,
// which the callers below take as "no filter", not as "match nothing".
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  for (char ch : text + ",") {
    if (ch == ',' || ch == ';' || ch == ' ') {
      if (!item.empty()) out.push_back(item);
      item.clear();
    } else {
      item += ch;
    }
  }
  return out;
}

// Sorts a copy, so the record keeps its own order and the joined text doesn't depend on it: a
// storage holding iso and backup reads "backup,iso".
std::string contentList(const storageRecord& s) {
  std::vector<std::string> sorted = s.Content;
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  for (const std::string& c : sorted) out += (out.empty() ? "" : ",") + c;
  return out;
}

apiReply storageList(callContext& ctx, const pathVars& v, const paramValues& p) {
  const std::string& node = v.at("node");
  std::vector<std::string> wanted = splitList(param(p, "content"));
  bool enabledOnly = param(p, "enabled") == "1";
  std::vector<json> out;
  std::string warnings;
  for (const storageRecord& s : ctx.Cluster.Storages) {
    // Each filter can only take storages away. One that fails any of them is skipped before the
    // online check below, so it adds no warning either.
    if (!storageOnNode(s, node)) continue;
    if (p.count("storage") && s.ID != p.at("storage")) continue;
    if (enabledOnly && !s.Enabled) continue;
    // One matching kind is enough: content=iso,backup keeps a storage that offers only backup.
    if (!wanted.empty() && std::none_of(wanted.begin(), wanted.end(),
                                        [&](const std::string& c) { return hasContent(s, c); }))
      continue;
    json j = {{"content", contentList(s)},
              {"enabled", s.Enabled ? 1 : 0},
              {"shared", s.Shared ? 1 : 0},
              {"storage", s.ID},
              {"type", s.Type}};
    bool active = s.Enabled && s.Online;
    j["active"] = active ? 1 : 0;
    // An enabled storage that cannot be reached is listed all the same, with a warning.
    if (s.Enabled && !s.Online)
      warnings +=
          std::string(warnings.empty() ? "" : "\n") + "storage '" + s.ID + "' is not online";
    // Usage figures are given only for a storage that is both enabled and online. For the others
    // the four keys are absent rather than zero, and code that reads the reply must allow for
    // that.
    if (active) {
      int64_t used = storageUsed(ctx.Cluster, s, node);
      j["total"] = s.Total;
      j["used"] = used;
      j["avail"] = s.Total - used;
      // A total of 0 would make this a division by zero, so such a storage reports a fraction of
      // 0.
      j["used_fraction"] = s.Total > 0 ? double(used) / double(s.Total) : 0.0;
    }
    out.push_back(j);
  }
  shuffleForCall(ctx, out, 41);
  apiReply r = apiReply::ok(json(out));
  // The reply stays a success and still carries the whole list; the warnings, one a line, travel
  // beside it in the error text.
  r.Error = warnings;
  return r;
}

// The storage `id` as `node` sees it, or an error in the platform's words.
const storageRecord* usableStorage(callContext& ctx, const std::string& node, const std::string& id,
                                   apiReply& error) {
  // The checks run from existence to node to enabled, and the first that fails decides the
  // message. Whether the storage is online is left to the caller, because the callers differ:
  // storageContent refuses the request, while vzdump starts a task that fails. On a null return,
  // error has been filled in.
  const storageRecord* s = findStorage(ctx.Cluster, id);
  if (!s) {
    error = apiReply::fail(2, "storage '" + id + "' does not exist");
    return nullptr;
  }
  if (!storageOnNode(*s, node)) {
    error = apiReply::fail(255, "storage '" + id + "' is not available on node '" + node + "'");
    return nullptr;
  }
  if (!s->Enabled) {
    error = apiReply::fail(255, "storage '" + id + "' is disabled");
    return nullptr;
  }
  return s;
}

// Optional keys are left out rather than sent empty: notes and protected appear only on backups
// that have them, and a volume that is no backup shows a vmid only when it belongs to a guest.
json volumeEntry(const storageRecord& s, const volumeRecord& vol) {
  json j = {
      {"content", vol.Content}, {"format", vol.Format}, {"size", vol.Size}, {"volid", vol.VolID}};
  if (vol.Content == "backup") {
    j["ctime"] = vol.CTime;
    j["subtype"] = vol.Subtype;
    j["vmid"] = vol.VMID;
    if (!vol.Notes.empty()) j["notes"] = vol.Notes;
    if (vol.Protected) j["protected"] = 1;
    // The UPID is built from the backup's own time, so the same backup shows the same verification
    // on every call. The encrypted key is sent with a null value, which a client can tell apart
    // from a missing key.
    if (s.Type == "pbs") {
      j["verification"] = {
          {"state", "ok"},
          {"upid", "UPID:pbs:00000F3A:0001E1B2:00000002:" + std::to_string(vol.CTime) +
                       ":verificationjob:daily:root@pam:"}};
      j["encrypted"] = nullptr;
    }
  } else if (vol.VMID) {
    j["vmid"] = vol.VMID;
  }
  return j;
}

apiReply storageContent(callContext& ctx, const pathVars& v, const paramValues& p) {
  const std::string& node = v.at("node");
  apiReply error;
  const storageRecord* s = usableStorage(ctx, node, v.at("storage"), error);
  if (!s) return error;
  // Content of an offline storage is an error, unlike in storageList, which still lists the
  // storage and adds a warning.
  if (!s->Online) return apiReply::fail(255, "storage '" + s->ID + "' is not online");
  std::vector<std::string> wanted = splitList(param(p, "content"));
  // 0 means that no guest was asked for. The route below declares vmid with a range that starts at
  // 100, so 0 is free for this use.
  int64_t vmid = p.count("vmid") ? std::stoll(p.at("vmid")) : 0;
  // Both filters must pass, and one that was not given lets everything through. Stored volumes and
  // guest disks go through the same test, so they are filtered alike.
  auto keep = [&](const std::string& content, int64_t id) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), content) == wanted.end())
      return false;
    return vmid == 0 || id == vmid;
  };
  std::vector<json> out;
  for (const volumeRecord* vol : volumesOn(ctx.Cluster, *s, node)) {
    if (keep(vol->Content, vol->VMID)) out.push_back(volumeEntry(*s, *vol));
  }
  // Guest disks live on the image stores of their node.
  if (s->Type == "lvmthin" || s->Type == "zfspool") {
    for (const guestRecord& g : ctx.Cluster.Guests) {
      // Disks are made up from the guest records, and only under the storage ID local-lvm. A guest
      // of another node or one without a disk size has nothing to list.
      if (g.Node != node || s->ID != "local-lvm" || g.DiskGiB <= 0) continue;
      std::string content = g.Type == "lxc" ? "rootdir" : "images";
      // A container's disk is of kind rootdir but also answers a filter on images. The reverse
      // does not hold: content=rootdir leaves out the disks of VMs.
      if (!keep(content, g.VMID) && !keep("images", g.VMID)) continue;
      std::string name =
          std::string(g.Template ? "base-" : "vm-") + std::to_string(g.VMID) + "-disk-0";
      // The size is turned from GiB into bytes, so 8 GiB gives 8589934592. VM 101 gets the volid
      // local-lvm:vm-101-disk-0, or local-lvm:base-101-disk-0 if it is a template.
      out.push_back({{"content", content},
                     {"format", "raw"},
                     {"size", g.DiskGiB * 1073741824LL},
                     {"vmid", g.VMID},
                     {"volid", s->ID + ":" + name}});
    }
  }
  shuffleForCall(ctx, out, 42);
  return apiReply::ok(json(out));
}

// "1" is another spelling of gzip. "0" and any unlisted value give no suffix, so the archive name
// then ends in .tar or .vma.
std::string compressionSuffix(const std::string& compress) {
  if (compress == "zstd") return ".zst";
  if (compress == "gzip" || compress == "1") return ".gz";
  if (compress == "lzo") return ".lzo";
  return "";
}

// The guest's backups on the storage that a retention counts, newest first.
std::vector<const volumeRecord*> unprotectedBackups(callContext& ctx, const storageRecord& s,
                                                    const std::string& node, int64_t vmid) {
  std::vector<const volumeRecord*> out;
  for (const volumeRecord* vol : volumesOn(ctx.Cluster, s, node))
    if (vol->Content == "backup" && vol->VMID == vmid && !vol->Protected) out.push_back(vol);
  // vzdump prunes by position in this list, so the order must stay newest first. The stable sort
  // leaves backups of equal time in the order volumesOn gave them.
  std::stable_sort(out.begin(), out.end(), [](const volumeRecord* a, const volumeRecord* b) {
    return a->CTime > b->CTime;
  });
  return out;
}

apiReply vzdump(callContext& ctx, const pathVars& v, const paramValues& p) {
  const std::string& node = v.at("node");
  // Only a single vmid is handled here; a list, a pool, all, or no vmid goes to vzdumpSelection
  // with the parameters unchanged. The test is for presence, so all=0 goes there too.
  if (p.count("all") || p.count("pool") || param(p, "vmid").find(',') != std::string::npos ||
      !p.count("vmid"))
    return vzdumpSelection(ctx, v, p);
  std::string vmidText = p.at("vmid");
  // The empty text needs its own test, because all_of is true for an empty range and stoll would
  // then throw.
  if (vmidText.empty() || !std::all_of(vmidText.begin(), vmidText.end(), ::isdigit)) {
    return parameterError("pvesh create <api_path> [OPTIONS] [FORMAT_OPTIONS]",
                          {"vmid: invalid format - value does not look like a valid VMID"});
  }
  int64_t vmid = std::stoll(vmidText);
  std::string storageId = param(p, "storage", "local");
  std::string mode = param(p, "mode", "snapshot");
  std::string compress = param(p, "compress", "0");
  // The API prunes by default; only remove 0 keeps every older backup.
  const bool removeOlder = param(p, "remove", "1") == "1";
  apiReply error;
  const storageRecord* s = usableStorage(ctx, node, storageId, error);
  if (!s) return error;
  // Up to this point a refusal is a plain error reply. From here on, most problems are told
  // through a task that starts and then fails.
  if (!hasContent(*s, "backup"))
    return apiReply::fail(255, "storage '" + storageId + "' does not support backups");

  // The outcome is settled now and written into the task: Failure holds the error text, and Effect
  // holds what the job works on. No volume is added or removed in this function.
  taskRequest t;
  t.Node = node;
  t.Type = "vzdump";
  t.ID = vmidText;
  t.Effect = {
      {"kind", "vzdump"},     {"vmid", vmid},           {"storage", storageId},      {"mode", mode},
      {"compress", compress}, {"storageType", s->Type}, {"sharedStorage", s->Shared}};
  guestRecord* g = findGuest(ctx.Cluster, vmid);
  if ((!g || g->Node != node) && ctx.Cluster.Controls.Foreground) {
    // No guest of the job lives on this node: the platform has nothing to
    // back up here and answers without starting a task.
    return apiReply::ok("OK");
  }
  if (!g || g->Node != node) {
    // The answer-at-once platform runs the job, which finds no such guest
    // here and is done.
    t.Effect["skip"] = true;
    t.LogLength = 3;
  } else if (!s->Online) {
    // The first branch has dealt with a missing guest, so this branch and those after it may rely
    // on g being set.
    t.Failure = "storage '" + storageId + "' is not online";
    t.Effect["conflict"] = t.Failure;
    t.LogLength = 4;
  } else if (int64_t limit = retentionTotal(*s);
             limit > 0 && !removeOlder &&
             unprotectedBackups(ctx, *s, node, vmid).size() >= static_cast<size_t>(limit)) {
    // A job told not to prune may not take the guest past its retention:
    // the guest's backup fails before it starts (pve-manager, PVE/VZDump.pm).
    t.Failure = "job errors";
    t.Effect["conflict"] = "There is a max backup limit of " + std::to_string(limit) +
                           " enforced by the target storage or the vzdump parameters. Either "
                           "increase the limit or delete old backups.";
    t.Effect["guestType"] = g->Type;
    t.LogLength = 7;
  } else if (!g->Lock.empty()) {
    // The task's own error is the general "job errors"; the actual reason goes into the conflict
    // entry, just as for the backup limit above.
    t.Failure = "job errors";
    t.Effect["conflict"] = kindWord(g->Type) + " is locked (" + g->Lock + ")";
    t.Effect["guestType"] = g->Type;
    t.LogLength = 7;
  } else {
    bool ct = g->Type == "lxc";
    double start = ctx.Now;
    std::string volid, archive, format;
    // A pbs backup is named by guest kind, ID and time, without a compression suffix. There,
    // compress changes only the size worked out below.
    if (s->Type == "pbs") {
      std::string when = formatTime(start, "%Y-%m-%dT%H:%M:%SZ", true);
      archive = std::string(ct ? "ct/" : "vm/") + vmidText + "/" + when;
      volid = storageId + ":backup/" + archive;
      format = ct ? "pbs-ct" : "pbs-vm";
    } else {
      // With gzip, VM 101 gets a name starting vzdump-qemu-101- and ending .vma.gz, and the format
      // vma.gz. Name and format must take the same suffix.
      std::string file = std::string("vzdump-") + (ct ? "lxc-" : "qemu-") + vmidText + "-" +
                         formatTime(start, "%Y_%m_%d-%H_%M_%S") + (ct ? ".tar" : ".vma") +
                         compressionSuffix(compress);
      archive = "/var/lib/vz/dump/" + file;
      volid = storageId + ":backup/" + file;
      format = std::string(ct ? "tar" : "vma") + compressionSuffix(compress);
    }
    // The size is an estimate: 45 percent of the disk uncompressed, 14 percent with any
    // compression. The vmid term makes guests with equal disks differ. A 10 GiB guest 101 with
    // zstd gives 1503238553 + 413696 = 1503652249 bytes.
    int64_t size =
        static_cast<int64_t>(double(g->DiskGiB) * 1073741824.0 * (compress == "0" ? 0.45 : 0.14)) +
        vmid * 4096;
    t.Effect["volid"] = volid;
    t.Effect["archive"] = archive;
    t.Effect["format"] = format;
    t.Effect["size"] = size;
    t.Effect["name"] = g->Name;
    t.Effect["guestType"] = g->Type;
    t.Effect["guestStatus"] = g->Status == "paused" ? "running" : g->Status;
    t.Effect["diskGiB"] = g->DiskGiB;
    // The remainder plus 1000 is always a four-digit group: guest 101 gives 1101. IDs that lie
    // 9000 apart share a value.
    t.Effect["uuid"] = "6f2c1d8a-" + std::to_string(1000 + vmid % 9000) + "-4e2b-9c1a-3f5d7e9b1c2a";
    t.Effect["backup"] = backupRecord(*g);
    if (int64_t keep = retentionTotal(*s); keep > 0 && removeOlder) {
      // The new backup counts toward the retention: of the older ones, the
      // newest keep-1 stay. Protected backups neither count nor go.
      std::vector<const volumeRecord*> older = unprotectedBackups(ctx, *s, node, vmid);
      json pruned = json::array();
      // With a retention of 3 and five older backups, the loop starts at index 2 and marks three,
      // so two older ones and the new one remain. The test for keep > 0 stops the subtraction from
      // wrapping around.
      for (size_t i = static_cast<size_t>(keep) - 1; i < older.size(); ++i)
        pruned.push_back(older[i]->VolID);
      t.Effect["retention"] = s->PruneBackups;
      t.Effect["prune"] = pruned;
    }
    // Only a job that will really write a backup asks for the lock; skipped and failing jobs leave
    // it unset.
    t.Lock = "backup";
  }
  ctx.Changed = true;
  return apiReply::task(startTask(ctx.Cluster, ctx.Now, t));
}

}  // namespace

// Gives code outside this unit a way to the local vzdump. The parameters must hold one vmid and
// neither all nor pool, or vzdump passes them on to vzdumpSelection.
apiReply vzdumpOne(callContext& ctx, const pathVars& v, const paramValues& p) {
  return vzdump(ctx, v, p);
}

void addStorageRoutes(std::vector<apiRoute>& r) {
  r.push_back({"get",
               "/nodes/{node}/storage",
               {{"content", paramType::text},
                {"enabled", paramType::boolean},
                {"format", paramType::boolean},
                {"storage", paramType::text},
                {"target", paramType::text}},
               storageList});
  r.push_back(
      {"get",
       "/nodes/{node}/storage/{storage}/content",
       {{"content", paramType::text}, {"vmid", paramType::integer, false, {}, 100, 999999999}},
       storageContent});
  r.push_back({"create",
               "/nodes/{node}/vzdump",
               {{"vmid", paramType::text},
                {"all", paramType::boolean},
                {"exclude", paramType::text},
                {"pool", paramType::text},
                {"storage", paramType::text},
                {"mode", paramType::choice, false, {"snapshot", "suspend", "stop"}},
                {"compress", paramType::choice, false, {"0", "1", "gzip", "lzo", "zstd"}},
                {"remove", paramType::boolean},
                {"notes-template", paramType::text},
                {"quiet", paramType::boolean}},
               vzdump});
}

}  // namespace sim

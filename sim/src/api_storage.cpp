// Storage listings of a node, storage content, and vzdump backups.
#include <algorithm>

#include "api.h"
#include "effects.h"
#include "tasks.h"
#include "timefmt.h"

namespace sim {
namespace {

std::string param(const Params& p, const std::string& key, const std::string& fallback = "") {
  auto it = p.find(key);
  return it == p.end() ? fallback : it->second;
}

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

std::string contentList(const Storage& s) {
  std::vector<std::string> sorted = s.content;
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  for (const std::string& c : sorted) out += (out.empty() ? "" : ",") + c;
  return out;
}

Reply storageList(CallContext& ctx, const PathVars& v, const Params& p) {
  const std::string& node = v.at("node");
  std::vector<std::string> wanted = splitList(param(p, "content"));
  bool enabledOnly = param(p, "enabled") == "1";
  std::vector<json> out;
  std::string warnings;
  for (const Storage& s : ctx.cluster.storages) {
    if (!storageOnNode(s, node)) continue;
    if (p.count("storage") && s.id != p.at("storage")) continue;
    if (enabledOnly && !s.enabled) continue;
    if (!wanted.empty() && std::none_of(wanted.begin(), wanted.end(),
                                        [&](const std::string& c) { return hasContent(s, c); }))
      continue;
    json j = {{"content", contentList(s)},
              {"enabled", s.enabled ? 1 : 0},
              {"shared", s.shared ? 1 : 0},
              {"storage", s.id},
              {"type", s.type}};
    bool active = s.enabled && s.online;
    j["active"] = active ? 1 : 0;
    // An enabled storage that cannot be reached is listed all the same, with a warning.
    if (s.enabled && !s.online)
      warnings +=
          std::string(warnings.empty() ? "" : "\n") + "storage '" + s.id + "' is not online";
    if (active) {
      int64_t used = storageUsed(ctx.cluster, s, node);
      j["total"] = s.total;
      j["used"] = used;
      j["avail"] = s.total - used;
      j["used_fraction"] = s.total > 0 ? double(used) / double(s.total) : 0.0;
    }
    out.push_back(j);
  }
  shuffleForCall(ctx, out, 41);
  Reply r = Reply::ok(json(out));
  r.error = warnings;
  return r;
}

// The storage `id` as `node` sees it, or an error in the platform's words.
const Storage* usableStorage(CallContext& ctx, const std::string& node, const std::string& id,
                             Reply& error) {
  const Storage* s = findStorage(ctx.cluster, id);
  if (!s) {
    error = Reply::fail(2, "storage '" + id + "' does not exist");
    return nullptr;
  }
  if (!storageOnNode(*s, node)) {
    error = Reply::fail(255, "storage '" + id + "' is not available on node '" + node + "'");
    return nullptr;
  }
  if (!s->enabled) {
    error = Reply::fail(255, "storage '" + id + "' is disabled");
    return nullptr;
  }
  return s;
}

json volumeEntry(const Storage& s, const Volume& vol) {
  json j = {
      {"content", vol.content}, {"format", vol.format}, {"size", vol.size}, {"volid", vol.volid}};
  if (vol.content == "backup") {
    j["ctime"] = vol.ctime;
    j["subtype"] = vol.subtype;
    j["vmid"] = vol.vmid;
    if (!vol.notes.empty()) j["notes"] = vol.notes;
    if (s.type == "pbs") {
      j["verification"] = {
          {"state", "ok"},
          {"upid", "UPID:pbs:00000F3A:0001E1B2:00000002:" + std::to_string(vol.ctime) +
                       ":verificationjob:daily:root@pam:"}};
      j["encrypted"] = nullptr;
    }
  } else if (vol.vmid) {
    j["vmid"] = vol.vmid;
  }
  return j;
}

Reply storageContent(CallContext& ctx, const PathVars& v, const Params& p) {
  const std::string& node = v.at("node");
  Reply error;
  const Storage* s = usableStorage(ctx, node, v.at("storage"), error);
  if (!s) return error;
  if (!s->online) return Reply::fail(255, "storage '" + s->id + "' is not online");
  std::vector<std::string> wanted = splitList(param(p, "content"));
  int64_t vmid = p.count("vmid") ? std::stoll(p.at("vmid")) : 0;
  auto keep = [&](const std::string& content, int64_t id) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), content) == wanted.end())
      return false;
    return vmid == 0 || id == vmid;
  };
  std::vector<json> out;
  for (const Volume* vol : volumesOn(ctx.cluster, *s, node)) {
    if (keep(vol->content, vol->vmid)) out.push_back(volumeEntry(*s, *vol));
  }
  // Guest disks live on the image stores of their node.
  if (s->type == "lvmthin" || s->type == "zfspool") {
    for (const Guest& g : ctx.cluster.guests) {
      if (g.node != node || s->id != "local-lvm") continue;
      std::string content = g.type == "lxc" ? "rootdir" : "images";
      if (!keep(content, g.vmid) && !keep("images", g.vmid)) continue;
      std::string name =
          std::string(g.isTemplate ? "base-" : "vm-") + std::to_string(g.vmid) + "-disk-0";
      out.push_back({{"content", content},
                     {"format", "raw"},
                     {"size", g.diskGiB * 1073741824LL},
                     {"vmid", g.vmid},
                     {"volid", s->id + ":" + name}});
    }
  }
  shuffleForCall(ctx, out, 42);
  return Reply::ok(json(out));
}

std::string compressionSuffix(const std::string& compress) {
  if (compress == "zstd") return ".zst";
  if (compress == "gzip" || compress == "1") return ".gz";
  if (compress == "lzo") return ".lzo";
  return "";
}

Reply vzdump(CallContext& ctx, const PathVars& v, const Params& p) {
  const std::string& node = v.at("node");
  std::string vmidText = p.at("vmid");
  if (vmidText.empty() || !std::all_of(vmidText.begin(), vmidText.end(), ::isdigit)) {
    return parameterError("pvesh create <api_path> [OPTIONS] [FORMAT_OPTIONS]",
                          {"vmid: invalid format - value does not look like a valid VMID"});
  }
  int64_t vmid = std::stoll(vmidText);
  std::string storageId = param(p, "storage", "local");
  std::string mode = param(p, "mode", "snapshot");
  std::string compress = param(p, "compress", "0");
  Reply error;
  const Storage* s = usableStorage(ctx, node, storageId, error);
  if (!s) return error;
  if (!hasContent(*s, "backup"))
    return Reply::fail(255, "storage '" + storageId + "' does not support backups");

  TaskRequest t;
  t.node = node;
  t.type = "vzdump";
  t.id = vmidText;
  t.effect = {
      {"kind", "vzdump"},     {"vmid", vmid},           {"storage", storageId},      {"mode", mode},
      {"compress", compress}, {"storageType", s->type}, {"sharedStorage", s->shared}};
  Guest* g = findGuest(ctx.cluster, vmid);
  if ((!g || g->node != node) && ctx.cluster.controls.foreground) {
    // No guest of the job lives on this node: the platform has nothing to
    // back up here and answers without starting a task.
    return Reply::ok("OK");
  }
  if (!g || g->node != node) {
    // The answer-at-once platform runs the job, which finds no such guest
    // here and is done.
    t.effect["skip"] = true;
    t.logLength = 3;
  } else if (!s->online) {
    t.failure = "storage '" + storageId + "' is not online";
    t.effect["conflict"] = t.failure;
    t.logLength = 4;
  } else if (!g->lock.empty()) {
    t.failure = "job errors";
    t.effect["conflict"] = kindWord(g->type) + " is locked (" + g->lock + ")";
    t.effect["guestType"] = g->type;
    t.logLength = 7;
  } else {
    bool ct = g->type == "lxc";
    double start = ctx.now;
    std::string volid, archive, format;
    if (s->type == "pbs") {
      std::string when = formatTime(start, "%Y-%m-%dT%H:%M:%SZ", true);
      archive = std::string(ct ? "ct/" : "vm/") + vmidText + "/" + when;
      volid = storageId + ":backup/" + archive;
      format = ct ? "pbs-ct" : "pbs-vm";
    } else {
      std::string file = std::string("vzdump-") + (ct ? "lxc-" : "qemu-") + vmidText + "-" +
                         formatTime(start, "%Y_%m_%d-%H_%M_%S") + (ct ? ".tar" : ".vma") +
                         compressionSuffix(compress);
      archive = "/var/lib/vz/dump/" + file;
      volid = storageId + ":backup/" + file;
      format = std::string(ct ? "tar" : "vma") + compressionSuffix(compress);
    }
    int64_t size =
        static_cast<int64_t>(double(g->diskGiB) * 1073741824.0 * (compress == "0" ? 0.45 : 0.14)) +
        vmid * 4096;
    t.effect["volid"] = volid;
    t.effect["archive"] = archive;
    t.effect["format"] = format;
    t.effect["size"] = size;
    t.effect["name"] = g->name;
    t.effect["guestType"] = g->type;
    t.effect["guestStatus"] = g->status == "paused" ? "running" : g->status;
    t.effect["diskGiB"] = g->diskGiB;
    t.effect["uuid"] = "6f2c1d8a-" + std::to_string(1000 + vmid % 9000) + "-4e2b-9c1a-3f5d7e9b1c2a";
    t.effect["backup"] = backupRecord(*g);
    t.lock = "backup";
  }
  ctx.changed = true;
  return Reply::task(startTask(ctx.cluster, ctx.now, t));
}

}  // namespace

void addStorageRoutes(std::vector<Route>& r) {
  r.push_back({"get",
               "/nodes/{node}/storage",
               {{"content", ParamType::Text},
                {"enabled", ParamType::Boolean},
                {"format", ParamType::Boolean},
                {"storage", ParamType::Text},
                {"target", ParamType::Text}},
               storageList});
  r.push_back(
      {"get",
       "/nodes/{node}/storage/{storage}/content",
       {{"content", ParamType::Text}, {"vmid", ParamType::Integer, false, {}, 100, 999999999}},
       storageContent});
  r.push_back({"create",
               "/nodes/{node}/vzdump",
               {{"vmid", ParamType::Text, true},
                {"storage", ParamType::Text},
                {"mode", ParamType::Choice, false, {"snapshot", "suspend", "stop"}},
                {"compress", ParamType::Choice, false, {"0", "1", "gzip", "lzo", "zstd"}},
                {"remove", ParamType::Boolean},
                {"notes-template", ParamType::Text},
                {"quiet", ParamType::Boolean}},
               vzdump});
}

}  // namespace sim

/*
 * Turns the whole simulated cluster into one JSON document and back, and answers basic questions
 * about it. Loading reads one field at a time and puts the first misfit into an error string that
 * the top-level reader shares with the nested ones; once it is filled, further reads do nothing
 * and the caller gets the error instead of a half-read cluster. Saving and loading must agree on
 * key names and value kinds, since an optional key spelt differently on one side simply loads as
 * its default. The lookups return pointers into the cluster's own vectors, which hold only until
 * those vectors change.
 */
#include "model.h"

#include <algorithm>
#include <cctype>

namespace sim {
namespace {

// Reads one object's fields, remembering the first misfit with its place in
// the document. Missing keys keep the field's default; keys of the wrong kind
// are errors, because a tool would otherwise act on a half-understood state.
class fieldReader {
 public:
  // Keeps references to the object and the error string, so both must outlive the reader. A reader
  // made with an error already set stays inert.
  fieldReader(const json& object, std::string where, std::string& error)
      : object_(object), where_(std::move(where)), error_(error) {
    // The empty key makes the message name the place alone, as in "state: expected an object".
    if (!object_.is_object()) fail("", "an object");
  }

  // An explicit null counts as present and of the wrong kind, so it is an error, while a missing
  // key leaves `out` as it was. The other single-value readers work the same way.
  void text(const char* key, std::string& out, bool required = false) {
    if (const json* v = find(key, required)) {
      if (v->is_string())
        out = v->get<std::string>();
      else
        fail(key, "a string");
    }
  }
  // A number written with a fraction, such as 8.0, is a floating-point value to the JSON library
  // and is refused here; number() takes both kinds.
  void integer(const char* key, int64_t& out, bool required = false) {
    if (const json* v = find(key, required)) {
      if (v->is_number_integer())
        out = v->get<int64_t>();
      else
        fail(key, "an integer");
    }
  }
  void number(const char* key, double& out) {
    if (const json* v = find(key, false)) {
      if (v->is_number())
        out = v->get<double>();
      else
        fail(key, "a number");
    }
  }
  void boolean(const char* key, bool& out) {
    if (const json* v = find(key, false)) {
      if (v->is_boolean())
        out = v->get<bool>();
      else
        fail(key, "true or false");
    }
  }
  void object(const char* key, json& out) {
    if (const json* v = find(key, false)) {
      if (v->is_object())
        out = *v;
      else
        fail(key, "an object");
    }
  }
  // Appends to `out` without clearing it, so the caller passes an empty vector. A misfit midway
  // leaves the earlier strings in place, which does no harm as the whole load then fails.
  void texts(const char* key, std::vector<std::string>& out) {
    if (const json* v = find(key, false)) {
      if (!v->is_array()) return fail(key, "a list of strings");
      for (const json& e : *v) {
        if (!e.is_string()) return fail(key, "a list of strings");
        out.push_back(e.get<std::string>());
      }
    }
  }
  // The elements of a list of objects, each read by `each`.
  template <class T, class F>
  void list(const char* key, std::vector<T>& out, F each) {
    // A missing list is no error and leaves `out` empty; null or an object in its place is one.
    const json* v = find(key, false);
    if (!v) return;
    if (!v->is_array()) return fail(key, "a list");
    // The error check ends the loop after the first bad element, so the message names that one and
    // not a later one.
    for (size_t i = 0; i < v->size() && error_.empty(); ++i) {
      // A fresh item per element means that keys the element lacks get the record's defaults and
      // not the previous element's values.
      T item;
      // The index goes into the place, and nested lists extend it: a snapshot without a name is
      // reported as state.guests[2].snapshots[0]: the key "name" is missing.
      fieldReader r((*v)[i], where_ + "." + key + "[" + std::to_string(i) + "]", error_);
      // An element that is not an object has already been reported by the reader's constructor, so
      // `each` is not called for it.
      if (!error_.empty()) return;
      each(r, item);
      out.push_back(std::move(item));
    }
  }
  // Reads an object that maps task types to values. `check` tests one value's kind and stores it,
  // returning false on a misfit. The key "all" is stored like the others; perTypeSetting falls
  // back to it on lookup.
  template <class T, class F>
  void perType(const char* key, perTypeSetting<T>& out, F check) {
    const json* v = find(key, false);
    if (!v) return;
    if (!v->is_object()) return fail(key, "an object");
    for (auto it = v->begin(); it != v->end(); ++it) {
      T value{};
      if (!check(*it, value)) return fail(key, "values of one kind");
      out.ByType[it.key()] = value;
    }
  }

 private:
  // The gate that all the readers pass through: it returns null once an error is set, which is
  // what keeps the first error. The pointer leads into the document itself, so nothing is copied
  // until the kind has been checked.
  const json* find(const char* key, bool required) {
    if (!error_.empty() || !object_.is_object()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) {
      if (required) error_ = where_ + ": the key \"" + key + "\" is missing";
      return nullptr;
    }
    return &*it;
  }
  // Leaves an earlier error alone, so the message describes the first misfit met in reading order,
  // which is the order of the calls and not that of the document.
  void fail(const char* key, const char* expected) {
    if (!error_.empty()) return;
    error_ = where_ + (*key ? std::string(".") + key : std::string()) + ": expected " + expected;
  }

  const json& object_;
  std::string where_;
  std::string& error_;
};

template <class T>
json perTypeJson(const perTypeSetting<T>& p) {
  // Starts as an empty object because a default json is null, and perType() would refuse null when
  // the state is loaded again.
  json out = json::object();
  for (const auto& [k, v] : p.ByType) out[k] = v;
  return out;
}

}  // namespace

json clusterToJson(const clusterState& c) {
  json j;
  j["name"] = c.Name;
  j["localNode"] = c.LocalNode;
  j["nextPid"] = c.NextPID;
  // Each list is set to an array first: with no elements it is then written as [] and not as null,
  // which the loader rejects.
  j["nodes"] = json::array();
  for (const nodeRecord& n : c.Nodes) {
    // A braced list of pairs that each start with a string becomes a JSON object, so every push
    // adds one object to the array.
    j["nodes"].push_back({{"name", n.Name},
                          {"status", n.Status},
                          {"ip", n.IP},
                          {"maxcpu", n.MaxCPU},
                          {"maxmem", n.MaxMem},
                          {"maxdisk", n.MaxDisk},
                          {"bootedAt", n.BootedAt}});
  }
  j["guests"] = json::array();
  for (const guestRecord& g : c.Guests) {
    // Built before the guest is pushed, since the snapshots are nested inside the guest's object.
    json s = json::array();
    for (const snapshotRecord& x : g.Snapshots) {
      s.push_back({{"name", x.Name},
                   {"description", x.Description},
                   {"parent", x.Parent},
                   {"snaptime", x.SnapTime},
                   {"vmstate", x.VMState}});
    }
    j["guests"].push_back({{"vmid", g.VMID},           {"type", g.Type},
                           {"node", g.Node},           {"name", g.Name},
                           {"status", g.Status},       {"template", g.Template},
                           {"pool", g.Pool},           {"lock", g.Lock},
                           {"memoryMiB", g.MemoryMiB}, {"cores", g.Cores},
                           {"sockets", g.Sockets},     {"diskGiB", g.DiskGiB},
                           {"swapMiB", g.SwapMiB},     {"description", g.Description},
                           {"tags", g.Tags},           {"startedAt", g.StartedAt},
                           {"extra", g.Extra},         {"snapshots", s},
                           {"parent", g.Parent},       {"ha", g.HA}});
    // Goes into the object just pushed, so it has to stay behind the push_back in the same pass of
    // the loop.
    j["guests"].back()["poolWhileSilent"] = g.PoolWhileSilent;
  }
  j["storages"] = json::array();
  for (const storageRecord& s : c.Storages) {
    j["storages"].push_back({{"id", s.ID},
                             {"type", s.Type},
                             {"content", s.Content},
                             {"shared", s.Shared},
                             {"enabled", s.Enabled},
                             {"online", s.Online},
                             {"nodes", s.Nodes},
                             {"total", s.Total},
                             {"used", s.Used},
                             {"prune-backups", s.PruneBackups}});
  }
  j["volumes"] = json::array();
  for (const volumeRecord& v : c.Volumes) {
    j["volumes"].push_back({{"volid", v.VolID},
                            {"storage", v.Storage},
                            {"node", v.Node},
                            {"content", v.Content},
                            {"format", v.Format},
                            {"subtype", v.Subtype},
                            {"vmid", v.VMID},
                            {"size", v.Size},
                            {"ctime", v.CTime},
                            {"notes", v.Notes},
                            {"protected", v.Protected},
                            {"guest", v.Guest}});
  }
  // The jobs are kept as raw JSON and written back unchanged, so keys this code does not know
  // survive a load and a save.
  j["backupJobs"] = c.BackupJobs;
  j["pools"] = json::array();
  for (const poolRecord& p : c.Pools) j["pools"].push_back({{"id", p.ID}, {"comment", p.Comment}});
  j["tasks"] = json::array();
  for (const taskRecord& t : c.Tasks) {
    j["tasks"].push_back({{"upid", t.UPID},
                          {"node", t.Node},
                          {"type", t.Type},
                          {"id", t.ID},
                          {"user", t.User},
                          {"pid", t.PID},
                          {"pstart", t.PStart},
                          {"starttime", t.StartTime},
                          {"start", t.Start},
                          {"duration", t.Duration},
                          {"readsNeeded", t.ReadsNeeded},
                          {"reads", t.Reads},
                          {"logLength", t.LogLength},
                          {"failure", t.Failure},
                          {"warnings", t.Warnings},
                          {"logChunk", t.LogChunk},
                          {"effect", t.Effect},
                          {"finished", t.Finished},
                          {"end", t.End},
                          {"applied", t.Applied},
                          {"applyAt", t.ApplyAt},
                          {"closed", t.Closed},
                          {"foregroundPid", t.ForegroundPID},
                          {"clientLines", t.ClientLines},
                          {"clientGone", t.ClientGone},
                          {"cutLines", t.CutLines},
                          {"dieAt", t.DieAt}});
  }
  const controls& k = c.Controls;
  // Each setting by task type becomes an object of its own, {} when no type is set; the rest are
  // plain values.
  j["controls"] = {{"duration", perTypeJson(k.Duration)},
                   {"reads", perTypeJson(k.Reads)},
                   {"logLength", perTypeJson(k.LogLength)},
                   {"failure", perTypeJson(k.Failure)},
                   {"warnings", perTypeJson(k.Warnings)},
                   {"logChunk", perTypeJson(k.LogChunk)},
                   {"shuffle", k.Shuffle},
                   {"foreground", k.Foreground},
                   {"offlineDelay", k.OfflineDelay},
                   {"nodeHostKeys", k.NodeHostKeys},
                   {"seed", k.Seed},
                   {"perfSeconds", k.PerfSeconds},
                   {"quorum", k.Quorum}};
  j["faults"] = json::array();
  for (const faultRule& f : c.Faults) {
    j["faults"].push_back({{"pattern", f.Pattern},
                           {"action", f.Action},
                           {"status", f.Status},
                           {"text", f.Text},
                           {"key", f.Key},
                           {"seconds", f.Seconds},
                           {"remaining", f.Remaining},
                           {"hits", f.Hits}});
  }
  return j;
}

result<clusterState> clusterFromJson(const json& document) {
  clusterState c;
  std::string error;
  // If the document is not an object, this sets the error and all reads below fall through to the
  // final error return.
  fieldReader top(document, "state", error);
  top.text("name", c.Name);
  // The only required key at the top level; the others keep the defaults of clusterState.
  top.text("localNode", c.LocalNode, true);
  top.integer("nextPid", c.NextPID);
  top.list("nodes", c.Nodes, [](fieldReader& r, nodeRecord& n) {
    r.text("name", n.Name, true);
    r.text("status", n.Status);
    r.text("ip", n.IP);
    r.integer("maxcpu", n.MaxCPU);
    r.integer("maxmem", n.MaxMem);
    r.integer("maxdisk", n.MaxDisk);
    r.number("bootedAt", n.BootedAt);
  });
  top.list("guests", c.Guests, [](fieldReader& r, guestRecord& g) {
    r.integer("vmid", g.VMID, true);
    r.text("type", g.Type, true);
    r.text("node", g.Node, true);
    r.text("name", g.Name);
    r.text("status", g.Status);
    r.boolean("template", g.Template);
    r.text("pool", g.Pool);
    r.text("lock", g.Lock);
    r.integer("memoryMiB", g.MemoryMiB);
    r.integer("cores", g.Cores);
    r.integer("sockets", g.Sockets);
    r.integer("diskGiB", g.DiskGiB);
    r.integer("swapMiB", g.SwapMiB);
    r.text("description", g.Description);
    r.text("tags", g.Tags);
    r.number("startedAt", g.StartedAt);
    r.object("extra", g.Extra);
    r.text("parent", g.Parent);
    r.text("ha", g.HA);
    r.boolean("poolWhileSilent", g.PoolWhileSilent);
    // The inner reader reports to the same error string, so a bad snapshot also stops the reading
    // of guests.
    r.list("snapshots", g.Snapshots, [](fieldReader& s, snapshotRecord& x) {
      s.text("name", x.Name, true);
      s.text("description", x.Description);
      s.text("parent", x.Parent);
      s.integer("snaptime", x.SnapTime);
      s.boolean("vmstate", x.VMState);
    });
  });
  top.list("storages", c.Storages, [](fieldReader& r, storageRecord& s) {
    r.text("id", s.ID, true);
    r.text("type", s.Type, true);
    r.texts("content", s.Content);
    r.boolean("shared", s.Shared);
    r.boolean("enabled", s.Enabled);
    r.boolean("online", s.Online);
    r.texts("nodes", s.Nodes);
    r.integer("total", s.Total);
    r.integer("used", s.Used);
    r.text("prune-backups", s.PruneBackups);
  });
  top.list("volumes", c.Volumes, [](fieldReader& r, volumeRecord& v) {
    r.text("volid", v.VolID, true);
    r.text("storage", v.Storage, true);
    r.text("node", v.Node);
    r.text("content", v.Content);
    r.text("format", v.Format);
    r.text("subtype", v.Subtype);
    r.integer("vmid", v.VMID);
    r.integer("size", v.Size);
    r.integer("ctime", v.CTime);
    r.text("notes", v.Notes);
    r.boolean("protected", v.Protected);
    r.object("guest", v.Guest);
  });
  top.list("pools", c.Pools, [](fieldReader& r, poolRecord& p) {
    r.text("id", p.ID, true);
    r.text("comment", p.Comment);
  });
  top.list("tasks", c.Tasks, [](fieldReader& r, taskRecord& t) {
    r.text("upid", t.UPID, true);
    r.text("node", t.Node, true);
    r.text("type", t.Type, true);
    r.text("id", t.ID);
    r.text("user", t.User);
    r.integer("pid", t.PID);
    r.integer("pstart", t.PStart);
    r.integer("starttime", t.StartTime);
    r.number("start", t.Start);
    r.number("duration", t.Duration);
    r.integer("readsNeeded", t.ReadsNeeded);
    r.integer("reads", t.Reads);
    r.integer("logLength", t.LogLength);
    r.text("failure", t.Failure);
    r.integer("warnings", t.Warnings);
    r.integer("logChunk", t.LogChunk);
    r.object("effect", t.Effect);
    r.boolean("finished", t.Finished);
    r.number("end", t.End);
    r.boolean("applied", t.Applied);
    r.number("applyAt", t.ApplyAt);
    r.boolean("closed", t.Closed);
    r.integer("foregroundPid", t.ForegroundPID);
    r.integer("clientLines", t.ClientLines);
    r.boolean("clientGone", t.ClientGone);
    r.integer("cutLines", t.CutLines);
    r.number("dieAt", t.DieAt);
  });
  // The checks come first because indexing a const json with a missing key is undefined behaviour.
  // Without the key, all controls keep their defaults.
  if (error.empty() && document.is_object() && document.contains("controls")) {
    fieldReader k(document["controls"], "state.controls", error);
    controls& x = c.Controls;
    k.perType("duration", x.Duration, [](const json& v, double& out) {
      if (!v.is_number()) return false;
      out = v.get<double>();
      return true;
    });
    // Shared by the four integer settings below, so they accept the same values.
    auto integer = [](const json& v, int64_t& out) {
      if (!v.is_number_integer()) return false;
      out = v.get<int64_t>();
      return true;
    };
    k.perType("reads", x.Reads, integer);
    k.perType("logLength", x.LogLength, integer);
    k.perType("warnings", x.Warnings, integer);
    k.perType("logChunk", x.LogChunk, integer);
    k.perType("failure", x.Failure, [](const json& v, std::string& out) {
      if (!v.is_string()) return false;
      out = v.get<std::string>();
      return true;
    });
    k.boolean("shuffle", x.Shuffle);
    k.boolean("foreground", x.Foreground);
    k.number("offlineDelay", x.OfflineDelay);
    k.boolean("nodeHostKeys", x.NodeHostKeys);
    // The seed is unsigned but integer() reads signed values, so it passes through int64_t and
    // back. Starting from the current value keeps the default 1 when the key is missing. A seed of
    // 2^64-1 becomes -1 here and 2^64-1 again after the cast.
    int64_t seed = static_cast<int64_t>(x.Seed);
    k.integer("seed", seed);
    x.Seed = static_cast<uint64_t>(seed);
    k.number("perfSeconds", x.PerfSeconds);
    k.boolean("quorum", x.Quorum);
  }
  top.list("faults", c.Faults, [](fieldReader& r, faultRule& f) {
    r.texts("pattern", f.Pattern);
    r.text("action", f.Action, true);
    r.integer("status", f.Status);
    r.text("text", f.Text);
    r.text("key", f.Key);
    r.number("seconds", f.Seconds);
    r.integer("remaining", f.Remaining);
    r.integer("hits", f.Hits);
  });
  // An empty error already implies that the document is an object, because the first reader would
  // have reported anything else.
  if (error.empty() && document.contains("backupJobs")) {
    const json& jobs = document["backupJobs"];
    // Only the outer shape is checked, a list whose elements are objects; what the jobs contain is
    // taken as it is.
    if (!jobs.is_array() ||
        !std::all_of(jobs.begin(), jobs.end(), [](const json& j) { return j.is_object(); }))
      error = "state.backupJobs: expected a list of objects";
    else
      c.BackupJobs = jobs;
  }
  // Runs only after a clean read, so each type here is a string that was really given. One unknown
  // type rejects the whole document.
  if (error.empty()) {
    for (const guestRecord& g : c.Guests) {
      if (g.Type != "qemu" && g.Type != "lxc") {
        error = "state.guests: guest " + std::to_string(g.VMID) + " has the type '" + g.Type +
                "' (expected qemu or lxc)";
        break;
      }
    }
  }
  // The partly filled cluster is dropped here, so a caller sees either a complete state or a
  // message.
  if (!error.empty()) return errorText{error};
  return c;
}

// Returns the first match in document order, as the other lookups do. The pointer goes stale when
// the vector grows or loses elements.
nodeRecord* findNode(clusterState& c, const std::string& name) {
  for (nodeRecord& n : c.Nodes)
    if (n.Name == name) return &n;
  return nullptr;
}

guestRecord* findGuest(clusterState& c, int64_t vmid) {
  for (guestRecord& g : c.Guests)
    if (g.VMID == vmid) return &g;
  return nullptr;
}

storageRecord* findStorage(clusterState& c, const std::string& id) {
  for (storageRecord& s : c.Storages)
    if (s.ID == id) return &s;
  return nullptr;
}

taskRecord* findTask(clusterState& c, const std::string& upid) {
  for (taskRecord& t : c.Tasks)
    if (t.UPID == upid) return &t;
  return nullptr;
}

// Nodes that are offline or unknown count as not online. Exactly half is not enough: 2 of 4 gives
// 4 > 4, false, while 2 of 3 gives 4 > 3, true. A cluster without nodes is not quorate.
bool quorate(const clusterState& c) {
  int online = 0;
  for (const nodeRecord& n : c.Nodes)
    if (n.Status == "online") ++online;
  return c.Controls.Quorum && online * 2 > static_cast<int>(c.Nodes.size());
}

// Looks only at the node list; whether the storage is enabled or online is not considered.
bool storageOnNode(const storageRecord& s, const std::string& node) {
  return s.Nodes.empty() || std::find(s.Nodes.begin(), s.Nodes.end(), node) != s.Nodes.end();
}

bool hasContent(const storageRecord& s, const std::string& content) {
  return std::find(s.Content.begin(), s.Content.end(), content) != s.Content.end();
}

// The platform's limit for a backup that may not prune is the sum of the
// keep- values (pve-manager, PVE/VZDump.pm); keep-all has none.
int64_t retentionTotal(const storageRecord& s) {
  int64_t total = 0;
  std::string item;
  // The added comma closes the last item, so it is counted in the same branch as the others.
  // "keep-last=3,keep-daily=7" gives 3 + 7 = 10.
  for (char ch : s.PruneBackups + ",") {
    if (ch != ',') {
      item += ch;
      continue;
    }
    size_t eq = item.find('=');
    // Items without the keep- prefix at their very start, or without an equals sign, are skipped
    // and not treated as errors.
    if (item.rfind("keep-", 0) == 0 && eq != std::string::npos) {
      std::string value = item.substr(eq + 1);
      if (item.substr(0, eq) == "keep-all") {
        // keep-all=1 wins over whatever was summed before it, and 0 stands for no limit. keep-all
        // with another value adds nothing.
        if (value == "1") return 0;
      } else if (!value.empty() && value.size() < 10 &&
                 std::all_of(value.begin(), value.end(), ::isdigit)) {
        // The value has at most nine digits here, so the conversion cannot overflow or throw.
        // Longer or non-numeric values add nothing.
        total += std::stoll(value);
      }
    }
    // Also reached for skipped items, so that their text does not run into the next one.
    item.clear();
  }
  return total;
}

// The pointers lead into c.Volumes, in its order, and hold only while that vector is unchanged.
std::vector<const volumeRecord*> volumesOn(const clusterState& c, const storageRecord& s,
                                           const std::string& node) {
  std::vector<const volumeRecord*> out;
  for (const volumeRecord& v : c.Volumes) {
    if (v.Storage != s.ID) continue;
    // Storage that is not shared has the same ID on several nodes but separate contents, so the
    // volume's node must match. On shared storage the volume's node is ignored and every node sees
    // the same list.
    if (!s.Shared && v.Node != node) continue;
    out.push_back(&v);
  }
  return out;
}

}  // namespace sim

#include "model.h"

#include <algorithm>

namespace sim {
namespace {

// Reads one object's fields, remembering the first misfit with its place in
// the document. Missing keys keep the field's default; keys of the wrong kind
// are errors, because a tool would otherwise act on a half-understood state.
class Reader {
 public:
  Reader(const json& object, std::string where, std::string& error)
      : object_(object), where_(std::move(where)), error_(error) {
    if (!object_.is_object()) fail("", "an object");
  }

  void text(const char* key, std::string& out, bool required = false) {
    if (const json* v = find(key, required)) {
      if (v->is_string())
        out = v->get<std::string>();
      else
        fail(key, "a string");
    }
  }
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
    const json* v = find(key, false);
    if (!v) return;
    if (!v->is_array()) return fail(key, "a list");
    for (size_t i = 0; i < v->size() && error_.empty(); ++i) {
      T item;
      Reader r((*v)[i], where_ + "." + key + "[" + std::to_string(i) + "]", error_);
      if (!error_.empty()) return;
      each(r, item);
      out.push_back(std::move(item));
    }
  }
  template <class T, class F>
  void perType(const char* key, PerType<T>& out, F check) {
    const json* v = find(key, false);
    if (!v) return;
    if (!v->is_object()) return fail(key, "an object");
    for (auto it = v->begin(); it != v->end(); ++it) {
      T value{};
      if (!check(*it, value)) return fail(key, "values of one kind");
      out.byType[it.key()] = value;
    }
  }

 private:
  const json* find(const char* key, bool required) {
    if (!error_.empty() || !object_.is_object()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) {
      if (required) error_ = where_ + ": the key \"" + key + "\" is missing";
      return nullptr;
    }
    return &*it;
  }
  void fail(const char* key, const char* expected) {
    if (!error_.empty()) return;
    error_ = where_ + (*key ? std::string(".") + key : std::string()) + ": expected " + expected;
  }

  const json& object_;
  std::string where_;
  std::string& error_;
};

template <class T>
json perTypeJson(const PerType<T>& p) {
  json out = json::object();
  for (const auto& [k, v] : p.byType) out[k] = v;
  return out;
}

}  // namespace

json clusterToJson(const Cluster& c) {
  json j;
  j["name"] = c.name;
  j["localNode"] = c.localNode;
  j["nextPid"] = c.nextPid;
  j["nodes"] = json::array();
  for (const Node& n : c.nodes) {
    j["nodes"].push_back({{"name", n.name},
                          {"status", n.status},
                          {"ip", n.ip},
                          {"maxcpu", n.maxcpu},
                          {"maxmem", n.maxmem},
                          {"maxdisk", n.maxdisk},
                          {"bootedAt", n.bootedAt}});
  }
  j["guests"] = json::array();
  for (const Guest& g : c.guests) {
    json s = json::array();
    for (const Snapshot& x : g.snapshots) {
      s.push_back({{"name", x.name},
                   {"description", x.description},
                   {"parent", x.parent},
                   {"snaptime", x.snaptime},
                   {"vmstate", x.vmstate}});
    }
    j["guests"].push_back({{"vmid", g.vmid},           {"type", g.type},
                           {"node", g.node},           {"name", g.name},
                           {"status", g.status},       {"template", g.isTemplate},
                           {"pool", g.pool},           {"lock", g.lock},
                           {"memoryMiB", g.memoryMiB}, {"cores", g.cores},
                           {"sockets", g.sockets},     {"diskGiB", g.diskGiB},
                           {"swapMiB", g.swapMiB},     {"description", g.description},
                           {"tags", g.tags},           {"startedAt", g.startedAt},
                           {"extra", g.extra},         {"snapshots", s},
                           {"parent", g.parent},       {"ha", g.ha}});
  }
  j["storages"] = json::array();
  for (const Storage& s : c.storages) {
    j["storages"].push_back({{"id", s.id},
                             {"type", s.type},
                             {"content", s.content},
                             {"shared", s.shared},
                             {"enabled", s.enabled},
                             {"online", s.online},
                             {"nodes", s.nodes},
                             {"total", s.total},
                             {"used", s.used}});
  }
  j["volumes"] = json::array();
  for (const Volume& v : c.volumes) {
    j["volumes"].push_back({{"volid", v.volid},
                            {"storage", v.storage},
                            {"node", v.node},
                            {"content", v.content},
                            {"format", v.format},
                            {"subtype", v.subtype},
                            {"vmid", v.vmid},
                            {"size", v.size},
                            {"ctime", v.ctime},
                            {"notes", v.notes},
                            {"guest", v.guest}});
  }
  j["pools"] = json::array();
  for (const Pool& p : c.pools) j["pools"].push_back({{"id", p.id}, {"comment", p.comment}});
  j["tasks"] = json::array();
  for (const Task& t : c.tasks) {
    j["tasks"].push_back({{"upid", t.upid},
                          {"node", t.node},
                          {"type", t.type},
                          {"id", t.id},
                          {"user", t.user},
                          {"pid", t.pid},
                          {"pstart", t.pstart},
                          {"starttime", t.starttime},
                          {"start", t.start},
                          {"duration", t.duration},
                          {"readsNeeded", t.readsNeeded},
                          {"reads", t.reads},
                          {"logLength", t.logLength},
                          {"failure", t.failure},
                          {"warnings", t.warnings},
                          {"effect", t.effect},
                          {"finished", t.finished},
                          {"end", t.end},
                          {"applied", t.applied},
                          {"applyAt", t.applyAt},
                          {"closed", t.closed},
                          {"foregroundPid", t.foregroundPid},
                          {"clientLines", t.clientLines},
                          {"clientGone", t.clientGone},
                          {"cutLines", t.cutLines},
                          {"dieAt", t.dieAt}});
  }
  const Controls& k = c.controls;
  j["controls"] = {{"duration", perTypeJson(k.duration)},
                   {"reads", perTypeJson(k.reads)},
                   {"logLength", perTypeJson(k.logLength)},
                   {"failure", perTypeJson(k.failure)},
                   {"warnings", perTypeJson(k.warnings)},
                   {"shuffle", k.shuffle},
                   {"foreground", k.foreground},
                   {"offlineDelay", k.offlineDelay},
                   {"seed", k.seed},
                   {"perfSeconds", k.perfSeconds}};
  j["faults"] = json::array();
  for (const FaultRule& f : c.faults) {
    j["faults"].push_back({{"pattern", f.pattern},
                           {"action", f.action},
                           {"status", f.status},
                           {"text", f.text},
                           {"key", f.key},
                           {"seconds", f.seconds},
                           {"remaining", f.remaining},
                           {"hits", f.hits}});
  }
  return j;
}

Result<Cluster> clusterFromJson(const json& document) {
  Cluster c;
  std::string error;
  Reader top(document, "state", error);
  top.text("name", c.name);
  top.text("localNode", c.localNode, true);
  top.integer("nextPid", c.nextPid);
  top.list("nodes", c.nodes, [](Reader& r, Node& n) {
    r.text("name", n.name, true);
    r.text("status", n.status);
    r.text("ip", n.ip);
    r.integer("maxcpu", n.maxcpu);
    r.integer("maxmem", n.maxmem);
    r.integer("maxdisk", n.maxdisk);
    r.number("bootedAt", n.bootedAt);
  });
  top.list("guests", c.guests, [](Reader& r, Guest& g) {
    r.integer("vmid", g.vmid, true);
    r.text("type", g.type, true);
    r.text("node", g.node, true);
    r.text("name", g.name);
    r.text("status", g.status);
    r.boolean("template", g.isTemplate);
    r.text("pool", g.pool);
    r.text("lock", g.lock);
    r.integer("memoryMiB", g.memoryMiB);
    r.integer("cores", g.cores);
    r.integer("sockets", g.sockets);
    r.integer("diskGiB", g.diskGiB);
    r.integer("swapMiB", g.swapMiB);
    r.text("description", g.description);
    r.text("tags", g.tags);
    r.number("startedAt", g.startedAt);
    r.object("extra", g.extra);
    r.text("parent", g.parent);
    r.text("ha", g.ha);
    r.list("snapshots", g.snapshots, [](Reader& s, Snapshot& x) {
      s.text("name", x.name, true);
      s.text("description", x.description);
      s.text("parent", x.parent);
      s.integer("snaptime", x.snaptime);
      s.boolean("vmstate", x.vmstate);
    });
  });
  top.list("storages", c.storages, [](Reader& r, Storage& s) {
    r.text("id", s.id, true);
    r.text("type", s.type, true);
    r.texts("content", s.content);
    r.boolean("shared", s.shared);
    r.boolean("enabled", s.enabled);
    r.boolean("online", s.online);
    r.texts("nodes", s.nodes);
    r.integer("total", s.total);
    r.integer("used", s.used);
  });
  top.list("volumes", c.volumes, [](Reader& r, Volume& v) {
    r.text("volid", v.volid, true);
    r.text("storage", v.storage, true);
    r.text("node", v.node);
    r.text("content", v.content);
    r.text("format", v.format);
    r.text("subtype", v.subtype);
    r.integer("vmid", v.vmid);
    r.integer("size", v.size);
    r.integer("ctime", v.ctime);
    r.text("notes", v.notes);
    r.object("guest", v.guest);
  });
  top.list("pools", c.pools, [](Reader& r, Pool& p) {
    r.text("id", p.id, true);
    r.text("comment", p.comment);
  });
  top.list("tasks", c.tasks, [](Reader& r, Task& t) {
    r.text("upid", t.upid, true);
    r.text("node", t.node, true);
    r.text("type", t.type, true);
    r.text("id", t.id);
    r.text("user", t.user);
    r.integer("pid", t.pid);
    r.integer("pstart", t.pstart);
    r.integer("starttime", t.starttime);
    r.number("start", t.start);
    r.number("duration", t.duration);
    r.integer("readsNeeded", t.readsNeeded);
    r.integer("reads", t.reads);
    r.integer("logLength", t.logLength);
    r.text("failure", t.failure);
    r.integer("warnings", t.warnings);
    r.object("effect", t.effect);
    r.boolean("finished", t.finished);
    r.number("end", t.end);
    r.boolean("applied", t.applied);
    r.number("applyAt", t.applyAt);
    r.boolean("closed", t.closed);
    r.integer("foregroundPid", t.foregroundPid);
    r.integer("clientLines", t.clientLines);
    r.boolean("clientGone", t.clientGone);
    r.integer("cutLines", t.cutLines);
    r.number("dieAt", t.dieAt);
  });
  if (error.empty() && document.is_object() && document.contains("controls")) {
    Reader k(document["controls"], "state.controls", error);
    Controls& x = c.controls;
    k.perType("duration", x.duration, [](const json& v, double& out) {
      if (!v.is_number()) return false;
      out = v.get<double>();
      return true;
    });
    auto integer = [](const json& v, int64_t& out) {
      if (!v.is_number_integer()) return false;
      out = v.get<int64_t>();
      return true;
    };
    k.perType("reads", x.reads, integer);
    k.perType("logLength", x.logLength, integer);
    k.perType("warnings", x.warnings, integer);
    k.perType("failure", x.failure, [](const json& v, std::string& out) {
      if (!v.is_string()) return false;
      out = v.get<std::string>();
      return true;
    });
    k.boolean("shuffle", x.shuffle);
    k.boolean("foreground", x.foreground);
    k.number("offlineDelay", x.offlineDelay);
    int64_t seed = static_cast<int64_t>(x.seed);
    k.integer("seed", seed);
    x.seed = static_cast<uint64_t>(seed);
    k.number("perfSeconds", x.perfSeconds);
  }
  top.list("faults", c.faults, [](Reader& r, FaultRule& f) {
    r.texts("pattern", f.pattern);
    r.text("action", f.action, true);
    r.integer("status", f.status);
    r.text("text", f.text);
    r.text("key", f.key);
    r.number("seconds", f.seconds);
    r.integer("remaining", f.remaining);
    r.integer("hits", f.hits);
  });
  if (error.empty()) {
    for (const Guest& g : c.guests) {
      if (g.type != "qemu" && g.type != "lxc") {
        error = "state.guests: guest " + std::to_string(g.vmid) + " has the type '" + g.type +
                "' (expected qemu or lxc)";
        break;
      }
    }
  }
  if (!error.empty()) return Error{error};
  return c;
}

Node* findNode(Cluster& c, const std::string& name) {
  for (Node& n : c.nodes)
    if (n.name == name) return &n;
  return nullptr;
}

Guest* findGuest(Cluster& c, int64_t vmid) {
  for (Guest& g : c.guests)
    if (g.vmid == vmid) return &g;
  return nullptr;
}

Storage* findStorage(Cluster& c, const std::string& id) {
  for (Storage& s : c.storages)
    if (s.id == id) return &s;
  return nullptr;
}

Task* findTask(Cluster& c, const std::string& upid) {
  for (Task& t : c.tasks)
    if (t.upid == upid) return &t;
  return nullptr;
}

bool storageOnNode(const Storage& s, const std::string& node) {
  return s.nodes.empty() || std::find(s.nodes.begin(), s.nodes.end(), node) != s.nodes.end();
}

bool hasContent(const Storage& s, const std::string& content) {
  return std::find(s.content.begin(), s.content.end(), content) != s.content.end();
}

std::vector<const Volume*> volumesOn(const Cluster& c, const Storage& s, const std::string& node) {
  std::vector<const Volume*> out;
  for (const Volume& v : c.volumes) {
    if (v.storage != s.id) continue;
    if (!s.shared && v.node != node) continue;
    out.push_back(&v);
  }
  return out;
}

}  // namespace sim

#include "tasks.h"

#include <errno.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "effects.h"
#include "tasklog.h"

namespace sim {
namespace {

struct TypeDefaults {
  double duration;
  int64_t logLength;
};

// Realistic enough to watch in the demo, short enough not to bore.
const std::map<std::string, TypeDefaults>& defaults() {
  static const std::map<std::string, TypeDefaults> table = {
      {"qmstart", {1, 1}},    {"qmstop", {1, 1}},        {"qmshutdown", {2, 1}},
      {"qmreboot", {2, 1}},   {"qmsuspend", {1, 1}},     {"qmresume", {1, 1}},
      {"vzstart", {1, 1}},    {"vzstop", {1, 1}},        {"vzshutdown", {2, 1}},
      {"vzreboot", {2, 1}},   {"qmigrate", {5, 24}},     {"vzmigrate", {4, 14}},
      {"qmsnapshot", {2, 4}}, {"vzsnapshot", {1, 3}},    {"qmrollback", {2, 4}},
      {"vzrollback", {1, 3}}, {"qmdelsnapshot", {1, 3}}, {"vzdelsnapshot", {1, 3}},
      {"vzdump", {6, 60}},    {"qmrestore", {5, 40}},    {"vzrestore", {4, 30}},
      {"qmcreate", {1, 3}},   {"vzcreate", {2, 8}},      {"qmdestroy", {1, 3}},
      {"vzdestroy", {1, 3}},  {"qmconfig", {0, 1}},
  };
  return table;
}

std::string hex8(int64_t v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%08llX", static_cast<unsigned long long>(v));
  return buffer;
}

bool isDue(const Task& t, double now) {
  if (t.finished) return false;
  if (t.readsNeeded > 0) return t.reads >= t.readsNeeded;
  return now >= t.start + t.duration;
}

void applyOnce(Cluster& c, Task& t, double now) {
  if (t.applied) return;
  applyEffect(c, t, now);
  t.applied = true;
}

void finish(Cluster& c, Task& t, double now) {
  t.finished = true;
  t.end = t.readsNeeded > 0 ? now : std::max(t.start, std::min(now, t.start + t.duration));
  // An HA request is done when the HA manager has it; the guest follows later.
  if (t.applyAt <= 0 || now >= t.applyAt) applyOnce(c, t, now);
}

// Old finished tasks go, so that a long benchmark does not grow the state without end.
void prune(Cluster& c) {
  constexpr size_t kKeep = 400;
  if (c.tasks.size() <= kKeep) return;
  size_t excess = c.tasks.size() - kKeep;
  std::vector<Task> kept;
  kept.reserve(c.tasks.size());
  for (Task& t : c.tasks) {
    if (excess > 0 && t.finished && t.applied) {
      --excess;
      continue;
    }
    kept.push_back(std::move(t));
  }
  c.tasks = std::move(kept);
}

double progressOf(const Task& t, double now) {
  if (t.finished) return 1;
  if (t.readsNeeded > 0) return std::min(1.0, double(t.reads) / double(t.readsNeeded));
  if (t.duration <= 0) return 1;
  return std::clamp((now - t.start) / t.duration, 0.0, 1.0);
}

size_t bodyLength(const Task& t) {
  int64_t closing = !t.closed ? 0 : t.failure.empty() ? 1 : 2;
  return static_cast<size_t>(std::max<int64_t>(0, t.logLength - closing));
}

// The whole body of the log: the type's lines, then the warnings.
std::vector<std::string> fullBody(const Task& t) {
  size_t body = bodyLength(t);
  size_t warnings = std::min(body, static_cast<size_t>(std::max<int64_t>(0, t.warnings)));
  std::vector<std::string> lines = taskBodyLines(t, body - warnings);
  for (size_t i = 1; i <= warnings; ++i)
    lines.push_back("WARN: " + t.type + ": warning " + std::to_string(i) + " of " +
                    std::to_string(warnings));
  return lines;
}

size_t shownAt(const Task& t, double when) {
  return static_cast<size_t>(std::floor(double(bodyLength(t)) * progressOf(t, when)));
}

bool clientAlive(int64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

// A foreground client that vanished took the reading end of the task's
// output with it: the task goes on until it writes its next line, and that
// write kills it. Nothing more reaches the log, which never gets its closing
// line; what the task held (its lock) stays held, unless its work was done.
void noteClientGone(Task& t, double now) {
  size_t body = bodyLength(t);
  size_t cut = std::min(body, static_cast<size_t>(std::max<int64_t>(0, t.clientLines)));
  t.clientGone = true;
  t.cutLines = static_cast<int64_t>(cut);
  if (t.readsNeeded > 0 || t.duration <= 0 || body == 0)
    t.dieAt = cut < body ? now : t.start + std::max(0.0, t.duration);
  else
    t.dieAt = t.start + t.duration * std::min(1.0, double(cut + 1) / double(body));
}

void dieOfBrokenPipe(Cluster& c, Task& t, double now) {
  bool workDone = static_cast<size_t>(t.cutLines) >= bodyLength(t);
  if (workDone) {
    applyOnce(c, t, now);
  } else {
    t.applied = true;  // nothing is undone: the lock stays as the task left it
  }
  t.finished = true;
  t.end = std::max(t.start, std::min(now, t.dieAt));
  t.failure = "unexpected status";
  t.warnings = 0;
  t.closed = false;
  t.logLength = t.cutLines;
}

}  // namespace

double configuredDuration(const Cluster& c, const std::string& type) {
  auto it = defaults().find(type);
  return c.controls.duration.get(type, it == defaults().end() ? 1 : it->second.duration);
}

std::optional<UpidParts> parseUpid(const std::string& upid) {
  // UPID:node:pid:pstart:starttime:type:id:user:
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t colon = upid.find(':', from);
    if (colon == std::string::npos) {
      parts.push_back(upid.substr(from));
      break;
    }
    parts.push_back(upid.substr(from, colon - from));
    from = colon + 1;
  }
  if (parts.size() != 9 || parts[0] != "UPID" || !parts[8].empty() || parts[1].empty())
    return std::nullopt;
  for (int i = 2; i <= 4; ++i) {
    if (parts[i].empty() ||
        parts[i].find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
      return std::nullopt;
  }
  if (parts[5].empty() || parts[7].empty()) return std::nullopt;
  return UpidParts{parts[1], parts[5], parts[6], parts[7]};
}

std::string startTask(Cluster& c, double now, const TaskRequest& r) {
  Task t;
  t.node = r.node;
  t.type = r.type;
  t.id = r.id;
  t.start = now;
  t.starttime = static_cast<int64_t>(now);
  c.nextPid += 1 + static_cast<int64_t>((static_cast<uint64_t>(now * 1000) ^ c.controls.seed) % 97);
  t.pid = c.nextPid;
  const Node* node = nullptr;
  for (const Node& n : c.nodes)
    if (n.name == r.node) node = &n;
  double booted = node && node->bootedAt > 0 ? node->bootedAt : now - 86400;
  t.pstart = static_cast<int64_t>((now - booted) * 100);
  t.upid = "UPID:" + t.node + ":" + hex8(t.pid) + ":" + hex8(t.pstart) + ":" + hex8(t.starttime) +
           ":" + t.type + ":" + t.id + ":" + t.user + ":";

  auto def = defaults().find(r.type);
  TypeDefaults d = def == defaults().end() ? TypeDefaults{1, 2} : def->second;
  const Controls& k = c.controls;
  t.duration = r.duration >= 0 ? r.duration : k.duration.get(r.type, d.duration);
  t.readsNeeded = k.reads.get(r.type, 0);
  t.failure = r.failure.empty() ? k.failure.get(r.type, "") : r.failure;
  if (k.logLength.has(r.type))
    t.logLength = k.logLength.get(r.type, d.logLength);
  else
    t.logLength = r.logLength >= 0 ? r.logLength : d.logLength;
  t.warnings = r.failure.empty() ? k.warnings.get(r.type, 0) : 0;
  // A failing task still shows its closing lines, and its warnings fit in.
  if (!t.failure.empty() && t.logLength > 0) t.logLength = std::max<int64_t>(t.logLength, 2);
  if (t.warnings > 0)
    t.logLength = std::max<int64_t>(t.logLength, t.warnings + (t.failure.empty() ? 1 : 2));
  if (r.haDelay >= 0) t.applyAt = now + t.duration + r.haDelay;
  t.effect = r.effect;
  if (!r.lock.empty()) {
    t.effect["lock"] = r.lock;
    if (Guest* g = findGuest(c, getInt(r.effect, "vmid", -1))) g->lock = r.lock;
  }
  c.tasks.push_back(t);
  prune(c);
  return t.upid;
}

bool advanceTasks(Cluster& c, double now) {
  bool changed = false;
  for (size_t i = 0; i < c.tasks.size(); ++i) {
    Task& t = c.tasks[i];
    if (!t.finished && t.foregroundPid > 0 && !t.clientGone && !clientAlive(t.foregroundPid)) {
      noteClientGone(t, now);
      changed = true;
    }
    bool dying = !t.finished && t.clientGone && now >= t.dieAt;
    bool due = !t.clientGone && isDue(t, now);
    bool late = t.finished && !t.applied && t.applyAt > 0 && now >= t.applyAt;
    if (dying || due || late) {
      // Effects may add or remove guests, never tasks; work on a copy all the same.
      Task copy = t;
      if (dying)
        dieOfBrokenPipe(c, copy, now);
      else if (due)
        finish(c, copy, now);
      else
        applyOnce(c, copy, now);
      c.tasks[i] = copy;
      changed = true;
    }
  }
  return changed;
}

void noteStatusRead(Cluster& c, Task& t, double now) {
  if (t.finished || t.clientGone) return;
  ++t.reads;
  if (isDue(t, now)) finish(c, t, now);
}

void abortTask(Cluster& c, Task& t, double now, const std::string& reason) {
  if (t.finished) return;
  t.failure = reason;
  t.warnings = 0;
  // The log stops where the task was interrupted.
  t.logLength = static_cast<int64_t>(shownAt(t, now)) + 2;
  t.readsNeeded = 0;
  t.duration = std::max(0.0, now - t.start);
  t.applyAt = 0;
  finish(c, t, now);
}

std::string interruptReason(const Task& t) {
  if (t.type == "vzdump" || t.type == "qmigrate" || t.type == "vzmigrate")
    return "interrupted by signal";
  return "received interrupt";
}

std::string exitStatus(const Task& t) {
  if (!t.failure.empty()) return t.failure;
  if (t.warnings > 0) return "WARNINGS: " + std::to_string(t.warnings);
  return "OK";
}

std::vector<std::string> outputLines(const Task& t, double now) {
  if (t.logLength <= 0) return {};
  std::vector<std::string> lines = fullBody(t);
  if (!t.finished) lines.resize(std::min(shownAt(t, now), lines.size()));
  return lines;
}

double nextOutputAt(const Task& t, double now) {
  if (t.finished || t.readsNeeded > 0 || t.duration <= 0) return now;
  double end = t.start + t.duration;
  size_t body = bodyLength(t);
  size_t shown = shownAt(t, now);
  if (body == 0 || shown >= body) return end;
  return std::min(end, t.start + t.duration * double(shown + 1) / double(body));
}

std::vector<std::string> visibleLog(const Task& t, double now) {
  // A running task's log is a prefix of its whole log: real logs only ever
  // grow at the end, and followers rely on lines they have seen staying put.
  std::vector<std::string> lines = outputLines(t, now);
  if (!t.finished || !t.closed || t.logLength <= 0) return lines;
  if (!t.failure.empty()) {
    lines.push_back("");
    lines.push_back("TASK ERROR: " + t.failure);
  } else if (t.warnings > 0) {
    lines.push_back("TASK WARNINGS: " + std::to_string(t.warnings));
  } else {
    lines.push_back("TASK OK");
  }
  return lines;
}

// The keys a task's status and its entry in a task list share.
static json taskFields(const Task& t) {
  return {{"id", t.id},
          {"node", t.node},
          {"pid", t.pid},
          {"pstart", t.pstart},
          {"starttime", t.starttime},
          {"type", t.type},
          {"upid", t.upid},
          {"user", t.user}};
}

json taskStatusJson(const Task& t) {
  json j = taskFields(t);
  j["status"] = t.finished ? "stopped" : "running";
  if (t.finished) j["exitstatus"] = exitStatus(t);
  return j;
}

json nodeTaskEntry(const Task& t) {
  json j = taskFields(t);
  if (t.finished) {
    j["endtime"] = static_cast<int64_t>(t.end);
    j["status"] = exitStatus(t);
  }
  return j;
}

json clusterTaskEntry(const Task& t) {
  json j = nodeTaskEntry(t);
  // The cluster's list comes from the nodes' task indexes, which keep no
  // process ID for a task that has ended.
  if (t.finished) {
    j.erase("pid");
    j["saved"] = "1";
  }
  return j;
}

}  // namespace sim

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

struct typeDefaults {
  double Duration;
  int64_t LogLength;
};

// Realistic enough to watch in the demo, short enough not to bore.
const std::map<std::string, typeDefaults>& defaults() {
  static const std::map<std::string, typeDefaults> table = {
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

bool isDue(const taskRecord& t, double now) {
  if (t.Finished) return false;
  if (t.ReadsNeeded > 0) return t.Reads >= t.ReadsNeeded;
  return now >= t.Start + t.Duration;
}

void applyOnce(clusterState& c, taskRecord& t, double now) {
  if (t.Applied) return;
  applyEffect(c, t, now);
  t.Applied = true;
}

void finish(clusterState& c, taskRecord& t, double now) {
  t.Finished = true;
  t.End = t.ReadsNeeded > 0 ? now : std::max(t.Start, std::min(now, t.Start + t.Duration));
  // An HA request is done when the HA manager has it; the guest follows later.
  if (t.ApplyAt <= 0 || now >= t.ApplyAt) applyOnce(c, t, now);
}

// Old finished tasks go, so that a long benchmark does not grow the state without end.
void prune(clusterState& c) {
  constexpr size_t tasksKept = 1000;
  if (c.Tasks.size() <= tasksKept) return;
  size_t excess = c.Tasks.size() - tasksKept;
  std::vector<taskRecord> kept;
  kept.reserve(c.Tasks.size());
  for (taskRecord& t : c.Tasks) {
    if (excess > 0 && t.Finished && t.Applied) {
      --excess;
      continue;
    }
    kept.push_back(std::move(t));
  }
  c.Tasks = std::move(kept);
}

double progressOf(const taskRecord& t, double now) {
  if (t.Finished) return 1;
  if (t.ReadsNeeded > 0) return std::min(1.0, double(t.Reads) / double(t.ReadsNeeded));
  if (t.Duration <= 0) return 1;
  return std::clamp((now - t.Start) / t.Duration, 0.0, 1.0);
}

size_t bodyLength(const taskRecord& t) {
  int64_t closing = !t.Closed ? 0 : t.Failure.empty() ? 1 : 2;
  return static_cast<size_t>(std::max<int64_t>(0, t.LogLength - closing));
}

// The whole body of the log: the type's lines, then the warnings.
std::vector<std::string> fullBody(const taskRecord& t) {
  size_t body = bodyLength(t);
  size_t warnings = std::min(body, static_cast<size_t>(std::max<int64_t>(0, t.Warnings)));
  std::vector<std::string> lines = taskBodyLines(t, body - warnings);
  for (size_t i = 1; i <= warnings; ++i)
    lines.push_back("WARN: " + t.Type + ": warning " + std::to_string(i) + " of " +
                    std::to_string(warnings));
  return lines;
}

size_t shownAt(const taskRecord& t, double when) {
  return static_cast<size_t>(std::floor(double(bodyLength(t)) * progressOf(t, when)));
}

bool clientAlive(int64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

// A foreground client that vanished took the reading end of the task's
// output with it: the task goes on until it writes its next line, and that
// write kills it. Nothing more reaches the log, which never gets its closing
// line; what the task held (its lock) stays held, unless its work was done.
void noteClientGone(taskRecord& t, double now) {
  size_t body = bodyLength(t);
  size_t cut = std::min(body, static_cast<size_t>(std::max<int64_t>(0, t.ClientLines)));
  t.ClientGone = true;
  t.CutLines = static_cast<int64_t>(cut);
  if (t.ReadsNeeded > 0 || t.Duration <= 0 || body == 0)
    t.DieAt = cut < body ? now : t.Start + std::max(0.0, t.Duration);
  else
    t.DieAt = t.Start + t.Duration * std::min(1.0, double(cut + 1) / double(body));
}

void dieOfBrokenPipe(clusterState& c, taskRecord& t, double now) {
  bool workDone = static_cast<size_t>(t.CutLines) >= bodyLength(t);
  if (workDone) {
    applyOnce(c, t, now);
  } else {
    t.Applied = true;  // nothing is undone: the lock stays as the task left it
  }
  t.Finished = true;
  t.End = std::max(t.Start, std::min(now, t.DieAt));
  t.Failure = "unexpected status";
  t.Warnings = 0;
  t.Closed = false;
  t.LogLength = t.CutLines;
}

}  // namespace

double configuredDuration(const clusterState& c, const std::string& type) {
  auto it = defaults().find(type);
  return c.Controls.Duration.get(type, it == defaults().end() ? 1 : it->second.Duration);
}

std::optional<upidParts> parseUpid(const std::string& upid) {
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
  return upidParts{parts[1], parts[5], parts[6], parts[7]};
}

std::string startTask(clusterState& c, double now, const taskRequest& r) {
  taskRecord t;
  t.Node = r.Node;
  t.Type = r.Type;
  t.ID = r.ID;
  t.Start = now;
  t.StartTime = static_cast<int64_t>(now);
  c.NextPID += 1 + static_cast<int64_t>((static_cast<uint64_t>(now * 1000) ^ c.Controls.Seed) % 97);
  t.PID = c.NextPID;
  const nodeRecord* node = nullptr;
  for (const nodeRecord& n : c.Nodes)
    if (n.Name == r.Node) node = &n;
  double booted = node && node->BootedAt > 0 ? node->BootedAt : now - 86400;
  t.PStart = static_cast<int64_t>((now - booted) * 100);
  t.UPID = "UPID:" + t.Node + ":" + hex8(t.PID) + ":" + hex8(t.PStart) + ":" + hex8(t.StartTime) +
           ":" + t.Type + ":" + t.ID + ":" + t.User + ":";

  auto def = defaults().find(r.Type);
  typeDefaults d = def == defaults().end() ? typeDefaults{1, 2} : def->second;
  const controls& k = c.Controls;
  t.Duration = r.Duration >= 0 ? r.Duration : k.Duration.get(r.Type, d.Duration);
  t.ReadsNeeded = k.Reads.get(r.Type, 0);
  t.Failure = r.Failure.empty() ? k.Failure.get(r.Type, "") : r.Failure;
  if (k.LogLength.has(r.Type))
    t.LogLength = k.LogLength.get(r.Type, d.LogLength);
  else
    t.LogLength = r.LogLength >= 0 ? r.LogLength : d.LogLength;
  t.Warnings = r.Failure.empty() ? k.Warnings.get(r.Type, 0) : 0;
  t.LogChunk = k.LogChunk.get(r.Type, 0);
  // A failing task still shows its closing lines, and its warnings fit in.
  if (!t.Failure.empty() && t.LogLength > 0) t.LogLength = std::max<int64_t>(t.LogLength, 2);
  if (t.Warnings > 0)
    t.LogLength = std::max<int64_t>(t.LogLength, t.Warnings + (t.Failure.empty() ? 1 : 2));
  if (r.HADelay >= 0) t.ApplyAt = now + t.Duration + r.HADelay;
  t.Effect = r.Effect;
  if (!r.Lock.empty()) {
    t.Effect["lock"] = r.Lock;
    if (guestRecord* g = findGuest(c, getInt(r.Effect, "vmid", -1))) g->Lock = r.Lock;
  }
  c.Tasks.push_back(t);
  prune(c);
  return t.UPID;
}

bool advanceTasks(clusterState& c, double now) {
  bool changed = false;
  for (size_t i = 0; i < c.Tasks.size(); ++i) {
    taskRecord& t = c.Tasks[i];
    if (!t.Finished && t.ForegroundPID > 0 && !t.ClientGone && !clientAlive(t.ForegroundPID)) {
      noteClientGone(t, now);
      changed = true;
    }
    bool dying = !t.Finished && t.ClientGone && now >= t.DieAt;
    bool due = !t.ClientGone && isDue(t, now);
    bool late = t.Finished && !t.Applied && t.ApplyAt > 0 && now >= t.ApplyAt;
    if (dying || due || late) {
      // Effects may add or remove guests, never tasks; work on a copy all the same.
      taskRecord copy = t;
      if (dying)
        dieOfBrokenPipe(c, copy, now);
      else if (due)
        finish(c, copy, now);
      else
        applyOnce(c, copy, now);
      c.Tasks[i] = copy;
      changed = true;
    }
  }
  return changed;
}

void noteStatusRead(clusterState& c, taskRecord& t, double now) {
  if (t.Finished || t.ClientGone) return;
  ++t.Reads;
  if (isDue(t, now)) finish(c, t, now);
}

void abortTask(clusterState& c, taskRecord& t, double now, const std::string& reason) {
  if (t.Finished) return;
  t.Failure = reason;
  t.Warnings = 0;
  // The log stops where the task was interrupted.
  t.LogLength = static_cast<int64_t>(shownAt(t, now)) + 2;
  t.ReadsNeeded = 0;
  t.Duration = std::max(0.0, now - t.Start);
  t.ApplyAt = 0;
  finish(c, t, now);
}

std::string interruptReason(const taskRecord& t) {
  if (t.Type == "vzdump" || t.Type == "qmigrate" || t.Type == "vzmigrate")
    return "interrupted by signal";
  return "received interrupt";
}

std::string exitStatus(const taskRecord& t) {
  if (!t.Failure.empty()) return t.Failure;
  if (t.Warnings > 0) return "WARNINGS: " + std::to_string(t.Warnings);
  return "OK";
}

std::vector<std::string> outputLines(const taskRecord& t, double now) {
  if (t.LogLength <= 0) return {};
  std::vector<std::string> lines = fullBody(t);
  if (!t.Finished) lines.resize(std::min(shownAt(t, now), lines.size()));
  return lines;
}

double nextOutputAt(const taskRecord& t, double now) {
  if (t.Finished || t.ReadsNeeded > 0 || t.Duration <= 0) return now;
  double end = t.Start + t.Duration;
  size_t body = bodyLength(t);
  size_t shown = shownAt(t, now);
  if (body == 0 || shown >= body) return end;
  return std::min(end, t.Start + t.Duration * double(shown + 1) / double(body));
}

namespace {

// The log file of a running task as far as its writer has come when it
// writes in chunks of `chunk` bytes: the body's text cut at a whole number
// of chunks, so that its last line may stop anywhere. A reader of the file
// gets that unterminated rest as a line of its own.
std::vector<std::string> chunkedLog(const taskRecord& t, double now, size_t chunk) {
  std::string text;
  for (const std::string& line : fullBody(t)) text += line + '\n';
  size_t written = static_cast<size_t>(std::floor(double(text.size()) * progressOf(t, now)));
  written -= written % chunk;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < written) {
    size_t end = std::min(text.find('\n', start), written);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> visibleLog(const taskRecord& t, double now) {
  if (!t.Finished && t.LogChunk > 0 && t.LogLength > 0)
    return chunkedLog(t, now, static_cast<size_t>(t.LogChunk));
  // A running task's log is a prefix of its whole log: real logs only ever
  // grow at the end, and followers rely on lines they have seen staying put.
  std::vector<std::string> lines = outputLines(t, now);
  if (!t.Finished || !t.Closed || t.LogLength <= 0) return lines;
  if (!t.Failure.empty()) {
    lines.push_back("");
    lines.push_back("TASK ERROR: " + t.Failure);
  } else if (t.Warnings > 0) {
    lines.push_back("TASK WARNINGS: " + std::to_string(t.Warnings));
  } else {
    lines.push_back("TASK OK");
  }
  return lines;
}

// The keys a task's status and its entry in a task list share.
static json taskFields(const taskRecord& t) {
  return {{"id", t.ID},
          {"node", t.Node},
          {"pid", t.PID},
          {"pstart", t.PStart},
          {"starttime", t.StartTime},
          {"type", t.Type},
          {"upid", t.UPID},
          {"user", t.User}};
}

json taskStatusJson(const taskRecord& t) {
  json j = taskFields(t);
  j["status"] = t.Finished ? "stopped" : "running";
  if (t.Finished) j["exitstatus"] = exitStatus(t);
  return j;
}

json nodeTaskEntry(const taskRecord& t) {
  json j = taskFields(t);
  if (t.Finished) {
    j["endtime"] = static_cast<int64_t>(t.End);
    j["status"] = exitStatus(t);
  } else {
    j["status"] = "RUNNING";
  }
  return j;
}

json clusterTaskEntry(const taskRecord& t) {
  json j = nodeTaskEntry(t);
  if (!t.Finished) j.erase("status");
  // The cluster's list comes from the nodes' task indexes, which keep no
  // process ID for a task that has ended.
  if (t.Finished) {
    j.erase("pid");
    j["saved"] = "1";
  }
  return j;
}

}  // namespace sim

/*
 * Runs the commands that create, inspect and change a simulated cluster kept in a state directory.
 * runControl finds the directory and picks the handler; most handlers then lock the directory,
 * load the cluster, bring its tasks up to the present, do their work and save. Settings and fault
 * rules are changed through modify, and the task commands go through withCluster; both skip the
 * save when the work reports a problem. The exit status is 0 for success, 2 for a bad command line
 * and 255 for trouble with the state directory, while "task start" passes on the status of the
 * request it sent.
 */
#include "control.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "faults.h"
#include "outside.h"
#include "presets.h"
#include "store.h"
#include "tasks.h"
#include "timefmt.h"

namespace sim {
namespace {

// Printed only through "%s" or fputs, never as a format string, so a percent sign in it would come
// out as written.
const char* usageText =
    "usage: tarnfold-sim init DIR PRESET [--nodes N] [--guests M] [--seed S] [--durations "
    "SECONDS]\n"
    "       tarnfold-sim show [DIR]\n"
    "       tarnfold-sim [--dir DIR] COMMAND ...   (without --dir: $TARNFOLD_SIM_DIR)\n"
    "\n"
    "presets: demo, empty, large (--nodes N --guests M --seed S)\n"
    "commands:\n"
    "  set duration TYPE|all SECONDS     task duration in wall-clock seconds (0: instant)\n"
    "  set reads TYPE|all K              task stops on its K-th status read (0: by duration)\n"
    "  set loglen TYPE|all N             lines of the finished task log, TASK line included\n"
    "  set fail TYPE|all TEXT            tasks of TYPE end with TASK ERROR: TEXT\n"
    "  set warnings TYPE|all N           tasks of TYPE log N warnings (WARNINGS: N)\n"
    "  set logchunk TYPE|all BYTES       a running task's log grows BYTES at a time (0: by lines)\n"
    "  clear duration|reads|loglen|fail|warnings|logchunk TYPE|all\n"
    "  set shuffle on|off                reorder unordered lists from call to call\n"
    "  set foreground on|off             task requests wait for their task, like a real node\n"
    "                                    (on after init; off: the answer-at-once platform)\n"
    "  set offline-delay SECONDS         how long a connection to an offline node takes to fail\n"
    "  set host-keys node|merged         ssh host keys per node in the cluster file system\n"
    "                                    (node after init, as 9.x) or one merged file (old)\n"
    "  set seed N                        seed of the shuffling and of the varying figures\n"
    "  set perf SECONDS                  how long pveperf takes\n"
    "  set node NODE online|offline|unknown\n"
    "  set storage STORAGE online|offline|enabled|disabled\n"
    "  set prune-backups STORAGE keep-last=N|keep-all=1|none   the storage's backup retention\n"
    "  set protected VOLID on|off        a backup that is never pruned\n"
    "  set lock VMID LOCK|none\n"
    "  set config VMID KEY VALUE|none    a configuration key as given (a disk, a host device)\n"
    "  set status VMID running|stopped|paused\n"
    "  set ha VMID started|stopped|none\n"
    "  set silent-pool VMID shown|hidden\n"
    "  fault add [--once|--times N] ACTION [ARG] [--stderr TEXT] [--key KEY] -- PATTERN...\n"
    "        ACTION: fail STATUS | reply TEXT | empty | nonjson [TEXT] | wrongkind |\n"
    "                delay SECONDS | hang | warn TEXT\n"
    "  fault list | fault clear\n"
    "  calls clear                       empty the call log\n"
    "  tasks                             the tasks, one JSON object a line\n"
    "  task start [--user USER] -- METHOD PATH [PARAMS...]\n"
    "                                    a request sent from outside the console: its task\n"
    "                                    runs on with nobody waiting for it; prints the UPID\n"
    "  task add NODE TYPE [ID] [--user USER] [--ago SECONDS] [--status TEXT|running]\n"
    "           [--count N]              tasks that ran before (N, a minute apart going back),\n"
    "                                    or one still running; prints the UPIDs\n";

// Returns the exit status so that a handler can report and leave in one statement. The full usage
// follows the message, which makes this the answer to a wrong command line only.
int usageError(const std::string& message) {
  std::fprintf(stderr, "tarnfold-sim: %s\n%s", message.c_str(), usageText);
  return 2;
}

// For failures that a different command line would not cure, such as a lock, load or save that
// went wrong; hence no usage text.
int failWith(const std::string& message) {
  std::fprintf(stderr, "tarnfold-sim: %s\n", message.c_str());
  return 255;
}

// The whole text must be a number: "5s" is refused because strtod stops at the s. An empty text
// needs its own test, since strtod would stop at its end and look successful. Negative values and
// NaN fail the last comparison. out is written even when the result is false, so callers must not
// use it then.
bool parseNumber(const std::string& text, double& out) {
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == '\0' && out >= 0;
}

bool parseCount(const std::string& text, int64_t& out) {
  double d;
  // Casting to an integer and back shows whether a fraction was lost: 2.5 comes back as 2 and is
  // refused, while 1e3 passes as 1000. On failure out keeps its old value.
  if (!parseNumber(text, d) || d != double(static_cast<int64_t>(d))) return false;
  out = static_cast<int64_t>(d);
  return true;
}

// Runs `change` on the cluster under the lock and saves it.
int modify(const std::string& path, const std::function<std::string(clusterState&)>& change) {
  stateDir dir(path);
  attempt locked = dir.lock();
  if (!locked.ok()) return failWith(locked.error());
  result<clusterState> c = dir.load();
  if (!c.ok()) return failWith(c.error());
  // Tasks are brought up to now first, so the change is made to the present state of the cluster
  // and not to the one last saved.
  advanceTasks(c.value(), nowSeconds());
  std::string problem = change(c.value());
  // Leaving before the save drops everything done in memory, including a change made only in part.
  // A change function may therefore return a problem at any point without undoing its work.
  if (!problem.empty()) return usageError(problem);
  attempt saved = dir.save(c.value());
  if (!saved.ok()) return failWith(saved.error());
  return 0;
}

// "all" is stored as an entry of its own. Setting it first removes the entries of single types, so
// an earlier special value can't outlast it; a type set afterwards stands beside it. The type name
// is not checked against any list.
template <class T>
void setPerType(perTypeSetting<T>& p, const std::string& type, T value) {
  if (type == "all") p.ByType.clear();
  p.ByType[type] = value;
}

// Clearing one type leaves an "all" entry in place, while clearing "all" also removes the entries
// of single types. Erasing a type that was never set does nothing, and counts as success.
template <class T>
void clearPerType(perTypeSetting<T>& p, const std::string& type) {
  if (type == "all")
    p.ByType.clear();
  else
    p.ByType.erase(type);
}

int init(const std::vector<std::string>& a) {
  // a[0] is the command itself, so DIR is a[1], PRESET is a[2] and the options start at index 3.
  if (a.size() < 3) return usageError("init needs DIR and PRESET");
  presetOptions o;
  // -1 marks the option as not given. 0 can't serve for that, being a real duration (instant), and
  // parseNumber lets no negative value through.
  double durations = -1;
  for (size_t i = 3; i < a.size(); ++i) {
    int64_t n = 0;
    double d = 0;
    if (i + 1 >= a.size()) return usageError(a[i] + " needs a value");
    // The index moves on to the value, so from here on a[i - 1] is the option's name. Each option
    // takes one value, which is why a last word standing alone was refused just above.
    const std::string& v = a[++i];
    // The number is parsed as part of the condition, so a known option with a bad value falls
    // through to the same final error as an unknown option.
    if (a[i - 1] == "--nodes" && parseCount(v, n))
      o.Nodes = n;
    else if (a[i - 1] == "--guests" && parseCount(v, n))
      o.Guests = n;
    else if (a[i - 1] == "--seed" && parseCount(v, n))
      o.Seed = static_cast<uint64_t>(n);
    else if (a[i - 1] == "--durations" && parseNumber(v, d))
      durations = d;
    else
      return usageError("bad option " + a[i - 1] + " " + v);
  }
  result<clusterState> c = makePreset(a[2], o, nowSeconds());
  if (!c.ok()) return usageError(c.error());
  // Set before the directory is written, so the very first task already runs with this duration.
  if (durations >= 0) setPerType(c.value().Controls.Duration, "all", durations);
  attempt s = initStateDir(a[1], c.value());
  if (!s.ok()) return failWith(s.error());
  return 0;
}

int show(const std::string& path) {
  stateDir dir(path);
  // Showing needs the lock too, because it may save the tasks it has moved on.
  attempt locked = dir.lock();
  if (!locked.ok()) return failWith(locked.error());
  result<clusterState> loaded = dir.load();
  if (!loaded.ok()) return failWith(loaded.error());
  clusterState& c = loaded.value();
  double now = nowSeconds();
  // Saves only when a task moved. The result of the save is dropped on purpose: the listing comes
  // from memory and is right either way.
  if (advanceTasks(c, now)) (void)dir.save(c);
  std::string out =
      "cluster " + c.Name + " in " + path + " (local node " + c.LocalNode + ")\n\nnodes:\n";
  for (const nodeRecord& n : c.Nodes) out += "  " + n.Name + "  " + n.Status + "  " + n.IP + "\n";
  out += "\nguests:\n";
  char line[256];
  for (const guestRecord& g : c.Guests) {
    // The texts joined in the arguments are temporaries that live until the call ends, so their
    // c_str() pointers must stay inside this statement. snprintf cuts a line that doesn't fit the
    // buffer.
    std::snprintf(line, sizeof line, "  %-6lld %-4s %-22s %-8s %-5s %-8s%s%s%s\n",
                  static_cast<long long>(g.VMID), g.Type.c_str(), g.Name.c_str(), g.Status.c_str(),
                  g.Node.c_str(), g.Pool.c_str(), g.Template ? " template" : "",
                  (g.Lock.empty() ? std::string() : " lock=" + g.Lock).c_str(),
                  g.HA.empty() ? "" : (" ha=" + g.HA).c_str());
    out += line;
  }
  out += "\nstorages:\n";
  for (const storageRecord& s : c.Storages) {
    std::string content;
    for (const std::string& x : s.Content) content += (content.empty() ? "" : ",") + x;
    out += "  " + s.ID + " (" + s.Type + ") " + content + (s.Shared ? " shared" : "") +
           (s.Enabled ? "" : " disabled") + (s.Online ? "" : " offline") + "\n";
  }
  out += "\nbackups and files:\n";
  for (const volumeRecord& v : c.Volumes)
    out += "  " + v.VolID + (v.Node.empty() ? "" : " @" + v.Node) + "\n";
  out += "\npools:\n";
  for (const poolRecord& p : c.Pools)
    out += "  " + p.ID + (p.Comment.empty() ? "" : "  " + dumpCompact(p.Comment)) + "\n";
  int running = 0;
  for (const taskRecord& t : c.Tasks)
    if (!t.Finished) ++running;
  out +=
      "\ntasks: " + std::to_string(c.Tasks.size()) + " (" + std::to_string(running) + " running)\n";
  const controls& k = c.Controls;
  out += "\ncontrols: shuffle " + std::string(k.Shuffle ? "on" : "off") + ", foreground " +
         (k.Foreground ? "on" : "off") + ", seed " + std::to_string(k.Seed) + ", offline-delay " +
         dumpCompact(k.OfflineDelay) + ", host-keys " + (k.NodeHostKeys ? "node" : "merged") +
         "\n";
  // A setting without entries prints nothing, so a fresh cluster's listing stays short.
  auto perType = [&](const char* name, const json& j) {
    if (!j.empty()) out += std::string("  ") + name + " " + dumpCompact(j) + "\n";
  };
  // The per-type settings are read from the cluster's JSON form, whose keys differ from the
  // command words: loglen is logLength there, fail is failure and logchunk is logChunk.
  json all = clusterToJson(c)["controls"];
  perType("duration", all["duration"]);
  perType("reads", all["reads"]);
  perType("loglen", all["logLength"]);
  perType("fail", all["failure"]);
  perType("warnings", all["warnings"]);
  perType("logchunk", all["logChunk"]);
  out += "\nfault rules:\n";
  for (const faultRule& f : c.Faults) out += "  " + describeFault(f) + "\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

// Returns an empty text on success, or else the problem, which modify prints before it drops the
// change. The order of the sections matters: settings with one value come first, then config with
// three, then those with two. Each group checks its own word count, so a new setting must go into
// the section that fits it.
std::string setCommand(clusterState& c, const std::vector<std::string>& a) {
  if (a.size() < 2) return "set needs a setting";
  const std::string& what = a[1];
  controls& k = c.Controls;
  // Writes to the target only after the words have been checked, so a bad value leaves the switch
  // as it was.
  auto onOff = [&](bool& target) -> std::string {
    if (a.size() != 3 || (a[2] != "on" && a[2] != "off")) return "set " + what + " needs on or off";
    target = a[2] == "on";
    return "";
  };
  if (what == "shuffle") return onOff(k.Shuffle);
  if (what == "foreground") return onOff(k.Foreground);
  if (what == "quorum") return onOff(k.Quorum);
  // Guards the reads of a[2] in the sections below.
  if (a.size() < 3) return "set " + what + " needs a value";
  int64_t n = 0;
  double d = 0;
  if (what == "seed") {
    if (!parseCount(a[2], n)) return "set seed needs a whole number";
    k.Seed = static_cast<uint64_t>(n);
    return "";
  }
  if (what == "perf") {
    if (!parseNumber(a[2], d)) return "set perf needs seconds";
    k.PerfSeconds = d;
    return "";
  }
  if (what == "host-keys") {
    if (a.size() != 3 || (a[2] != "node" && a[2] != "merged"))
      return "set host-keys needs node or merged";
    k.NodeHostKeys = a[2] == "node";
    return "";
  }
  if (what == "offline-delay") {
    if (a.size() != 3 || !parseNumber(a[2], d)) return "set offline-delay needs seconds";
    k.OfflineDelay = d;
    return "";
  }
  if (what == "config") {
    if (a.size() != 5 || !parseCount(a[2], n)) return "set config needs VMID KEY VALUE|none";
    guestRecord* g = findGuest(c, n);
    if (!g) return "no guest " + a[2];
    // Extra may hold something other than an object, and erasing by key would throw on that. It is
    // made an empty object first.
    if (!g->Extra.is_object()) g->Extra = json::object();
    // The value is stored as text just as typed, so a number such as 2 becomes the string "2". The
    // word none removes the key and so can't be stored as a value.
    if (a[4] == "none")
      g->Extra.erase(a[3]);
    else
      g->Extra[a[3]] = a[4];
    return "";
  }
  // All settings from here on take a key and a value. An unknown setting with another number of
  // words is told about the count, not about its name.
  if (a.size() != 4) return "set " + what + " needs two values";
  const std::string& key = a[2];
  const std::string& value = a[3];
  if (what == "duration") {
    if (!parseNumber(value, d)) return "set duration needs seconds";
    setPerType(k.Duration, key, d);
  } else if (what == "reads") {
    if (!parseCount(value, n)) return "set reads needs a count";
    setPerType(k.Reads, key, n);
  } else if (what == "loglen") {
    if (!parseCount(value, n)) return "set loglen needs a count";
    setPerType(k.LogLength, key, n);
  } else if (what == "fail") {
    // An empty text is refused because removing a failure is the job of clear.
    if (value.empty()) return "set fail needs a failure text (use clear fail to remove it)";
    setPerType(k.Failure, key, value);
  } else if (what == "warnings") {
    if (!parseCount(value, n)) return "set warnings needs a count";
    setPerType(k.Warnings, key, n);
  } else if (what == "logchunk") {
    if (!parseCount(value, n)) return "set logchunk needs a byte count";
    setPerType(k.LogChunk, key, n);
  } else if (what == "node") {
    nodeRecord* node = findNode(c, key);
    if (!node) return "no node " + key;
    if (value != "online" && value != "offline" && value != "unknown")
      return "node status must be online, offline or unknown";
    node->Status = value;
  } else if (what == "storage") {
    storageRecord* s = findStorage(c, key);
    if (!s) return "no storage " + key;
    // Online and Enabled are separate flags, and each pair of words touches only its own: a
    // disabled storage set online stays disabled. storageList calls a storage active only when
    // both are set.
    if (value == "online" || value == "offline")
      s->Online = value == "online";
    else if (value == "enabled" || value == "disabled")
      s->Enabled = value == "enabled";
    else
      return "storage state must be online, offline, enabled or disabled";
  } else if (what == "prune-backups") {
    storageRecord* s = findStorage(c, key);
    if (!s) return "no storage " + key;
    // The simulated retention keeps the newest backups only; the
    // calendar-based keep- options would need backup times to be kept by.
    bool keepLast = value.rfind("keep-last=", 0) == 0 && value.size() > 10 && value.size() < 20 &&
                    std::all_of(value.begin() + 10, value.end(), ::isdigit) &&
                    value.find_first_not_of('0', 10) != std::string::npos;
    // The prefix "keep-last=" is ten characters long, so the size limits leave room for one to
    // nine digits. The size test must come before begin() + 10 is formed. Looking for a character
    // other than 0 refuses keep-last=0 and keep-last=000 but lets 010 pass.
    if (value == "none" || value == "keep-all=1")
      s->PruneBackups = value == "none" ? "" : value;
    else if (keepLast)
      s->PruneBackups = value;
    else
      return "prune-backups must be keep-last=N (N from 1), keep-all=1 or none";
  } else if (what == "protected") {
    bool found = false;
    if (value != "on" && value != "off") return "protected must be on or off";
    // The loop goes on after a match, so every volume record with this ID gets the flag; records
    // also carry a node, and the ID alone need not tell them apart.
    for (volumeRecord& v : c.Volumes) {
      if (v.VolID != key) continue;
      v.Protected = value == "on";
      found = true;
    }
    if (!found) return "no volume " + key;
  } else if (what == "ha" || what == "silent-pool") {
    if (!parseCount(key, n)) return "set " + what + " needs a VMID";
    guestRecord* g = findGuest(c, n);
    if (!g) return "no guest " + key;
    if (what == "ha") {
      if (value != "started" && value != "stopped" && value != "none")
        return "HA state must be started, stopped or none";
      g->HA = value == "none" ? "" : value;
    } else {
      if (value != "shown" && value != "hidden") return "silent-pool must be shown or hidden";
      g->PoolWhileSilent = value == "shown";
    }
  } else if (what == "lock" || what == "status") {
    if (!parseCount(key, n)) return "set " + what + " needs a VMID";
    guestRecord* g = findGuest(c, n);
    if (!g) return "no guest " + key;
    // Any text is taken as a lock, and none empties it. While the lock is set, a vzdump of the
    // guest ends in "job errors".
    if (what == "lock") {
      g->Lock = value == "none" ? "" : value;
    } else {
      if (value != "running" && value != "stopped" && value != "paused")
        return "status must be running, stopped or paused";
      if (value == "paused" && g->Type != "qemu") return "only a VM can be paused";
      // Must come before the new status is stored, because it looks at the old one. Only leaving
      // stopped counts as a start: going from paused to running keeps the earlier start time.
      if (value != "stopped" && g->Status == "stopped") g->StartedAt = nowSeconds();
      g->Status = value;
    }
  } else {
    return "unknown setting " + what;
  }
  return "";
}

// Takes the same setting words as the per-type part of setCommand, so a per-type setting added
// there needs a branch here as well.
std::string clearCommand(clusterState& c, const std::vector<std::string>& a) {
  if (a.size() != 3) return "clear needs a setting and TYPE|all";
  controls& k = c.Controls;
  if (a[1] == "duration")
    clearPerType(k.Duration, a[2]);
  else if (a[1] == "reads")
    clearPerType(k.Reads, a[2]);
  else if (a[1] == "loglen")
    clearPerType(k.LogLength, a[2]);
  else if (a[1] == "fail")
    clearPerType(k.Failure, a[2]);
  else if (a[1] == "warnings")
    clearPerType(k.Warnings, a[2]);
  else if (a[1] == "logchunk")
    clearPerType(k.LogChunk, a[2]);
  else
    return "unknown setting " + a[1];
  return "";
}

// Loads the cluster under the lock, lets `act` work on it and print its
// answer, and saves the cluster when `act` succeeded.
int withCluster(const std::string& path, const std::function<int(clusterState&, double)>& act) {
  stateDir dir(path);
  attempt locked = dir.lock();
  if (!locked.ok()) return failWith(locked.error());
  result<clusterState> c = dir.load();
  if (!c.ok()) return failWith(c.error());
  // The clock is read once, so the advance and the work of act share one moment, and a task
  // started by act can't lie before the state it starts from.
  double now = nowSeconds();
  advanceTasks(c.value(), now);
  int status = act(c.value(), now);
  // A nonzero status leaves without saving and without a message: act, or whoever called this
  // function, has to tell the user why.
  if (status != 0) return status;
  attempt saved = dir.save(c.value());
  if (!saved.ok()) return failWith(saved.error());
  return 0;
}

int taskCommand(const std::string& path, const std::vector<std::string>& a) {
  std::string sub = a.size() > 1 ? a[1] : "";
  if (sub == "start") {
    std::string user = "root@pam";
    size_t i = 2;
    // Options end at "--", so words of the request that look like options are never read as
    // options of this command.
    for (; i < a.size() && a[i] != "--"; ++i) {
      if (a[i] == "--user" && i + 1 < a.size())
        user = a[++i];
      else
        return usageError("task start: bad option " + a[i]);
    }
    // i now stands on "--", or at the end if there was none, and two words must follow. "task
    // start -- create /x" has five words with i at 2, and 2 + 3 = 5 just passes; without "--" the
    // test always fails.
    if (i + 3 > a.size()) return usageError("task start needs -- METHOD PATH");
    // The fields of a UPID are divided by colons, so a colon in the user's name would shift the
    // fields after it.
    if (user.empty() || user.find(':') != std::string::npos)
      return usageError("task start: a user must not be empty or hold a colon");
    std::vector<std::string> request(a.begin() + static_cast<long>(i) + 1, a.end());
    std::string upid;
    // A refused request prints its own error, and its status becomes the exit status; being
    // nonzero, it also keeps the cluster from being saved.
    int status = withCluster(path, [&](clusterState& c, double now) {
      outsideStart started = startOutsideTask(c, now, user, request);
      if (started.Status != 0) {
        std::fputs(started.Error.c_str(), stderr);
        return started.Status;
      }
      upid = started.UPID;
      return 0;
    });
    // The UPID is printed only after the save has succeeded, so a script that reads it can count
    // on the task being in the state directory.
    if (status == 0) std::printf("%s\n", upid.c_str());
    return status;
  }
  if (sub == "add") {
    if (a.size() < 4) return usageError("task add needs NODE and TYPE");
    pastTask p;
    p.Node = a[2];
    p.Type = a[3];
    size_t i = 4;
    // The ID is optional: the word after TYPE is taken as the ID unless it starts with "--".
    if (i < a.size() && a[i].rfind("--", 0) != 0) p.ID = a[i++];
    for (; i < a.size(); ++i) {
      if (i + 1 >= a.size()) return usageError(a[i] + " needs a value");
      const std::string& v = a[++i];
      // As in init, the index already stands on the value, so the option's name is one word back.
      const std::string& option = a[i - 1];
      double d = 0;
      if (option == "--user")
        p.User = v;
      else if (option == "--ago" && parseNumber(v, d))
        p.Ago = d;
      else if (option == "--status" && !v.empty())
        p.Status = v;
      else if (option == "--count" && parseCount(v, p.Count) && p.Count > 0)
        continue;
      else
        return usageError("task add: bad option " + option + " " + v);
    }
    std::vector<std::string> upids;
    std::string problem;
    // The problem text is carried out by reference, because withCluster hands back only a number.
    // It is then printed together with the usage, and the 2 returned inside merely prevents the
    // save.
    int status = withCluster(path, [&](clusterState& c, double now) {
      result<std::vector<std::string>> added = addPastTasks(c, now, p);
      if (!added.ok()) {
        problem = added.error();
        return 2;
      }
      upids = added.value();
      return 0;
    });
    if (!problem.empty()) return usageError(problem);
    for (const std::string& u : upids) std::printf("%s\n", u.c_str());
    return status;
  }
  return usageError("task needs start or add");
}

}  // namespace

int runControl(const std::vector<std::string>& argsIn) {
  // Works on a copy, because a leading --dir and its value are cut off so that the command is
  // always a[0]. Anywhere but in front, --dir is not recognised here.
  std::vector<std::string> a = argsIn;
  std::string path;
  if (a.size() >= 2 && a[0] == "--dir") {
    path = a[1];
    a.erase(a.begin(), a.begin() + 2);
  }
  // Help is answered before a directory is looked for, so it works without one. Asked for, it goes
  // to stdout with status 0; a call without a command gets the same text on stderr with status 2.
  if (a.empty() || a[0] == "help" || a[0] == "--help" || a[0] == "-h") {
    std::fputs(usageText, a.empty() ? stderr : stdout);
    return a.empty() ? 2 : 0;
  }
  const std::string& cmd = a[0];
  // Must come before the search for a directory, since init names its own DIR. A --dir in front
  // has no effect on it.
  if (cmd == "init") return init(a);
  // A directory named after show wins over --dir, and the environment variable is read only when
  // neither was given. An empty variable counts as unset.
  if (cmd == "show" && a.size() == 2) path = a[1];
  if (path.empty()) {
    const char* env = std::getenv(stateDirVariable);
    if (!env || !*env)
      return usageError(std::string("no state directory: give --dir DIR or set ") +
                        stateDirVariable);
    path = env;
  }
  if (cmd == "show") return a.size() <= 2 ? show(path) : usageError("show takes at most DIR");
  if (cmd == "set") return modify(path, [&](clusterState& c) { return setCommand(c, a); });
  if (cmd == "clear") return modify(path, [&](clusterState& c) { return clearCommand(c, a); });
  if (cmd == "fault") {
    std::string sub = a.size() > 1 ? a[1] : "";
    if (sub == "add") {
      // The rule is parsed before the lock is taken, so a bad one leaves the state directory
      // untouched. Stepping two words in is valid, because sub being "add" proves that a[1]
      // exists.
      result<faultRule> rule = parseFaultRule(std::vector<std::string>(a.begin() + 2, a.end()));
      if (!rule.ok()) return usageError(rule.error());
      return modify(path, [&](clusterState& c) {
        c.Faults.push_back(rule.value());
        return std::string();
      });
    }
    if (sub == "clear")
      return modify(path, [](clusterState& c) {
        c.Faults.clear();
        return std::string();
      });
    // Listing takes no lock, moves no tasks and saves nothing.
    if (sub == "list") {
      stateDir dir(path);
      result<clusterState> c = dir.load();
      if (!c.ok()) return failWith(c.error());
      for (const faultRule& f : c.value().Faults) std::printf("%s\n", describeFault(f).c_str());
      return 0;
    }
    return usageError("fault needs add, list or clear");
  }
  // Works on the call log alone, so the cluster is neither locked nor loaded. Any other form of
  // calls ends at the unknown command error below.
  if (cmd == "calls" && a.size() == 2 && a[1] == "clear") {
    stateDir dir(path);
    attempt s = dir.clearCalls();
    return s.ok() ? 0 : failWith(s.error());
  }
  if (cmd == "tasks") {
    stateDir dir(path);
    attempt locked = dir.lock();
    if (!locked.ok()) return failWith(locked.error());
    result<clusterState> c = dir.load();
    if (!c.ok()) return failWith(c.error());
    // As in show, the state is saved only if a task moved, and a failed save doesn't spoil the
    // listing.
    if (advanceTasks(c.value(), nowSeconds())) (void)dir.save(c.value());
    for (const taskRecord& t : c.value().Tasks) {
      // Adds the task's effect to the entry a node would report, so a test can check what a task
      // was set to do, such as the volumes a vzdump is to prune.
      json j = nodeTaskEntry(t);
      j["effect"] = t.Effect;
      std::printf("%s\n", dumpCompact(j).c_str());
    }
    return 0;
  }
  if (cmd == "task") return taskCommand(path, a);
  return usageError("unknown command " + cmd);
}

}  // namespace sim

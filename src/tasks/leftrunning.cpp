/*
 * Works out at start-up what became of tasks an earlier run stopped following. Control runs one
 * way from closeLeftRunningTasks: the log's tail is scanned into a list of open UPIDs, lookUp
 * sorts these into ended, running and unknown by asking their nodes, and then the ends are logged,
 * a summary is shown and a menu offers the running ones. The action log is the only memory between
 * runs. A task with no end logged comes up again at the next start until its event is older than
 * the window.
 */
#include "tasks/leftrunning.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "api/pvesh.h"
#include "api/tasks.h"
#include "inventory/listings.h"
#include "os/actionlog.h"
#include "tasks/tasklist.h"
#include "taskviews/taskrunners.h"
#include "text/patterns.h"
#include "ui/dialogs.h"

namespace tarnfold {

namespace {

// Seven days of a busy node's events fit many times over; a log that has
// grown beyond its weekly rotation is read from its end.
constexpr size_t logTailBytes = 16 * 1024 * 1024;
// Entries of one node's task list read for the tasks left running on it.
constexpr size_t listLimit = 1000;

// Takes exactly `count` digits, with no sign or blank, building "2025" as 2, 20, 202, 2025. `out`
// is overwritten even when a later character fails, so it may be used only after a true result.
bool digitsAt(std::string_view s, size_t at, size_t count, int& out) {
  if (at + count > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// The UPID of "task: UPID<tail>" when it is one.
std::optional<std::string> upidBefore(std::string_view message, std::string_view tail) {
  constexpr std::string_view head = "task: ";
  if (message.substr(0, head.size()) != head) return std::nullopt;
  // The search starts behind the head, and the text up to the first tail found must match the UPID
  // pattern, so a message that merely contains the same words is refused.
  const size_t end = message.find(tail, head.size());
  if (end == std::string_view::npos) return std::nullopt;
  std::string upid(message.substr(head.size(), end - head.size()));
  if (!patterns().UPID.matches(upid)) return std::nullopt;
  return upid;
}

// The start time in a UPID (its fifth field, hexadecimal); 0 when absent.
double upidStart(const std::string& upid) {
  // Skips four colons to stand on the fifth field: in
  // "UPID:pve1:0000A1B2:00C3D4E5:65920080:vzdump:101:root@pam:" that is 65920080, or 1704067200
  // seconds since the epoch.
  size_t at = 0;
  for (int field = 0; field < 4; ++field) {
    at = upid.find(':', at);
    if (at == std::string::npos) return 0;
    ++at;
  }
  const size_t end = upid.find(':', at);
  const std::string hex = upid.substr(at, end == std::string::npos ? std::string::npos : end - at);
  // strtoull would also accept blanks, a sign or "0x", so the digits are checked first. Twelve of
  // them make 48 bits, which a double holds exactly.
  if (hex.empty() || hex.size() > 12 ||
      hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
    return 0;
  return static_cast<double>(std::strtoull(hex.c_str(), nullptr, 16));
}

// Counts fields from 0, so index 0 is the text before the first colon. A field that is missing and
// one that is empty both give an empty string.
std::string upidField(const std::string& upid, int index) {
  size_t at = 0;
  for (int field = 0; field < index; ++field) {
    at = upid.find(':', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  const size_t end = upid.find(':', at);
  return upid.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// What is known of a task left running when its node does not list it:
// what its UPID says.
clusterTask fromUPID(const std::string& upid) {
  // Status stays empty, which running() takes for a running task. The result therefore serves only
  // for headings and is never put among the running ones.
  clusterTask task;
  task.UPID = upid;
  task.Node = upidNode(upid);
  task.Type = upidField(upid, 5);
  task.ID = upidField(upid, 6);
  task.User = upidField(upid, 7);
  task.StartTime = upidStart(upid);
  return task;
}

// "vzdump of guest 101 on pve1 (started Jan 02 21:40)"
std::string shortHeading(const clusterTask& t) {
  // The buffer is shared by all the cellText calls here, so each result is copied into a string
  // before the next call uses it again.
  std::string scratch;
  std::string out(cellText(t.Type, scratch));
  if (!t.ID.empty()) out += " of guest " + std::string(cellText(t.ID, scratch));
  out +=
      " on " + std::string(cellText(t.Node, scratch)) + " (started " + startText(t.StartTime) + ")";
  return out;
}

// Meant for ended tasks only: "WARNINGS: 2" gives "OK (WARNINGS: 2)", and any other status but a
// plain OK, even an empty one, reads as FAILED.
std::string endText(const clusterTask& t) {
  std::string scratch;
  if (t.Status == "OK") return "OK";
  if (t.Status.rfind("WARNINGS:", 0) == 0)
    return "OK (" + std::string(cellText(t.Status, scratch)) + ")";
  return "FAILED (" + std::string(cellText(t.Status, scratch)) + ")";
}

std::string countOf(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Each UPID looked up lands in exactly one of the three lists. Unknown holds finished sentence
// parts instead of tasks, as there is no list entry to keep for them.
struct lookedUp {
  std::vector<clusterTask> Ended, Running;
  std::vector<std::string> Unknown;  // described, with why
};

// One read of the node's list covers all of its tasks left running: the
// window from the first one's start to the last one's.
lookedUp lookUp(const std::vector<std::string>& upids) {
  // Keeps the nodes in the order they first appear, which the map, sorted by name, would lose.
  std::vector<std::string> nodes;
  std::map<std::string, std::vector<std::string>> byNode;
  for (const std::string& u : upids) {
    const std::string node = upidNode(u);
    if (byNode.find(node) == byNode.end()) nodes.push_back(node);
    byNode[node].push_back(u);
  }
  lookedUp out;
  for (const std::string& node : nodes) {
    const std::vector<std::string>& mine = byNode[node];
    // Here 0 means "no start seen yet": starts of 500, 300 and 900 give a window of 300 to 900.
    // One unreadable start clears `timed` and drops the window for the whole node, because a
    // window made from the other tasks could shut that one out.
    double first = 0, last = 0;
    bool timed = true;
    for (const std::string& u : mine) {
      const double start = upidStart(u);
      if (start <= 0) timed = false;
      first = first == 0 ? start : std::min(first, start);
      last = std::max(last, start);
    }
    std::vector<std::string> params = {"--source", "all"};
    if (timed) {
      // The cast prints whole seconds; to_string on the double itself would add six decimals.
      params.insert(params.end(), {"--since", std::to_string(static_cast<long long>(first)),
                                   "--until", std::to_string(static_cast<long long>(last))});
    }
    params.insert(params.end(), {"--limit", std::to_string(listLimit)});
    std::vector<clusterTask> listed;
    // A failed read makes all of this node's tasks unknown, with the error as the reason, and the
    // loop goes on to the other nodes.
    failure error = pveshGet(listed, "/nodes/" + node + "/tasks", params);
    for (const std::string& u : mine) {
      if (error) {
        out.Unknown.push_back(shortHeading(fromUPID(u)) + ": could not be looked up (" +
                              error->Text + ")");
        continue;
      }
      auto it = std::find_if(listed.begin(), listed.end(),
                             [&](const clusterTask& t) { return t.UPID == u; });
      // A full page may have left the oldest of the window out.
      if (it == listed.end())
        out.Unknown.push_back(
            shortHeading(fromUPID(u)) +
            (listed.size() >= listLimit
                 ? ": not among the node's " + std::to_string(listLimit) + " tasks of that time"
                 : ": no longer in its node's task list"));
      else if (it->running())
        out.Running.push_back(*it);
      else
        out.Ended.push_back(*it);
    }
  }
  return out;
}

}  // namespace

std::optional<std::time_t> eventTime(std::string_view s) {
  int year, month, day, hour, minute, second;
  // digitsAt checks its own bounds, but the direct reads of s[4] to s[19] rely on the size test
  // standing before them. Twenty characters are the date and time plus the first one of the zone.
  if (!digitsAt(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digitsAt(s, 5, 2, month) ||
      s[7] != '-' || !digitsAt(s, 8, 2, day) || s[10] != 'T' || !digitsAt(s, 11, 2, hour) ||
      s[13] != ':' || !digitsAt(s, 14, 2, minute) || s[16] != ':' || !digitsAt(s, 17, 2, second))
    return std::nullopt;
  long offset = 0;
  if (s[19] == 'Z') {
    offset = 0;
  } else if (s[19] == '+' || s[19] == '-') {
    int hours, minutes;
    if (!digitsAt(s, 20, 2, hours) || s.size() < 25 || s[22] != ':' || !digitsAt(s, 23, 2, minutes))
      return std::nullopt;
    // The offset is how far local time is ahead of UTC, so it is subtracted at the end:
    // 09:15:02+01:00 gives 3600 and becomes 08:15:02 UTC.
    offset = (hours * 60L + minutes) * 60L * (s[19] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // timegm reads the fields as UTC whatever the machine's time zone; mktime would shift them by
  // the local one.
  const std::time_t utc = ::timegm(&fields);
  if (utc == static_cast<std::time_t>(-1)) return std::nullopt;
  return utc - offset;
}

std::vector<std::string> tasksLeftRunning(std::string_view logText, std::time_t now) {
  std::vector<std::string> left;
  size_t at = 0;
  while (at < logText.size()) {
    size_t end = logText.find('\n', at);
    if (end == std::string_view::npos) end = logText.size();
    const std::string_view line = logText.substr(at, end - at);
    at = end + 1;
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view message = line.substr(space + 1);
    // An end counts whatever its stamp says, and removes only what earlier lines added. The lines
    // must therefore be read oldest first, and a task left again after an end is listed again.
    if (std::optional<std::string> upid = upidBefore(message, " ended: ")) {
      left.erase(std::remove(left.begin(), left.end(), *upid), left.end());
      continue;
    }
    constexpr std::string_view leftTail = " still running, no longer followed";
    // A task whose status could not be read when the console let it go may
    // have run on just the same.
    constexpr std::string_view unreadableTail = " status unknown, no longer followed: ";
    std::optional<std::string> upid = upidBefore(message, leftTail);
    // The message must stop right after the tail. The 6 is the length of "task: ", so a UPID of 60
    // characters needs a message of 6 + 60 + 34 = 100.
    if (upid && message.size() != 6 + upid->size() + leftTail.size()) upid.reset();
    if (!upid) upid = upidBefore(message, unreadableTail);
    if (!upid) continue;
    std::optional<std::time_t> when = eventTime(line);
    // An event exactly as old as the window still counts.
    if (!when || *when < now - leftRunningWindow) continue;
    // A task followed again and left a second time keeps its first place and is listed once.
    if (std::find(left.begin(), left.end(), *upid) == left.end()) left.push_back(*upid);
  }
  return left;
}

void closeLeftRunningTasks() {
  result<std::string> log = readActionLogTail(logTailBytes);
  if (!log) return;
  const std::vector<std::string> upids = tasksLeftRunning(*log, std::time(nullptr));
  if (upids.empty()) return;
  const lookedUp found = lookUp(upids);
  // Logged before any box opens, so the ends are on record however long the operator leaves the
  // dialogs standing.
  for (const clusterTask& t : found.Ended) logTaskEnded(t.UPID, t.Status);

  std::string text;
  if (!found.Ended.empty()) {
    text =
        "While the console was not running, " +
        countOf(found.Ended.size(), "task it started has ended: ", "tasks it started have ended: ");
    for (size_t i = 0; i < found.Ended.size(); ++i)
      text += (i > 0 ? "; " : "") + shortHeading(found.Ended[i]) + " " + endText(found.Ended[i]);
    text += ".";
  }
  if (!found.Unknown.empty()) {
    if (!text.empty()) text += "\n\n";
    text += "Not known how " +
            countOf(found.Unknown.size(),
                    "task it left running has ended: ", "tasks it left running have ended: ") +
            joinLines(found.Unknown, "; ") + ".";
  }
  if (!text.empty()) message("Tasks left running", text);
  if (found.Running.empty()) return;

  const std::string prompt = countOf(found.Running.size(), "task", "tasks") +
                             " the console started and left running " +
                             (found.Running.size() == 1 ? "runs" : "run") +
                             " on. Pick one to follow its log, or Cancel to go on:";
  // The label width depends on the prompt and the number of entries, so the prompt has to be
  // complete before the labels are made.
  const std::vector<std::string> labels =
      taskLabels(found.Running, std::time(nullptr), taskLabelWidth(prompt, found.Running.size()));
  // Tags and labels alternate: task i has its tag at 2 * i and its label right behind it.
  std::vector<std::string> items;
  for (size_t i = 0; i < found.Running.size(); ++i) {
    items.push_back(std::to_string(i + 1));
    items.push_back(labels[i]);
  }
  const std::string answer = menu("Tasks still running", prompt, items);
  // Tags are unique, so one task at most is followed; an answer that is no tag, as after Cancel,
  // follows none.
  for (size_t i = 0; i < found.Running.size(); ++i) {
    if (items[2 * i] == answer) followTask(taskHeading(found.Running[i]), found.Running[i].UPID);
  }
}

}  // namespace tarnfold

#include "api/taskrequest.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "api/pvesh.h"
#include "api/quorum.h"
#include "os/actionevents.h"
#include "os/runner.h"
#include "text/jsonsyntax.h"
#include "text/patterns.h"
#include "text/textfmt.h"

namespace tarnfold {

namespace {

// One entry of a node's task list; the UPID carries everything needed to
// tell ours (type, guest, user, start time), and it is the one key whose
// kind never varies.
struct nodeTaskEntry {
  std::string UPID;
};

}  // namespace

template <>
inline constexpr auto jsonKeys<nodeTaskEntry> = std::array{textKey("upid", &nodeTaskEntry::UPID)};

namespace {

// The user the console's requests run as: it runs as root, and pvesh acts
// for root@pam.
constexpr const char* requestUser = "root@pam";

// A task that started this long before the request was sent is not the
// request's own. The slack covers the clock of another node being a little
// behind this one's.
constexpr std::time_t startSlackSeconds = 30;

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string paramValue(const std::vector<std::string>& params, const std::string& name) {
  for (size_t i = 0; i + 1 < params.size(); ++i)
    if (params[i] == name) return params[i + 1];
  return {};
}

bool hasParam(const std::vector<std::string>& params, const std::string& name) {
  return std::find(params.begin(), params.end(), name) != params.end();
}

constexpr std::string_view upidMark = "UPID:";

bool isUPIDCharacter(char c) { return patterns().UPID.Rest.test(static_cast<unsigned char>(c)); }

struct foundUPID {
  std::string UPID;
  size_t OutputEnd = 0;  // where the lines before it end: its opening quote, or the UPID itself
};

// The last UPID in `text`: one at its very end (white space after it
// allowed), or else the last one in double quotes. A request run on another
// node comes back with its lines glued together, so the UPID is not on a
// line of its own there; and something that only looks like a UPID does not
// hide a real one before it.
std::optional<foundUPID> lastUPID(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && isSpace(text[end - 1])) --end;
  size_t run = end;
  while (run > 0 && isUPIDCharacter(text[run - 1])) --run;
  // Glued output may run straight into it ("...VM 1000UPID:pve2:..."), so
  // every "UPID:" in the run at the end is a candidate, the last first.
  for (size_t at = end; run < end && at > run;) {
    at = text.rfind(upidMark, at - 1);
    if (at == std::string_view::npos || at < run || end - at > maxUPIDLength) break;
    const std::string_view candidate = text.substr(at, end - at);
    if (patterns().UPID.matches(candidate)) return foundUPID{std::string(candidate), at};
    if (at == 0) break;
  }
  for (size_t at = end; at > 0;) {
    at = text.rfind("\"UPID:", at - 1);
    if (at == std::string_view::npos) break;
    const size_t close = text.find('"', at + 1);
    if (close != std::string_view::npos && close - at - 1 <= maxUPIDLength) {
      const std::string_view candidate = text.substr(at + 1, close - at - 1);
      if (patterns().UPID.matches(candidate)) return foundUPID{std::string(candidate), at};
    }
    if (at == 0) break;
  }
  return std::nullopt;
}

// The UPID rule on one text; false when it holds none. The lines before the
// UPID are the task's output.
bool readUPIDIn(std::string_view text, requestAnswer& answer) {
  std::optional<foundUPID> found = lastUPID(text);
  if (!found) return false;
  std::string_view before = text.substr(0, found->OutputEnd);
  std::vector<std::string> lines;
  if (!before.empty()) {
    // The line feed that ends the last line does not begin another.
    if (before.back() == '\n') before.remove_suffix(1);
    lines = splitLines(before);
    for (std::string& line : lines)
      if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  answer.UPID = std::move(found->UPID);
  answer.Output = std::move(lines);
  return true;
}

class detachedPvesh final : public taskRequestStarter {
 public:
  result<detachedChild> start(const std::vector<std::string>& args) override {
    return startDetached("pvesh", args);
  }
};

taskRequestStarter*& installedStarter() {
  static detachedPvesh real;
  static taskRequestStarter* current = &real;
  return current;
}

}  // namespace

scopedTaskRequestStarter::scopedTaskRequestStarter(taskRequestStarter& starter)
    : scopedReplacement(installedStarter(), starter) {}

taskTarget taskTargetOf(const std::string& method, const std::string& path,
                        const std::vector<std::string>& params) {
  taskTarget target;
  std::vector<std::string> parts = splitAt(path, '/');
  // "", "nodes", NODE, ...
  if (parts.size() < 3 || !parts[0].empty() || parts[1] != "nodes") return target;
  target.Node = parts[2];
  if (parts.size() == 4 && parts[3] == "vzdump" && method == "create") {
    target.Type = "vzdump";
    // The platform names one guest in the task's UPID only when the request
    // names one; a list, a pool or all guests run as one task without one.
    const std::string vmid = paramValue(params, "--vmid");
    if (vmid.find(',') == std::string::npos) target.VMID = vmid;
    return target;
  }
  if (parts.size() < 4 || (parts[3] != "qemu" && parts[3] != "lxc")) return target;
  const std::string prefix = parts[3] == "qemu" ? "qm" : "vz";
  if (parts.size() == 4) {
    if (method == "create" && (hasParam(params, "--archive") || hasParam(params, "--restore"))) {
      target.Type = prefix + "restore";
      target.VMID = paramValue(params, "--vmid");
    }
    return target;
  }
  target.VMID = parts[4];
  const std::vector<std::string> rest(parts.begin() + 5, parts.end());
  if (method == "create" && rest.size() == 2 && rest[0] == "status") {
    static const char* const actions[] = {"start",  "stop",    "shutdown",
                                          "reboot", "suspend", "resume"};
    for (const char* answer : actions)
      if (rest[1] == answer) target.Type = prefix + answer;
  } else if (method == "create" && rest.size() == 1 && rest[0] == "migrate") {
    target.Type = prefix == "qm" ? "qmigrate" : "vzmigrate";
  } else if (method == "create" && rest.size() == 1 && rest[0] == "snapshot") {
    target.Type = prefix + "snapshot";
  } else if (method == "create" && rest.size() == 3 && rest[0] == "snapshot" &&
             rest[2] == "rollback") {
    target.Type = prefix + "rollback";
  } else if (method == "delete" && rest.size() == 2 && rest[0] == "snapshot") {
    target.Type = prefix + "delsnapshot";
  }
  return target;
}

namespace {

// The text of the end of one JSON string whose start was cut off. The cut
// may fall inside an escape or a UTF-8 sequence: the first few places after
// it are tried until one reads as a string; `skipped` says how many bytes
// were passed over.
std::optional<std::string> jsonStringTail(std::string_view tail, size_t& skipped) {
  for (size_t at = 0; at < 8 && at < tail.size(); ++at) {
    if ((static_cast<unsigned char>(tail[at]) & 0xC0) == 0x80) continue;
    const std::string doc = "\"" + std::string(tail.substr(at));
    if (findJSONSyntaxProblem(doc)) continue;
    nlohmann::json parsed = nlohmann::json::parse(doc, nullptr, false);
    if (!parsed.is_string()) continue;
    skipped = at;
    return parsed.get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

requestAnswer readRequestAnswer(std::string_view out, size_t before) {
  requestAnswer answer;
  if (before > 0) {
    size_t end = out.size();
    while (end > 0 && isSpace(out[end - 1])) --end;
    const size_t lineEnd = out.substr(0, end).find('\n');
    size_t skipped = 0;
    if (lineEnd != std::string_view::npos) {
      out.remove_prefix(lineEnd + 1);
      before += lineEnd + 1;
    } else if (end > 0 && out[end - 1] == '"') {
      if (std::optional<std::string> text = jsonStringTail(out.substr(0, end), skipped)) {
        answer.LeftOut = before + skipped;
        answer.Glued = true;
        if (readUPIDIn(*text, answer)) return answer;
        answer.Answer = cleanAnswer(*text);
        return answer;
      }
    }
  }
  answer.LeftOut = before;
  // Run on another node: the remote output, when it was not one JSON value
  // by itself, comes back as one JSON string.
  const std::string trimmed = trimSpace(out);
  // Checked by the strict reader first: nlohmann takes a NUL for the end of
  // its input, and would read `"text"` followed by a NUL and more as that
  // string alone.
  if (!trimmed.empty() && trimmed.front() == '"' && !findJSONSyntaxProblem(trimmed)) {
    nlohmann::json doc = nlohmann::json::parse(trimmed, nullptr, false);
    if (doc.is_string()) {
      const std::string& text = doc.get_ref<const std::string&>();
      answer.Glued = true;
      if (readUPIDIn(text, answer)) return answer;
      // What a request that started no task printed there, as it printed it.
      answer.Answer = cleanAnswer(text);
      return answer;
    }
  }
  if (readUPIDIn(out, answer)) return answer;
  answer.Answer = cleanAnswer(out);
  return answer;
}

bool carriesTaskOutput(const requestAnswer& answer) {
  return !joinLines(answer.Output, "").empty();
}

std::string upidType(const std::string& upid) {
  std::vector<std::string> fields = splitAt(upid, ':');
  return fields.size() > 5 ? fields[5] : std::string();
}

bool isHARequest(const std::string& upid) { return upidType(upid).rfind("ha", 0) == 0; }

result<taskRequest> sendTaskRequest(const std::string& method, const std::string& path,
                                    const std::vector<std::string>& params) {
  return sendTaskRequest(method, path, params, std::string());
}

result<taskRequest> sendTaskRequest(const std::string& method, const std::string& path,
                                    const std::vector<std::string>& params,
                                    const std::string& subject) {
  taskRequest request;
  request.Subject = subject;
  request.Args = {method, path};
  request.Args.insert(request.Args.end(), params.begin(), params.end());
  request.Args = withJSONOutput(std::move(request.Args));
  request.Target = taskTargetOf(method, path, params);
  if (failure refused = admitRequest(request.Args)) return *refused;
  request.Sent = std::chrono::steady_clock::now();
  request.SentAt = std::time(nullptr);
  result<detachedChild> child = installedStarter()->start(request.Args);
  if (!child) {
    logRequestFailed(request.Subject, child.error().Text);
    return child.error();
  }
  request.Child = std::move(*child);
  request.Watch = watchedTask(loggedRequest(request.Args));
  return request;
}

result<requestEnd> requestOutcome(taskRequest& request) {
  std::optional<int> status = request.Child.tryWait();
  const std::string stderrText = request.Child.stderrText();
  if (!status || !waitStatusText(*status).empty()) {
    failureInfo failed{.Text = status ? waitStatusText(*status) : "still running",
                       .Ran = true,
                       .Stderr = stderrText};
    std::string text = failureText(failed);
    logRequestFailed(request.Subject, text);
    noteIfQuorumRefusal(text);
    request.Watch.settle();
    return fail(text);
  }
  requestEnd end{answerSoFar(request), trimSpace(stderrText)};
  end.OutputMayBeCut = end.Answer.UPID.empty() && request.Child.outputMayBeCut();
  // A request without a task has nothing left to watch; one with a task is
  // watched by its UPID from here on. One whose output may be cut is
  // settled once its task has been looked for.
  if (!end.Answer.UPID.empty())
    request.Watch.rename(end.Answer.UPID);
  else if (!end.OutputMayBeCut)
    request.Watch.settle();
  return end;
}

std::string leftOutLine(size_t bytes) {
  if (bytes == 0) return {};
  return "[... the first " + std::to_string(bytes) + " bytes of the output left out ...]\n";
}

requestAnswer answerSoFar(const taskRequest& request) {
  const size_t size = request.Child.stdoutSize();
  // One byte more than is kept: when the cut falls just after a line feed,
  // that line feed tells that the line after it is whole.
  const size_t start = size > requestOutputLimit ? size - requestOutputLimit - 1 : 0;
  return readRequestAnswer(request.Child.stdoutFrom(start, requestOutputLimit + 1), start);
}

std::vector<std::string> lastOutputLines(const taskRequest& request, size_t& leftOut) {
  const size_t size = request.Child.stdoutSize();
  size_t offset = 0;
  if (size > requestOutputLimit) {
    // From the first whole line of the last requestOutputLimit bytes.
    const size_t start = size - requestOutputLimit - 1;
    const std::string head = request.Child.stdoutFrom(start, requestOutputLimit + 1);
    const size_t lineEnd = head.find('\n');
    offset = start + (lineEnd == std::string::npos ? head.size() : lineEnd + 1);
  }
  leftOut = offset;
  return newOutputLines(request, offset);
}

std::string runningTaskIn(std::string_view taskList, const taskTarget& target, std::time_t sentAt) {
  std::vector<nodeTaskEntry> tasks;
  if (decodeJSON(taskList, tasks)) return {};
  // Newest first, as the platform lists them.
  for (const nodeTaskEntry& task : tasks) {
    if (!patterns().UPID.matches(task.UPID)) continue;
    std::vector<std::string> fields = splitAt(task.UPID, ':');
    if (fields.size() < 8 || fields[5] != target.Type || fields[6] != target.VMID ||
        fields[7] != requestUser)
      continue;
    std::time_t started = static_cast<std::time_t>(std::strtoll(fields[4].c_str(), nullptr, 16));
    if (started + startSlackSeconds < sentAt) continue;
    return task.UPID;
  }
  return {};
}

namespace {

std::string findTaskIn(const taskRequest& request, const char* source) {
  if (request.Target.Type.empty() || request.Target.Node.empty()) return {};
  std::vector<std::string> params = {"--source", source, "--typefilter", request.Target.Type};
  if (!request.Target.VMID.empty()) {
    params.push_back("--vmid");
    params.push_back(request.Target.VMID);
  }
  stdoutResult list = pveshRead("/nodes/" + request.Target.Node + "/tasks", params);
  if (list.Error) return {};
  std::string upid = runningTaskIn(list.Stdout, request.Target, request.SentAt);
  if (!upid.empty()) request.Watch.rename(upid);
  return upid;
}

}  // namespace

std::string findRunningTask(const taskRequest& request) { return findTaskIn(request, "active"); }

std::string findTaskOfEndedRequest(const taskRequest& request) {
  return findTaskIn(request, "all");
}

std::string outcomeUnknownText(const taskRequest& request) {
  return "The request ended without a task ID in its output, which could not be kept whole (is "
         "the temporary directory full?), and no task of it was found in the task list of node " +
         request.Target.Node + ": the outcome is unknown.";
}

void logOutcomeUnknown(const taskRequest& request) {
  logRequestOutcomeUnknown(request.Args);
  request.Watch.settle();
}

bool lostTaskFound(const taskRequest& request, requestEnd& end) {
  if (!end.OutputMayBeCut || request.Target.Type.empty()) return true;
  std::string upid = findTaskOfEndedRequest(request);
  if (upid.empty()) {
    logOutcomeUnknown(request);
    return false;
  }
  end.Answer.UPID = std::move(upid);
  return true;
}

std::vector<std::string> newOutputLines(const taskRequest& request, size_t& offset) {
  // A line longer than the bound is never whole here; the request's task
  // log, read through the API, has it.
  const std::string more = request.Child.stdoutFrom(offset, requestOutputLimit);
  size_t consumed = 0;
  std::vector<std::string> lines = completeOutputLines(more, consumed);
  offset += consumed;
  return lines;
}

std::vector<std::string> completeOutputLines(std::string_view more, size_t& consumed) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = more.find('\n', start);
    if (end == std::string::npos) break;
    std::string line(more.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    // The answer itself: the quoted UPID, or from another node all of its
    // output glued into one JSON string, which holds no line of the log as
    // the log has it.
    if (line.size() > 2 && line.front() == '"' && line.back() == '"' &&
        !readRequestAnswer(line).UPID.empty())
      continue;
    lines.push_back(std::move(line));
  }
  consumed = start;
  return lines;
}

void logRequestLeftRunning(const taskRequest& request) {
  logLeftRunning(loggedRequest(request.Args));
  request.Watch.settle();
}

}  // namespace tarnfold

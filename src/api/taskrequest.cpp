#include "api/taskrequest.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "api/pvesh.h"
#include "api/quorum.h"
#include "os/actionlog.h"
#include "os/readonly.h"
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

std::vector<std::string> splitAt(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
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

// The last-line rule on one text; false when its last non-empty line is not
// a UPID.
bool readLastLine(std::string_view text, requestAnswer& a) {
  std::vector<std::string> lines = splitLines(text);
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  size_t last = lines.size();
  while (last > 0 && isBlank(lines[last - 1])) --last;
  if (last == 0) return false;
  std::string upid = cleanAnswer(lines[last - 1]);
  if (!patterns().upidRe.matches(upid)) return false;
  a.UPID = std::move(upid);
  a.Output.assign(lines.begin(), lines.begin() + static_cast<long>(last - 1));
  return true;
}

std::string lineUPID(const std::string& line) { return cleanAnswer(line); }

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
  taskTarget t;
  std::vector<std::string> p = splitAt(path, '/');
  // "", "nodes", NODE, ...
  if (p.size() < 3 || !p[0].empty() || p[1] != "nodes") return t;
  t.Node = p[2];
  if (p.size() == 4 && p[3] == "vzdump" && method == "create") {
    t.Type = "vzdump";
    t.VMID = paramValue(params, "--vmid");
    return t;
  }
  if (p.size() < 4 || (p[3] != "qemu" && p[3] != "lxc")) return t;
  const std::string prefix = p[3] == "qemu" ? "qm" : "vz";
  if (p.size() == 4) {
    if (method == "create" && (hasParam(params, "--archive") || hasParam(params, "--restore"))) {
      t.Type = prefix + "restore";
      t.VMID = paramValue(params, "--vmid");
    }
    return t;
  }
  t.VMID = p[4];
  const std::vector<std::string> rest(p.begin() + 5, p.end());
  if (method == "create" && rest.size() == 2 && rest[0] == "status") {
    static const char* const actions[] = {"start",  "stop",    "shutdown",
                                          "reboot", "suspend", "resume"};
    for (const char* a : actions)
      if (rest[1] == a) t.Type = prefix + a;
  } else if (method == "create" && rest.size() == 1 && rest[0] == "migrate") {
    t.Type = prefix == "qm" ? "qmigrate" : "vzmigrate";
  } else if (method == "create" && rest.size() == 1 && rest[0] == "snapshot") {
    t.Type = prefix + "snapshot";
  } else if (method == "create" && rest.size() == 3 && rest[0] == "snapshot" &&
             rest[2] == "rollback") {
    t.Type = prefix + "rollback";
  } else if (method == "delete" && rest.size() == 2 && rest[0] == "snapshot") {
    t.Type = prefix + "delsnapshot";
  }
  return t;
}

requestAnswer readRequestAnswer(std::string_view out) {
  requestAnswer a;
  if (readLastLine(out, a)) return a;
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
      if (readLastLine(text, a)) return a;
      // What a request that started no task printed there, as it printed it.
      a = requestAnswer{};
      a.Answer = cleanAnswer(text);
      return a;
    }
  }
  a = requestAnswer{};
  a.Answer = cleanAnswer(out);
  return a;
}

std::string upidType(const std::string& upid) {
  std::vector<std::string> f = splitAt(upid, ':');
  return f.size() > 5 ? f[5] : std::string();
}

bool isHARequest(const std::string& upid) { return upidType(upid).rfind("ha", 0) == 0; }

result<taskRequest> sendTaskRequest(const std::string& method, const std::string& path,
                                    const std::vector<std::string>& params) {
  taskRequest r;
  r.Args = {method, path};
  r.Args.insert(r.Args.end(), params.begin(), params.end());
  r.Args = withJSONOutput(std::move(r.Args));
  r.Target = taskTargetOf(method, path, params);
  if (failure refused = refuseWhenReadOnly("pvesh " + joinLines(r.Args, " "))) return *refused;
  // Logged before it runs, so a request that then fails or hangs is on record.
  logAction("api: pvesh %s", joinLines(r.Args, " "));
  r.Sent = std::chrono::steady_clock::now();
  r.SentAt = std::time(nullptr);
  result<detachedChild> child = installedStarter()->start(r.Args);
  if (!child) {
    logAction("api failed: %s", child.error().Text);
    return child.error();
  }
  r.Child = std::move(*child);
  return r;
}

result<requestEnd> requestOutcome(taskRequest& r) {
  std::optional<int> status = r.Child.tryWait();
  const std::string stderrText = r.Child.stderrText();
  if (!status || !waitStatusText(*status).empty()) {
    failureInfo failed{status ? waitStatusText(*status) : "still running", true, stderrText};
    std::string text = errText(failed);
    logAction("api failed: %s", text);
    noteIfQuorumRefusal(text);
    return fail(text);
  }
  return requestEnd{readRequestAnswer(r.Child.stdoutFrom(0)), trimSpace(stderrText)};
}

std::string findRunningTask(const taskRequest& r) {
  if (r.Target.Type.empty() || r.Target.Node.empty()) return {};
  std::vector<std::string> params = {"--source", "active", "--typefilter", r.Target.Type};
  if (!r.Target.VMID.empty()) {
    params.push_back("--vmid");
    params.push_back(r.Target.VMID);
  }
  std::vector<nodeTaskEntry> tasks;
  if (pveshGet(tasks, "/nodes/" + r.Target.Node + "/tasks", params)) return {};
  // Newest first, as the platform lists them.
  for (const nodeTaskEntry& t : tasks) {
    if (!patterns().upidRe.matches(t.UPID)) continue;
    std::vector<std::string> f = splitAt(t.UPID, ':');
    if (f.size() < 8 || f[5] != r.Target.Type || f[6] != r.Target.VMID || f[7] != requestUser)
      continue;
    std::time_t started = static_cast<std::time_t>(std::strtoll(f[4].c_str(), nullptr, 16));
    if (started + startSlackSeconds < r.SentAt) continue;
    return t.UPID;
  }
  return {};
}

std::vector<std::string> newOutputLines(const taskRequest& r, size_t& offset) {
  std::vector<std::string> lines;
  const std::string more = r.Child.stdoutFrom(offset);
  size_t start = 0;
  for (;;) {
    size_t end = more.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = more.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.size() > 2 && line.front() == '"' && line.back() == '"' &&
        patterns().upidRe.matches(lineUPID(line)))
      continue;
    lines.push_back(std::move(line));
  }
  offset += start;
  return lines;
}

}  // namespace tarnfold

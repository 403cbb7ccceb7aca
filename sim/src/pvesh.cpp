/*
 * Plays the pvesh command line against the simulated cluster. runPvesh checks the method, matches
 * the path to an entry of apiRoutes and parses the options against the parameters that entry
 * declares; problems of form are gathered and reported together before a handler runs. A path that
 * names another node is refused when that node is not online, and is otherwise handled with
 * ctx.Here switched to it for the length of the call. The reply then becomes a toolOutcome, shaped
 * by the foreground setting and by whether another node answered.
 */
#include "pvesh.h"

#include <algorithm>
#include <cctype>

#include "tasks.h"

namespace sim {
namespace {

const std::vector<std::string> pveshMethods = {"get", "create", "set", "delete"};

// Empty parts are dropped, so "/nodes//pve1/" gives "nodes" and "pve1", and "/" gives no parts at
// all.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string current;
  for (char ch : path) {
    if (ch == '/') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += ch;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// Gives one leading slash and no trailing one, so "nodes/pve1/" and "/nodes/pve1" read the same in
// messages.
std::string normalisePath(const std::string& path) {
  std::string out;
  for (const std::string& p : splitPath(path)) out += "/" + p;
  return out.empty() ? "/" : out;
}

// `vars` is written only on a full match; a failed attempt leaves it as it was.
bool matchRoute(const apiRoute& route, const std::vector<std::string>& parts, pathVars& vars) {
  std::vector<std::string> pattern = splitPath(route.Pattern);
  // A volume identifier holds slashes ("local:backup/vzdump-..."): a
  // trailing {volume} takes the rest of the path.
  if (!pattern.empty() && pattern.back() == "{volume}" && parts.size() > pattern.size()) {
    // With a pattern of 6 parts, a path of 7 ending in "local:iso" and "a.iso" is joined to 6
    // parts ending in "local:iso/a.iso". The sizes are then equal, so the call below cannot come
    // back here again.
    std::vector<std::string> joined(parts.begin(), parts.begin() + long(pattern.size()));
    for (size_t i = pattern.size(); i < parts.size(); ++i) joined.back() += "/" + parts[i];
    return matchRoute(route, joined, vars);
  }
  if (pattern.size() != parts.size()) return false;
  pathVars found;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = pattern[i];
    if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
      std::string name = p.substr(1, p.size() - 2);
      // Tested here rather than in checkPathVars because another word in this place may belong to
      // a different route, which can still match. The other variables accept any text for now.
      if (name == "type" && parts[i] != "qemu" && parts[i] != "lxc") return false;
      found[name] = parts[i];
    } else if (p != parts[i]) {
      return false;
    }
  }
  vars = found;
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// `v` and `normalised` may be the same string, as in checkValue: the word is lowered into a copy,
// and the output is written only on success, so an error message can still quote what was typed.
bool booleanWord(const std::string& v, std::string& normalised) {
  std::string l = lower(v);
  if (l == "1" || l == "yes" || l == "true" || l == "on")
    normalised = "1";
  else if (l == "0" || l == "no" || l == "false" || l == "off")
    normalised = "0";
  else
    return false;
  return true;
}

// 18 digits always fit into int64_t, so std::stoll cannot throw on a string that passes. An empty
// string or a lone sign fails.
bool isInteger(const std::string& v) {
  size_t start = !v.empty() && (v[0] == '-' || v[0] == '+') ? 1 : 0;
  return v.size() > start && v.size() - start <= 18 &&
         std::all_of(v.begin() + static_cast<long>(start), v.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::string joinChoices(const std::vector<std::string>& choices) {
  std::string out;
  for (const std::string& c : choices) out += (out.empty() ? "" : ", ") + c;
  return out;
}

// Checks one value against its declaration; returns the problem or "".
std::string checkValue(const paramSpec& param, std::string& value) {
  switch (param.Type) {
    case paramType::boolean:
      // On success the caller's string becomes "1" or "0", so "Yes" and "on" are both passed on as
      // "1".
      if (!booleanWord(value, value)) return "type check ('boolean') failed - got '" + value + "'";
      return "";
    case paramType::integer: {
      if (!isInteger(value)) return "type check ('integer') failed - got '" + value + "'";
      // Only the range is tested; the string stays as typed, so "+5" is not rewritten to "5".
      int64_t n = std::stoll(value);
      if (n < param.Minimum)
        return "value must have a minimum value of " + std::to_string(param.Minimum);
      if (n > param.Maximum)
        return "value must have a maximum value of " + std::to_string(param.Maximum);
      return "";
    }
    case paramType::choice:
      if (std::find(param.Choices.begin(), param.Choices.end(), value) == param.Choices.end())
        return "value '" + value + "' does not have a value in the enumeration '" +
               joinChoices(param.Choices) + "'";
      return "";
    case paramType::text:
      // Empty text counts as missing only for a required parameter; an optional one may be given
      // empty.
      if (value.empty() && param.Required) return "property is missing and it is not optional";
      return "";
  }
  return "";
}

bool validNodeName(const std::string& s) {
  // The casts to unsigned char are needed because the character functions are undefined for
  // negative values other than EOF, which a plain char can hold for bytes above 127.
  if (s.empty() || !std::isalnum(static_cast<unsigned char>(s.front())) ||
      !std::isalnum(static_cast<unsigned char>(s.back())))
    return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

// Must begin with a letter but, unlike a node name, may end in a hyphen or underscore: "a-" passes
// and "1a" does not.
bool validConfigId(const std::string& s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front()))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

// Needs at least two characters, a letter first and a letter or digit last; dots are allowed in
// between.
bool validStorageId(const std::string& s) {
  if (s.size() < 2 || !std::isalpha(static_cast<unsigned char>(s.front())) ||
      !std::isalnum(static_cast<unsigned char>(s.back())))
    return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

// Path variables are parameters too, and the platform checks their form.
void checkPathVars(const pathVars& vars, std::vector<std::string>& problems) {
  // Names not listed here pass unchecked; "type" has already been settled in matchRoute.
  for (const auto& [name, value] : vars) {
    if (name == "vmid") {
      paramSpec param{"vmid", paramType::integer, true, {}, 100, 999999999};
      // checkValue takes its value by reference and may rewrite it, so it works on a copy. The
      // bounds 100 and 999999999 are themselves valid.
      std::string v = value;
      std::string p = checkValue(param, v);
      if (!p.empty()) problems.push_back("vmid: " + p);
    } else if (name == "node" && !validNodeName(value)) {
      problems.push_back("node: invalid format - value does not look like a valid node name");
    } else if (name == "snapname" && !validConfigId(value)) {
      problems.push_back("snapname: invalid format - invalid configuration ID '" + value + "'");
    } else if (name == "storage" && !validStorageId(value)) {
      problems.push_back("storage: invalid format - storage ID '" + value +
                         "' contains illegal characters");
    } else if (name == "upid" && !parseUpid(value)) {
      problems.push_back("upid: unable to parse worker upid '" + value + "'");
    }
  }
}

// Lists the required parameters only, and shows a choice as a string. A null route, before any
// path is known, gives the bare line.
std::string usageLine(const std::string& method, const apiRoute* route) {
  std::string line = "pvesh " + method + " <api_path>";
  if (route) {
    for (const paramSpec& p : route->Params) {
      if (!p.Required) continue;
      line += " --" + p.Name + " <" +
              (p.Type == paramType::integer   ? "integer"
               : p.Type == paramType::boolean ? "boolean"
                                              : "string") +
              ">";
    }
  }
  return line + " [OPTIONS] [FORMAT_OPTIONS]";
}

struct parsedOptions {
  paramValues Params;
  std::string Format = "text";
  std::vector<std::string> Problems;
  bool TooMany = false;
};

// Goes through the tokens once, moving `i` on when an option takes the next token as its value.
// Problems are collected so that one run reports them all; only a token that is not an option ends
// the parsing early, with TooMany set.
parsedOptions parseOptions(const std::vector<std::string>& tokens, const apiRoute& route) {
  parsedOptions out;
  static const std::vector<std::string> flagOptions = {"noproxy", "quiet", "human-readable",
                                                       "noborder", "noheader"};
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& tok = tokens[i];
    if (tok.size() < 2 || tok[0] != '-') {
      out.TooMany = true;
      return out;
    }
    std::string name = tok.substr(tok[1] == '-' ? 2 : 1);
    std::string value;
    bool inlineValue = false;
    // Split at the first equals sign, so "--notes=a=b" gives the value "a=b".
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    // Handled before the route's parameters are searched, because it steers the output and is not
    // passed to the handler.
    if (name == "output-format") {
      if (!inlineValue) {
        if (i + 1 >= tokens.size()) {
          out.Problems.push_back("output-format: missing value");
          continue;
        }
        value = tokens[++i];
      }
      paramSpec param{
          "output-format", paramType::choice, false, {"text", "json", "json-pretty", "yaml"}};
      std::string problem = checkValue(param, value);
      if (!problem.empty())
        out.Problems.push_back("output-format: " + problem);
      else
        out.Format = value;
      continue;
    }
    auto param = std::find_if(route.Params.begin(), route.Params.end(),
                              [&](const paramSpec& p) { return p.Name == name; });
    bool flag = std::find(flagOptions.begin(), flagOptions.end(), name) != flagOptions.end();
    if (param == route.Params.end() && !flag) {
      out.Problems.push_back(name +
                             ": property is not defined in schema and the schema does not allow "
                             "additional properties");
      // Skips what is probably the unknown option's value. Left in place, it would count as an
      // extra argument, and TooMany would hide the message just recorded.
      if (!inlineValue && i + 1 < tokens.size() && tokens[i + 1].rfind("-", 0) != 0) ++i;
      continue;
    }
    // `flag` must be tested first: for a flag option `param` can be the end iterator, which must
    // not be dereferenced.
    bool boolean = flag || param->Type == paramType::boolean;
    if (!inlineValue) {
      std::string word;
      if (boolean) {
        // The next token is taken only if it reads as a boolean: "--purge 0" gives "0", while
        // "--purge --force" gives "1" and leaves --force for the next round.
        if (i + 1 < tokens.size() && booleanWord(tokens[i + 1], word))
          value = tokens[++i];
        else
          value = "1";
      } else if (i + 1 < tokens.size()) {
        // Taken even when it begins with a hyphen, so that a negative number such as -1 can be
        // given.
        value = tokens[++i];
      } else {
        out.Problems.push_back(name + ": property is missing and it is not optional");
        continue;
      }
    }
    // Skipped only now, after a value that belongs to the flag has been consumed. Flags never
    // reach Params.
    if (flag) continue;
    if (out.Params.count(name)) {
      out.Problems.push_back(name + ": duplicate parameter (given more than once)");
      continue;
    }
    std::string problem = checkValue(*param, value);
    if (!problem.empty())
      out.Problems.push_back(name + ": " + problem);
    else
      out.Params[name] = value;
  }
  // A required parameter whose value was already rejected has a problem starting with its name and
  // a colon, and is not reported as missing as well.
  for (const paramSpec& p : route.Params) {
    if (p.Required && !out.Params.count(p.Name) &&
        std::none_of(out.Problems.begin(), out.Problems.end(),
                     [&](const std::string& s) { return s.rfind(p.Name + ":", 0) == 0; }))
      out.Problems.push_back(p.Name + ": property is missing and it is not optional");
  }
  return out;
}

// The remote client failed: the local one ends with the remote's last error
// line and passes the earlier ones on.
toolOutcome proxyFailure(const std::string& remoteError) {
  // The added newline closes the last line, and the empty lines at the end are dropped again.
  // Error text of two lines, "a" and "b", comes back as "a" followed by "proxy handler failed: b".
  std::vector<std::string> lines;
  std::string line;
  for (char ch : remoteError + "\n") {
    if (ch != '\n') {
      line += ch;
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string err;
  for (size_t i = 0; i + 1 < lines.size(); ++i) err += lines[i] + "\n";
  err += "proxy handler failed: " + (lines.empty() ? std::string() : lines.back());
  return failure(255, err);
}

// A node that is not online cannot be reached. In foreground mode the
// connection fails as ssh's does, after a while; the answer-at-once mode
// keeps the quick answer of the platform the console was first written for.
toolOutcome unreachable(const callContext& ctx, const nodeRecord& node) {
  if (!ctx.Cluster.Controls.Foreground) {
    return failure(
        255, "proxy handler failed: 500 Can't connect to " + node.IP + ":8006 (No route to host)");
  }
  toolOutcome o = failure(
      255, "proxy handler failed: ssh: connect to host " + node.IP + " port 22: No route to host");
  o.DelayBefore = ctx.Cluster.Controls.OfflineDelay;
  return o;
}

}  // namespace

toolOutcome runPvesh(callContext& ctx, const std::vector<std::string>& args) {
  const std::string general =
      "USAGE: pvesh <COMMAND> [ARGS] [OPTIONS]\n"
      "       pvesh create <api_path> [OPTIONS] [FORMAT_OPTIONS]\n"
      "       pvesh delete <api_path> [OPTIONS] [FORMAT_OPTIONS]\n"
      "       pvesh get <api_path> [OPTIONS] [FORMAT_OPTIONS]\n"
      "       pvesh help [<extra-args>] [OPTIONS]\n"
      "       pvesh ls <api_path> [OPTIONS] [FORMAT_OPTIONS]\n"
      "       pvesh set <api_path> [OPTIONS] [FORMAT_OPTIONS]\n"
      "       pvesh usage <api_path> [OPTIONS]\n";
  if (args.empty()) return failure(255, "ERROR: no command specified\n" + general);
  const std::string& method = args[0];
  if (std::find(pveshMethods.begin(), pveshMethods.end(), method) == pveshMethods.end()) {
    return failure(255, "ERROR: unknown command 'pvesh " + method + "'\n" + general);
  }
  if (args.size() < 2) {
    return failure(255, "400 not enough arguments\n" + usageLine(method, nullptr));
  }
  std::string path = normalisePath(args[1]);
  std::vector<std::string> parts = splitPath(path);

  const apiRoute* route = nullptr;
  pathVars vars;
  // The first match wins, so the order of apiRoutes decides when both a fixed word and a variable
  // would fit.
  for (const apiRoute& r : apiRoutes()) {
    pathVars v;
    if (r.Method == method && matchRoute(r, parts, v)) {
      route = &r;
      vars = v;
      break;
    }
  }
  if (!route) return failure(1, "No '" + method + "' handler defined for '" + path + "'");

  parsedOptions parsed =
      parseOptions(std::vector<std::string>(args.begin() + 2, args.end()), *route);
  // Comes before the other problems because parsing stopped at the extra argument, which leaves
  // their list incomplete.
  if (parsed.TooMany) return failure(255, "400 too many arguments\n" + usageLine(method, route));
  std::vector<std::string> problems;
  checkPathVars(vars, problems);
  problems.insert(problems.end(), parsed.Problems.begin(), parsed.Problems.end());
  if (!problems.empty()) {
    apiReply r = parameterError(usageLine(method, route), problems);
    return failure(r.Status, r.Error);
  }

  // A path that names another node is answered there: the platform runs
  // the same request on that node over ssh and passes on what it printed.
  const nodeRecord* remote = nullptr;
  if (vars.count("node")) {
    // vars keeps the name as typed until the lookup has succeeded, since the error message quotes
    // it; after that the handler gets the node's own name.
    std::string name = resolveNode(ctx, vars["node"]);
    const nodeRecord* node = findNode(ctx.Cluster, name);
    if (!node) {
      return failure(255, "hostname lookup '" + vars["node"] +
                              "' failed - failed to get address info for: " + vars["node"] +
                              ": Name or service not known");
    }
    vars["node"] = node->Name;
    if (node->Name != ctx.Here) {
      if (node->Status != "online") return unreachable(ctx, *node);
      remote = node;
    }
  }

  std::string here = ctx.Here;
  // The handler has to see the remote node as its own. ctx belongs to the caller, so Here is put
  // back before any of the returns below.
  if (remote) ctx.Here = remote->Name;
  apiReply reply = route->Handler(ctx, vars, parsed.Params);
  ctx.Here = here;
  bool foreground = ctx.Cluster.Controls.Foreground;
  if (reply.Status != 0) {
    if (remote && foreground) return proxyFailure(reply.Error);
    return failure(reply.Status, reply.Error);
  }
  toolOutcome o;
  o.IsJSON = true;
  o.Data = reply.Data;
  o.Format = parsed.Format;
  o.Proxied = remote != nullptr;
  o.Out = reply.Text;
  if (!reply.Error.empty()) o.Err = reply.Error + "\n";  // a warning beside the answer
  // Outside foreground mode FollowUPID stays empty and a caller must look in Data, as
  // startOutsideTask does.
  if (!reply.UPID.empty() && foreground) o.FollowUPID = reply.UPID;
  if (remote && foreground && o.FollowUPID.empty() && !o.Out.empty()) {
    // The remote printed more than its answer: all of it comes back as one string.
    toolOutcome asRemote = o;
    // The remote half is rendered as JSON whatever format was asked for; that format applies only
    // when remoteAnswer wraps the text. The warning is copied over by hand because `local` is a
    // new outcome.
    asRemote.Format = "json";
    toolOutcome local = remoteAnswer(renderOutput(asRemote), parsed.Format);
    local.Err = o.Err;
    return local;
  }
  return o;
}

}  // namespace sim

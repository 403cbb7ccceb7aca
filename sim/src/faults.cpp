#include "faults.h"

#include <fnmatch.h>

#include <cstdlib>

namespace sim {
namespace {

bool matches(const FaultRule& rule, const std::vector<std::string>& argv) {
  if (rule.pattern.size() > argv.size()) return false;
  for (size_t i = 0; i < rule.pattern.size(); ++i) {
    if (fnmatch(rule.pattern[i].c_str(), argv[i].c_str(), 0) != 0) return false;
  }
  return true;
}

// Turns the values of `key` into the other kind; true when any was found.
bool swapKinds(json& value, const std::string& key) {
  bool found = false;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == key) {
        found = true;
        if (it.value().is_string())
          it.value() = 42;
        else
          it.value() = "42";
      } else {
        found = swapKinds(it.value(), key) || found;
      }
    }
  } else if (value.is_array()) {
    for (json& e : value) found = swapKinds(e, key) || found;
  }
  return found;
}

bool parseNumber(const std::string& text, double& out) {
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == '\0' && out >= 0;
}

}  // namespace

std::optional<FaultRule> takeFault(Cluster& c, const std::vector<std::string>& argv) {
  for (size_t i = 0; i < c.faults.size(); ++i) {
    FaultRule& rule = c.faults[i];
    if (!matches(rule, argv)) continue;
    ++rule.hits;
    FaultRule copy = rule;
    if (rule.remaining > 0 && --rule.remaining == 0) {
      c.faults.erase(c.faults.begin() + static_cast<long>(i));
    }
    return copy;
  }
  return std::nullopt;
}

bool replacesAnswer(const FaultRule& r) {
  return r.action == "fail" || r.action == "reply" || r.action == "empty" || r.action == "nonjson";
}

Outcome replacementOutcome(const FaultRule& r) {
  Outcome o;
  if (r.action == "fail") {
    o.status = static_cast<int>(r.status);
    o.err = r.text;
    if (!o.err.empty() && o.err.back() != '\n') o.err += '\n';
  } else if (r.action == "reply") {
    o.out = r.text;
  } else if (r.action == "nonjson") {
    o.out = r.text.empty() ? "this is not JSON {\n" : r.text;
  }
  return o;
}

void bendOutcome(const FaultRule& r, Outcome& o) {
  if (r.action == "warn") {
    std::string text = r.text;
    if (!text.empty() && text.back() != '\n') text += '\n';
    o.err = text + o.err;
  } else if (r.action == "wrongkind" && o.isJson) {
    if (!swapKinds(o.data, r.key)) {
      // No such key: the document itself is of the other kind.
      if (o.data.is_array())
        o.data = json{{"data", o.data}};
      else if (o.data.is_object())
        o.data = json::array({o.data});
      else if (o.data.is_string())
        o.data = 42;
      else
        o.data = "42";
    }
  }
}

Result<FaultRule> parseFaultRule(const std::vector<std::string>& args) {
  FaultRule r;
  size_t i = 0;
  auto needValue = [&](const char* what) -> Result<std::string> {
    if (i + 1 >= args.size() || args[i + 1] == "--")
      return Error{std::string(what) + " needs a value"};
    return args[++i];
  };
  // Options and the action come before "--"; the patterns after it.
  std::vector<std::string> positional;
  for (; i < args.size() && args[i] != "--"; ++i) {
    const std::string& a = args[i];
    if (a == "--once") {
      r.remaining = 1;
    } else if (a == "--times") {
      Result<std::string> v = needValue("--times");
      if (!v.ok()) return Error{v.error()};
      double n;
      if (!parseNumber(v.value(), n) || n < 1) return Error{"--times needs a count of at least 1"};
      r.remaining = static_cast<int64_t>(n);
    } else if (a == "--stderr" || a == "--text") {
      Result<std::string> v = needValue(a.c_str());
      if (!v.ok()) return Error{v.error()};
      r.text = v.value();
    } else if (a == "--key") {
      Result<std::string> v = needValue("--key");
      if (!v.ok()) return Error{v.error()};
      r.key = v.value();
    } else {
      positional.push_back(a);
    }
  }
  if (i >= args.size()) return Error{"the patterns must follow \"--\""};
  r.pattern.assign(args.begin() + static_cast<long>(i) + 1, args.end());
  if (r.pattern.empty()) return Error{"give at least one pattern after \"--\" (e.g. pvesh)"};
  if (positional.empty()) return Error{"no action given"};
  r.action = positional[0];
  std::string arg = positional.size() > 1 ? positional[1] : "";
  if (positional.size() > 2) return Error{"too many arguments for the action '" + r.action + "'"};
  double n = 0;
  if (r.action == "fail") {
    if (!parseNumber(arg, n) || n > 255) return Error{"fail needs an exit status (1-255)"};
    r.status = static_cast<int64_t>(n);
  } else if (r.action == "delay") {
    if (!parseNumber(arg, n)) return Error{"delay needs a number of seconds"};
    r.seconds = n;
  } else if (r.action == "reply" || r.action == "warn" || r.action == "nonjson") {
    if (!arg.empty()) r.text = arg;
    if (r.action == "warn" && r.text.empty()) return Error{"warn needs the warning text"};
  } else if (r.action == "empty" || r.action == "hang" || r.action == "wrongkind") {
    if (!arg.empty()) return Error{r.action + " takes no argument"};
  } else {
    return Error{"unknown action '" + r.action +
                 "' (expected fail, reply, empty, nonjson, wrongkind, delay, hang or warn)"};
  }
  return r;
}

std::string describeFault(const FaultRule& r) {
  std::string s = r.action;
  if (r.action == "fail") s += " " + std::to_string(r.status);
  if (r.action == "delay") s += " " + std::to_string(r.seconds) + "s";
  if (r.action == "wrongkind") s += " key=" + r.key;
  if (!r.text.empty()) s += " text=" + dumpCompact(r.text);
  s += r.remaining < 0 ? " (permanent" : " (" + std::to_string(r.remaining) + " left";
  s += ", " + std::to_string(r.hits) + " hits) --";
  for (const std::string& p : r.pattern) s += " " + dumpCompact(p);
  return s;
}

}  // namespace sim

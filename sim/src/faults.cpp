/*
 * Picks the tool calls that are to misbehave and builds their spoiled answers. parseFaultRule
 * turns the words of a command into a rule, and takeFault looks up the rule for an argv in the
 * cluster's list and uses up one of its counted matches. The copy it returns suits
 * replacementOutcome when replacesAnswer is true, and otherwise bendOutcome, which alters an
 * outcome that already exists. Delay and hang rules leave that outcome as it is. The rule list in
 * the cluster state is the only state shared between calls.
 */
#include "faults.h"

#include <fnmatch.h>

#include <cstdlib>

namespace sim {
namespace {

bool matches(const faultRule& rule, const std::vector<std::string>& argv) {
  if (rule.Pattern.size() > argv.size()) return false;
  for (size_t i = 0; i < rule.Pattern.size(); ++i) {
    if (fnmatch(rule.Pattern[i].c_str(), argv[i].c_str(), 0) != 0) return false;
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
        // The recursive call stands first so that || cannot skip it once something was found;
        // later branches get swapped too. A matched value is replaced whole, without a search
        // inside it.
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
  // The end check refuses trailing text such as "5s", and NaN fails the comparison with 0.
  return !text.empty() && end && *end == '\0' && out >= 0;
}

}  // namespace

std::optional<faultRule> takeFault(clusterState& c, const std::vector<std::string>& argv) {
  for (size_t i = 0; i < c.Faults.size(); ++i) {
    faultRule& rule = c.Faults[i];
    if (!matches(rule, argv)) continue;
    ++rule.Hits;
    // Copied before the erase below destroys what rule refers to, and before Remaining drops: a
    // one-shot rule's copy still says 1. A permanent rule, at -1, is not counted down.
    faultRule copy = rule;
    if (rule.Remaining > 0 && --rule.Remaining == 0) {
      c.Faults.erase(c.Faults.begin() + static_cast<long>(i));
    }
    return copy;
  }
  return std::nullopt;
}

bool replacesAnswer(const faultRule& r) {
  return r.Action == "fail" || r.Action == "reply" || r.Action == "empty" || r.Action == "nonjson";
}

// An empty rule has no branch and yields a default toolOutcome. Only fail text gets a closing
// newline added; reply text goes out as given.
toolOutcome replacementOutcome(const faultRule& r) {
  toolOutcome o;
  if (r.Action == "fail") {
    o.Status = static_cast<int>(r.Status);
    o.Err = r.Text;
    if (!o.Err.empty() && o.Err.back() != '\n') o.Err += '\n';
  } else if (r.Action == "reply") {
    o.Out = r.Text;
  } else if (r.Action == "nonjson") {
    o.Out = r.Text.empty() ? "this is not JSON {\n" : r.Text;
  }
  return o;
}

void bendOutcome(const faultRule& r, toolOutcome& o) {
  if (r.Action == "warn") {
    std::string text = r.Text;
    if (!text.empty() && text.back() != '\n') text += '\n';
    o.Err = text + o.Err;
  } else if (r.Action == "wrongkind" && o.IsJSON) {
    // The swap happens inside this condition, and the branches below run only if it changed
    // nothing. A document [1] then becomes {"data":[1]}.
    if (!swapKinds(o.Data, r.Key)) {
      // No such key: the document itself is of the other kind.
      if (o.Data.is_array())
        o.Data = json{{"data", o.Data}};
      else if (o.Data.is_object())
        o.Data = json::array({o.Data});
      else if (o.Data.is_string())
        o.Data = 42;
      else
        o.Data = "42";
    }
  }
}

// For example, --times 3 fail 2 -- pvesh get gives Remaining 3, Action fail, Status 2 and the
// patterns pvesh and get.
result<faultRule> parseFaultRule(const std::vector<std::string>& args) {
  faultRule r;
  size_t i = 0;
  // Moves the shared index onto the value, so that the loop's own step then passes it. A "--" is
  // not taken as a value, because it ends the options.
  auto needValue = [&](const char* what) -> result<std::string> {
    if (i + 1 >= args.size() || args[i + 1] == "--")
      return errorText{std::string(what) + " needs a value"};
    return args[++i];
  };
  // Options and the action come before "--"; the patterns after it.
  std::vector<std::string> positional;
  for (; i < args.size() && args[i] != "--"; ++i) {
    const std::string& a = args[i];
    if (a == "--once") {
      r.Remaining = 1;
    } else if (a == "--times") {
      result<std::string> v = needValue("--times");
      if (!v.ok()) return errorText{v.error()};
      double n;
      if (!parseNumber(v.value(), n) || n < 1)
        return errorText{"--times needs a count of at least 1"};
      r.Remaining = static_cast<int64_t>(n);
    } else if (a == "--stderr" || a == "--text") {
      result<std::string> v = needValue(a.c_str());
      if (!v.ok()) return errorText{v.error()};
      r.Text = v.value();
    } else if (a == "--key") {
      result<std::string> v = needValue("--key");
      if (!v.ok()) return errorText{v.error()};
      r.Key = v.value();
    } else {
      positional.push_back(a);
    }
  }
  if (i >= args.size()) return errorText{"the patterns must follow \"--\""};
  r.Pattern.assign(args.begin() + static_cast<long>(i) + 1, args.end());
  if (r.Pattern.empty()) return errorText{"give at least one pattern after \"--\" (e.g. pvesh)"};
  if (positional.empty()) return errorText{"no action given"};
  r.Action = positional[0];
  std::string arg = positional.size() > 1 ? positional[1] : "";
  if (positional.size() > 2)
    return errorText{"too many arguments for the action '" + r.Action + "'"};
  double n = 0;
  if (r.Action == "fail") {
    // A missing status arrives here as an empty string, which parseNumber refuses.
    if (!parseNumber(arg, n) || n > 255) return errorText{"fail needs an exit status (1-255)"};
    r.Status = static_cast<int64_t>(n);
  } else if (r.Action == "delay") {
    if (!parseNumber(arg, n)) return errorText{"delay needs a number of seconds"};
    r.Seconds = n;
  } else if (r.Action == "reply" || r.Action == "warn" || r.Action == "nonjson") {
    // A text given as the action's argument replaces one from --text or --stderr.
    if (!arg.empty()) r.Text = arg;
    if (r.Action == "warn" && r.Text.empty()) return errorText{"warn needs the warning text"};
  } else if (r.Action == "empty" || r.Action == "hang" || r.Action == "wrongkind") {
    if (!arg.empty()) return errorText{r.Action + " takes no argument"};
  } else {
    return errorText{"unknown action '" + r.Action +
                     "' (expected fail, reply, empty, nonjson, wrongkind, delay, hang or warn)"};
  }
  return r;
}

std::string describeFault(const faultRule& r) {
  std::string s = r.Action;
  if (r.Action == "fail") s += " " + std::to_string(r.Status);
  if (r.Action == "delay") s += " " + std::to_string(r.Seconds) + "s";
  if (r.Action == "wrongkind") s += " key=" + r.Key;
  // Dumping as JSON quotes and escapes the text, so a line break in it cannot split the
  // description.
  if (!r.Text.empty()) s += " text=" + dumpCompact(r.Text);
  s += r.Remaining < 0 ? " (permanent" : " (" + std::to_string(r.Remaining) + " left";
  s += ", " + std::to_string(r.Hits) + " hits) --";
  for (const std::string& p : r.Pattern) s += " " + dumpCompact(p);
  return s;
}

}  // namespace sim

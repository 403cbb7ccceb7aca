/*
 * Parses an ssh command line in three steps (options, destination, remote words), looks the
 * destination up in the cluster state and runs one simulated tool as if it had been typed on that
 * node. A line that does not fit the simulated form is refused with status 255 before any tool
 * runs. The remote tool works on the caller's own context, so what it changes in the cluster is
 * part of the same call; only ctx.Here is switched for its duration.
 */
#include "ssh.h"

#include <algorithm>
#include <cstdlib>

#include "tools.h"

namespace sim {
namespace {

toolOutcome refused(const std::string& why) {
  return failure(255, "ssh (simulated): " + why +
                          "\nsimulated form: ssh -o BatchMode=yes [-o ConnectTimeout=N] [-T] [-n] "
                          "[root@]NODE TOOL ARG...");
}

// The limit of six digits keeps std::stoll in range, and the test for an empty string keeps it
// from being handed nothing to parse; it would throw in either case.
bool isNumber(const std::string& s) {
  return !s.empty() && s.size() <= 6 && std::all_of(s.begin(), s.end(), ::isdigit);
}

// The remote shell splits the joined command line again; the stand-in has
// no shell, so it takes only words that need none.
bool plainWord(const std::string& word) {
  return !word.empty() && word.find_first_of("'\"`$\\;|&<>()*?[]{}~#!\n\t") == std::string::npos;
}

}  // namespace

toolOutcome runSsh(callContext& ctx, const std::vector<std::string>& args) {
  bool batch = false;
  double connectTimeout = -1;
  size_t i = 0;
  // Stops at the first argument that does not begin with a dash (an empty one included), which
  // leaves i at the destination.
  for (; i < args.size() && !args[i].empty() && args[i][0] == '-'; ++i) {
    const std::string& a = args[i];
    if (a == "-T" || a == "-n") continue;
    std::string option;
    // Takes both "-o X" and "-oX"; an "-o" that ends the line has no value and is refused.
    if (a == "-o" && i + 1 < args.size())
      option = args[++i];
    else if (a.rfind("-o", 0) == 0 && a.size() > 2)
      option = a.substr(2);
    else
      return refused("option '" + a + "' is not simulated");
    if (option == "BatchMode=yes") {
      batch = true;
    } else if (option.rfind("ConnectTimeout=", 0) == 0 && isNumber(option.substr(15)) &&
               std::stoll(option.substr(15)) > 0) {
      connectTimeout = double(std::stoll(option.substr(15)));
    } else {
      return refused("option '-o " + option + "' is not simulated");
    }
  }
  if (!batch) return refused("only batch mode is simulated (-o BatchMode=yes): no password prompt");
  if (i >= args.size()) return refused("no destination");
  std::string destination = args[i++];
  if (size_t at = destination.find('@'); at != std::string::npos) {
    if (destination.substr(0, at) != "root")
      return refused("the platform's nodes are reached as root, not '" + destination.substr(0, at) +
                     "'");
    destination = destination.substr(at + 1);
  }
  std::vector<std::string> words;
  for (; i < args.size(); ++i) {
    std::string word;
    // The added space flushes the last word. The arguments "qm" and "status 100" become the words
    // qm, status and 100; empty arguments and runs of spaces leave no word.
    for (char ch : args[i] + " ") {
      if (ch == ' ') {
        if (!word.empty()) words.push_back(word);
        word.clear();
      } else {
        word += ch;
      }
    }
  }
  if (words.empty()) return refused("no remote command (an interactive login is not simulated)");
  for (const std::string& w : words)
    if (!plainWord(w)) return refused("the remote command must be plain words, not '" + w + "'");

  const nodeRecord* node = nullptr;
  for (const nodeRecord& n : ctx.Cluster.Nodes)
    if (n.Name == destination || n.IP == destination) node = &n;
  if (!node) {
    return failure(
        255, "ssh: Could not resolve hostname " + destination + ": Name or service not known");
  }
  // The node the call already runs on is reached whatever its status says.
  if (node->Status != "online" && node->Name != ctx.Here) {
    double delay = ctx.Cluster.Controls.OfflineDelay;
    // With an offline delay of 3 s, ConnectTimeout=1 fails after 1 s as timed out, while
    // ConnectTimeout=5 fails after 3 s with no route. The initial -1 means no timeout was given.
    bool timedOut = connectTimeout >= 0 && connectTimeout < delay;
    toolOutcome o = failure(255, "ssh: connect to host " + node->IP + " port 22: " +
                                     (timedOut ? "Connection timed out" : "No route to host"));
    // Nothing sleeps here: the runner waits out this delay after it has let go of the lock.
    o.DelayBefore = timedOut ? connectTimeout : delay;
    return o;
  }
  const std::vector<std::string>& tools = toolNames();
  // A nested ssh is turned away like an unknown command, with the shell's status 127.
  if (words[0] == "ssh" || std::find(tools.begin(), tools.end(), words[0]) == tools.end())
    return failure(127, "bash: line 1: " + words[0] + ": command not found");

  // The tool must see the target as its own node, and the caller must find its own node again
  // afterwards.
  std::string here = ctx.Here;
  ctx.Here = node->Name;
  toolOutcome o = runTool(words[0], ctx, std::vector<std::string>(words.begin() + 1, words.end()));
  ctx.Here = here;
  return o;
}

}  // namespace sim

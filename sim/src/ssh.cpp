#include "ssh.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "store.h"
#include "tools.h"

namespace sim {
namespace {

toolOutcome refused(const std::string& why) {
  return failure(255, "ssh (simulated): " + why +
                          "\nsimulated form: ssh [-e none] -o BatchMode=yes [-o HostKeyAlias=NODE] "
                          "[-o UserKnownHostsFile=FILE -o GlobalKnownHostsFile=none] "
                          "[-o ConnectTimeout=N] [-T] [-n] [root@]NODE [--] TOOL ARG...");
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

// The node's own known-hosts file in the cluster file system: the node's
// path, or the same file under the state directory, where a test's client
// finds it.
bool isKnownHostsFileOf(const std::string& path, const std::string& node) {
  const std::string tail = "/nodes/" + node + "/ssh_known_hosts";
  if (path == "/etc/pve" + tail) return true;
  const char* dir = std::getenv(stateDirVariable);
  return dir && path == clusterFilesRoot(dir) + tail;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

toolOutcome runSsh(callContext& ctx, const std::vector<std::string>& args) {
  bool batch = false;
  double connectTimeout = -1;
  std::string alias, userKnownHosts, globalKnownHosts;
  size_t i = 0;
  for (; i < args.size() && !args[i].empty() && args[i][0] == '-'; ++i) {
    const std::string& a = args[i];
    if (a == "-T" || a == "-n") continue;
    if (a == "-e" && i + 1 < args.size() && args[i + 1] == "none") {
      ++i;
      continue;
    }
    std::string option;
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
    } else if (option.rfind("HostKeyAlias=", 0) == 0 && option.size() > 13) {
      alias = option.substr(13);
    } else if (option.rfind("UserKnownHostsFile=", 0) == 0 && option.size() > 19) {
      userKnownHosts = option.substr(19);
    } else if (option == "GlobalKnownHostsFile=none") {
      globalKnownHosts = "none";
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
  // ssh reads options after the destination too; the platform ends them there.
  if (i < args.size() && args[i] == "--") ++i;
  std::vector<std::string> words;
  for (; i < args.size(); ++i) {
    std::string word;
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
  if (node->Status != "online" && node->Name != ctx.Here) {
    double delay = ctx.Cluster.Controls.OfflineDelay;
    bool timedOut = connectTimeout >= 0 && connectTimeout < delay;
    toolOutcome o = failure(255, "ssh: connect to host " + node->IP + " port 22: " +
                                     (timedOut ? "Connection timed out" : "No route to host"));
    o.DelayBefore = timedOut ? connectTimeout : delay;
    return o;
  }
  // The host key is checked once the connection stands. Where the cluster
  // keeps each key only in the node's own file, only that file, named with
  // the node's name as the alias, knows it; the older merged file knows
  // every node by name and address, but a known-hosts file named that does
  // not exist knows nothing.
  const bool aliasRight = alias.empty() || alias == node->Name;
  const bool userFileRight = !userKnownHosts.empty() &&
                             isKnownHostsFileOf(userKnownHosts, alias) &&
                             fileExists(userKnownHosts);
  const bool keyKnown =
      aliasRight && (ctx.Cluster.Controls.NodeHostKeys
                         ? !alias.empty() && userFileRight
                         : userKnownHosts.empty() ? globalKnownHosts.empty() : userFileRight);
  if (!keyKnown) return failure(255, "Host key verification failed.");
  const std::vector<std::string>& tools = toolNames();
  if (words[0] == "ssh" || std::find(tools.begin(), tools.end(), words[0]) == tools.end())
    return failure(127, "bash: line 1: " + words[0] + ": command not found");

  std::string here = ctx.Here;
  ctx.Here = node->Name;
  toolOutcome o = runTool(words[0], ctx, std::vector<std::string>(words.begin() + 1, words.end()));
  ctx.Here = here;
  return o;
}

}  // namespace sim

// The management API as pvesh sees it: a table of routes (method and path
// pattern, the parameters each accepts, a handler), and the handlers of the
// paths the console uses plus a few neighbours. Handlers check the cluster the
// way the platform does and answer with JSON, a UPID, nothing, or an error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "model.h"

namespace sim {

struct CallContext {
  Cluster& cluster;
  double now;
  uint64_t sequence;  // this call's number: seeds the order of shuffled lists
  std::string here;   // the node this call runs on
  bool changed = false;
};

struct Reply {
  int status = 0;
  std::string error;
  json data;         // null: an empty result
  std::string upid;  // set when the request started a task (data holds it too)
  std::string text;  // printed on standard output before the answer

  static Reply ok(json data) {
    Reply r;
    r.data = std::move(data);
    return r;
  }
  static Reply fail(int status, std::string error) {
    Reply r;
    r.status = status;
    r.error = std::move(error);
    return r;
  }
  static Reply task(std::string upid) {
    Reply r;
    r.data = upid;
    r.upid = std::move(upid);
    return r;
  }
};

enum class ParamType { Text, Integer, Boolean, Choice };

struct ParamSpec {
  std::string name;
  ParamType type = ParamType::Text;
  bool required = false;
  std::vector<std::string> choices = {};
  int64_t minimum = INT64_MIN;
  int64_t maximum = INT64_MAX;
};

using Params = std::map<std::string, std::string>;  // booleans as "0" or "1"
using PathVars = std::map<std::string, std::string>;

struct Route {
  std::string method;   // get, create, set, delete
  std::string pattern;  // e.g. /nodes/{node}/{type}/{vmid}/config
  std::vector<ParamSpec> params;
  std::function<Reply(CallContext&, const PathVars&, const Params&)> handler;
};

const std::vector<Route>& apiRoutes();

// Route groups, one per API area.
void addClusterRoutes(std::vector<Route>& routes);
void addTaskRoutes(std::vector<Route>& routes);
void addGuestRoutes(std::vector<Route>& routes);
void addStorageRoutes(std::vector<Route>& routes);

// Shared helpers of the handlers.
std::string resolveNode(const CallContext& ctx, const std::string& node);  // localhost
// The guest whose configuration lives on `node` with that type, or an error.
Guest* guestAt(CallContext& ctx, const std::string& node, const std::string& type, int64_t vmid,
               Reply& error);
std::string configPath(const std::string& node, const std::string& type, int64_t vmid);
std::string kindWord(const std::string& type);  // VM or CT
// A deterministic value in [0, 1) that changes from call to call.
double jitter(const CallContext& ctx, uint64_t salt);
template <class T>
void shuffleForCall(const CallContext& ctx, std::vector<T>& items, uint64_t salt);
json guestResource(const CallContext& ctx, const Guest& guest);
int64_t storageUsed(const Cluster& cluster, const Storage& storage, const std::string& node);
Reply parameterError(const std::string& usage, const std::vector<std::string>& problems);

}  // namespace sim

#include "shuffle_impl.h"

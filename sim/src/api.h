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

struct callContext {
  clusterState& Cluster;
  double Now;
  uint64_t Sequence;  // this call's number: seeds the order of shuffled lists
  std::string Here;   // the node this call runs on
  bool Changed = false;
};

struct apiReply {
  int Status = 0;
  std::string Error;
  json Data;         // null: an empty result
  std::string UPID;  // set when the request started a task (Data holds it too)
  std::string Text;  // printed on standard output before the answer

  static apiReply ok(json data) {
    apiReply r;
    r.Data = std::move(data);
    return r;
  }
  static apiReply fail(int status, std::string error) {
    apiReply r;
    r.Status = status;
    r.Error = std::move(error);
    return r;
  }
  static apiReply task(std::string upid) {
    apiReply r;
    r.Data = upid;
    r.UPID = std::move(upid);
    return r;
  }
};

enum class paramType { text, integer, boolean, choice };

struct paramSpec {
  std::string Name;
  paramType Type = paramType::text;
  bool Required = false;
  std::vector<std::string> Choices = {};
  int64_t Minimum = INT64_MIN;
  int64_t Maximum = INT64_MAX;
};

using paramValues = std::map<std::string, std::string>;  // booleans as "0" or "1"
using pathVars = std::map<std::string, std::string>;

struct apiRoute {
  std::string Method;   // get, create, set, delete
  std::string Pattern;  // e.g. /nodes/{node}/{type}/{vmid}/config
  std::vector<paramSpec> Params;
  std::function<apiReply(callContext&, const pathVars&, const paramValues&)> Handler;
};

const std::vector<apiRoute>& apiRoutes();

// Route groups, one per API area.
void addClusterRoutes(std::vector<apiRoute>& routes);
void addTaskRoutes(std::vector<apiRoute>& routes);
void addGuestRoutes(std::vector<apiRoute>& routes);
void addStorageRoutes(std::vector<apiRoute>& routes);
void addBackupRoutes(std::vector<apiRoute>& routes);

// vzdump of one guest (--vmid ID), and of a selection (a list of IDs, --all
// with --exclude, --pool): one task that backs up the node's guests of it.
apiReply vzdumpOne(callContext& ctx, const pathVars& vars, const paramValues& params);
apiReply vzdumpSelection(callContext& ctx, const pathVars& vars, const paramValues& params);
// The guests a backup job (an object with the keys of the job
// configuration) takes in, on `node` only unless it is empty; by ID.
std::vector<int64_t> jobGuests(const clusterState& cluster, const json& job,
                               const std::string& node);

// Shared helpers of the handlers.
std::string resolveNode(const callContext& ctx, const std::string& node);  // localhost
// The guest whose configuration lives on `node` with that type, or an error.
guestRecord* guestAt(callContext& ctx, const std::string& node, const std::string& type,
                     int64_t vmid, apiReply& error);
std::string configPath(const std::string& node, const std::string& type, int64_t vmid);
std::string kindWord(const std::string& type);  // VM or CT
// A deterministic value in [0, 1) that changes from call to call.
double jitter(const callContext& ctx, uint64_t salt);
template <class T>
void shuffleForCall(const callContext& ctx, std::vector<T>& items, uint64_t salt);
json guestResource(const callContext& ctx, const guestRecord& guest);
int64_t storageUsed(const clusterState& cluster, const storageRecord& storage,
                    const std::string& node);
apiReply parameterError(const std::string& usage, const std::vector<std::string>& problems);

}  // namespace sim

#include "shuffle_impl.h"

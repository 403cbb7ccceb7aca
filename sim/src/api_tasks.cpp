// Task status and task log reads. A status read is what moves a task that a
// test has set to finish "after K status reads".
#include <cstdint>

#include "api.h"
#include "tasks.h"

namespace sim {
namespace {

taskRecord* taskOnNode(callContext& ctx, const pathVars& v, apiReply& error,
                       const char* method = "get") {
  taskRecord* t = findTask(ctx.Cluster, v.at("upid"));
  // The UPID names its node; asking another node's API for it finds nothing.
  if (!t || t->Node != v.at("node")) {
    error =
        parameterError(std::string("pvesh ") + method + " <api_path> [OPTIONS] [FORMAT_OPTIONS]",
                       {"upid: no such task"});
    return nullptr;
  }
  return t;
}

apiReply taskStatus(callContext& ctx, const pathVars& v, const paramValues&) {
  apiReply error;
  taskRecord* t = taskOnNode(ctx, v, error);
  if (!t) return error;
  noteStatusRead(ctx.Cluster, *t, ctx.Now);
  ctx.Changed = true;
  return apiReply::ok(taskStatusJson(*t));
}

apiReply taskLog(callContext& ctx, const pathVars& v, const paramValues& p) {
  // A node reads the log file named by the UPID in its own file system; a
  // task of another node has none there, and the failed open is told as
  // the log's one line.
  if (taskRecord* elsewhere = findTask(ctx.Cluster, v.at("upid"));
      elsewhere && elsewhere->Node != v.at("node")) {
    return apiReply::ok(
        json::array({{{"n", 1}, {"t", "unable to open file - No such file or directory"}}}));
  }
  apiReply error;
  taskRecord* t = taskOnNode(ctx, v, error);
  if (!t) return error;
  int64_t start = p.count("start") ? std::stoll(p.at("start")) : 0;
  int64_t limit = p.count("limit") ? std::stoll(p.at("limit")) : 50;
  // A limit of 0 reads the whole log.
  const int64_t end = limit > 0 ? start + limit : INT64_MAX;
  std::vector<std::string> lines = visibleLog(*t, ctx.Now);
  json out = json::array();
  if (lines.empty()) {
    if (start == 0) out.push_back({{"n", 1}, {"t", "no content"}});
    return apiReply::ok(out);
  }
  for (int64_t i = start; i < static_cast<int64_t>(lines.size()) && i < end; ++i)
    out.push_back({{"n", i + 1}, {"t", lines[static_cast<size_t>(i)]}});
  return apiReply::ok(out);
}

// Stopping a task signals its worker with SIGTERM, which the worker takes as
// it takes a stop signal passed on by its foreground client; the answer
// comes once the worker has ended. A task that has already ended is left as
// it is, without an error.
apiReply stopTask(callContext& ctx, const pathVars& v, const paramValues&) {
  apiReply error;
  taskRecord* t = taskOnNode(ctx, v, error, "delete");
  if (!t) return error;
  if (!t->Finished) {
    abortTask(ctx.Cluster, *t, ctx.Now, interruptReason(*t));
    ctx.Changed = true;
  }
  return apiReply::ok(nullptr);
}

}  // namespace

void addTaskRoutes(std::vector<apiRoute>& r) {
  r.push_back({"get", "/nodes/{node}/tasks/{upid}/status", {}, taskStatus});
  r.push_back({"get",
               "/nodes/{node}/tasks/{upid}/log",
               {{"start", paramType::integer, false, {}, 0},
                {"limit", paramType::integer, false, {}, 0},
                {"download", paramType::boolean}},
               taskLog});
  r.push_back({"delete", "/nodes/{node}/tasks/{upid}", {}, stopTask});
}

}  // namespace sim

// Task status and task log reads. A status read is what moves a task that a
// test has set to finish "after K status reads".
#include "api.h"
#include "tasks.h"

namespace sim {
namespace {

Task* taskOnNode(CallContext& ctx, const PathVars& v, Reply& error) {
  Task* t = findTask(ctx.cluster, v.at("upid"));
  // The UPID names its node; asking another node's API for it finds nothing.
  if (!t || t->node != v.at("node")) {
    error =
        parameterError("pvesh get <api_path> [OPTIONS] [FORMAT_OPTIONS]", {"upid: no such task"});
    return nullptr;
  }
  return t;
}

Reply taskStatus(CallContext& ctx, const PathVars& v, const Params&) {
  Reply error;
  Task* t = taskOnNode(ctx, v, error);
  if (!t) return error;
  noteStatusRead(ctx.cluster, *t, ctx.now);
  ctx.changed = true;
  return Reply::ok(taskStatusJson(*t));
}

Reply taskLog(CallContext& ctx, const PathVars& v, const Params& p) {
  Reply error;
  Task* t = taskOnNode(ctx, v, error);
  if (!t) return error;
  int64_t start = p.count("start") ? std::stoll(p.at("start")) : 0;
  int64_t limit = p.count("limit") ? std::stoll(p.at("limit")) : 50;
  std::vector<std::string> lines = visibleLog(*t, ctx.now);
  json out = json::array();
  if (lines.empty()) {
    if (start == 0 && limit > 0) out.push_back({{"n", 1}, {"t", "no content"}});
    return Reply::ok(out);
  }
  for (int64_t i = start; i < static_cast<int64_t>(lines.size()) && i < start + limit; ++i)
    out.push_back({{"n", i + 1}, {"t", lines[static_cast<size_t>(i)]}});
  return Reply::ok(out);
}

}  // namespace

void addTaskRoutes(std::vector<Route>& r) {
  r.push_back({"get", "/nodes/{node}/tasks/{upid}/status", {}, taskStatus});
  r.push_back({"get",
               "/nodes/{node}/tasks/{upid}/log",
               {{"start", ParamType::Integer, false, {}, 0},
                {"limit", ParamType::Integer, false, {}, 0},
                {"download", ParamType::Boolean}},
               taskLog});
}

}  // namespace sim

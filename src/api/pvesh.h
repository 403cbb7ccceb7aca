// The only way into the cluster's management API: each operation starts a
// fresh `pvesh` child under a deadline. Reads decode the JSON answer; requests
// are written to the action log before they run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/json.h"
#include "base/result.h"
#include "os/runner.h"

namespace tarnfold {

// pvesh get PATH PARAMS... --output-format json; standard output alone.
stdoutResult pveshRead(const std::string& path, const std::vector<std::string>& params);

// Reads `path` and decodes the answer into `value` (a record, a list of records or
// a jsonMap). Reads are not logged.
template <class T>
failure pveshGet(T& value, const std::string& path, const std::vector<std::string>& params = {}) {
  stdoutResult output = pveshRead(path, params);
  if (output.Error) return fail(failureText(*output.Error));
  return decodeJSON(output.Stdout, value);
}

// Trims white space, then strips every leading and trailing double quote.
std::string cleanAnswer(std::string_view out);

// The arguments with "--output-format json" added, as every read and request
// sends them.
std::vector<std::string> withJSONOutput(std::vector<std::string> args);

// pvesh's arguments for a read: get PATH PARAMS... --output-format json.
std::vector<std::string> readArguments(const std::string& path,
                                       const std::vector<std::string>& params = {});

// The request as an admin would type it to send it by hand, for the
// confirmation that precedes it: "pvesh create /nodes/pve1/qemu/100/status/start".
// The output option every request also carries only shapes the answer and is
// left out.
std::string requestText(const std::string& method, const std::string& path,
                        const std::vector<std::string>& params);

// Logs "api: pvesh ..." first, and "api failed: ..." after a failure. The
// answer is cleaned (cleanAnswer); a failure's text is failureText of the run's.
result<std::string> apiCall(const std::string& method, const std::string& path,
                            const std::vector<std::string>& params);

// The next free guest ID as the platform answers it; nothing when the
// request failed.
std::optional<std::string> nextID();

}  // namespace tarnfold

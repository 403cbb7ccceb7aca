// The only way into the cluster's management API: each operation starts a
// fresh `pvesh` child under a deadline. Reads decode the JSON answer; requests
// are written to the action log before they run.
#pragma once

#include <string>
#include <vector>

#include "api/json.h"
#include "host/error.h"
#include "host/runner.h"

namespace tarnfold {

inline constexpr auto readTimeout = std::chrono::seconds(60);
inline constexpr auto requestTimeout = std::chrono::seconds(120);
inline constexpr auto nextIDTimeout = std::chrono::seconds(15);

// pvesh get PATH PARAMS... --output-format json; standard output alone.
stdoutResult pveshRead(const std::string& path, const std::vector<std::string>& params);

// Reads `path` and decodes the answer into `v` (a record, a list of records or
// a jsonMap). Reads are not logged.
template <class T>
failure pveshGet(T& v, const std::string& path, const std::vector<std::string>& params = {}) {
  stdoutResult r = pveshRead(path, params);
  if (r.Err) return error{errText(*r.Err), false, {}};
  return decodeJSON(r.Stdout, v);
}

struct apiAnswer {
  std::string Out;
  failure Err;  // Text is errText of the run's failure
};

// Trims white space, then strips every leading and trailing double quote.
std::string cleanAnswer(std::string_view out);

// Logs "api: pvesh ..." first, and "api failed: ..." after a failure.
apiAnswer apiCall(const std::string& method, const std::string& path,
                  const std::vector<std::string>& params);

// The next free guest ID, or the empty text when the request failed.
std::string nextID();

}  // namespace tarnfold

#include "api/pvesh.h"

#include "api/quorum.h"
#include "os/actionevents.h"
#include "os/timings.h"
#include "text/commandtext.h"
#include "text/textfmt.h"

namespace tarnfold {

std::vector<std::string> withJSONOutput(std::vector<std::string> args) {
  args.push_back("--output-format");
  args.push_back("json");
  return args;
}

std::vector<std::string> readArguments(const std::string& path,
                                       const std::vector<std::string>& params) {
  std::vector<std::string> args = {"get", path};
  args.insert(args.end(), params.begin(), params.end());
  return withJSONOutput(std::move(args));
}

stdoutResult pveshRead(const std::string& path, const std::vector<std::string>& params) {
  return runStdout(timings().ReadTimeout, "pvesh", readArguments(path, params));
}

std::string cleanAnswer(std::string_view out) {
  std::string trimmed = trimSpace(out);
  size_t first = trimmed.find_first_not_of('"');
  if (first == std::string::npos) return {};
  size_t last = trimmed.find_last_not_of('"');
  return trimmed.substr(first, last - first + 1);
}

std::string requestText(const std::string& method, const std::string& path,
                        const std::vector<std::string>& params) {
  std::vector<std::string> words = {"pvesh", method, path};
  words.insert(words.end(), params.begin(), params.end());
  return commandText(words);
}

result<std::string> apiCall(const std::string& method, const std::string& path,
                            const std::vector<std::string>& params) {
  std::vector<std::string> args = {method, path};
  args.insert(args.end(), params.begin(), params.end());
  args = withJSONOutput(std::move(args));
  if (failure refused = admitRequest(args)) return *refused;
  stdoutResult output = runStdout(timings().RequestTimeout, "pvesh", args);
  if (output.Error) {
    std::string text = failureText(*output.Error);
    logRequestFailed(std::string(), text);
    noteIfQuorumRefusal(text);
    return fail(text);
  }
  return cleanAnswer(output.Stdout);
}

std::optional<std::string> nextID() {
  stdoutResult output = runStdout(timings().NextIDTimeout, "pvesh", {"get", "/cluster/nextid"});
  if (output.Error) return std::nullopt;
  return cleanAnswer(output.Stdout);
}

}  // namespace tarnfold

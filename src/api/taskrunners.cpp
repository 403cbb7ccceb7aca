#include "api/taskrunners.h"

#include <chrono>
#include <optional>
#include <string_view>

#include "api/pvesh.h"
#include "api/tasks.h"
#include "host/interrupts.h"
#include "host/termsafe.h"
#include "host/textfmt.h"
#include "host/validate.h"
#include "host/viewers.h"

namespace tarnfold {

namespace {

constexpr auto taskWaitTimeout = std::chrono::seconds(600);
constexpr auto followInterval = std::chrono::milliseconds(2000);

// The platform answers a log read from line 0 of a task that has written
// nothing yet with the single placeholder line "no content". Counted as a
// line, it would move the offset past the task's real first line, which
// would then never be shown.
std::vector<std::string> newLogLines(const std::string& upid, long start) {
  std::vector<std::string> lines = taskLog(upid, start);
  if (start == 0 && lines.size() == 1 && lines[0] == "no content") lines.clear();
  return lines;
}

void writeLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += terminalSafe(line);
    out += '\n';
  }
  writeTerminal(out);
}

// Sends the request; on failure shows why under `title` and gives nothing.
std::optional<std::string> sendRequest(const std::string& title, const std::string& method,
                                       const std::string& path,
                                       const std::vector<std::string>& params) {
  apiAnswer answer = apiCall(method, path, params);
  if (answer.Err) {
    displayText(title, "Request failed:\n" + answer.Err->Text + "\n");
    return std::nullopt;
  }
  return answer.Out;
}

}  // namespace

void runAPITask(const std::string& title, const std::string& method, const std::string& path,
                const std::vector<std::string>& params) {
  std::optional<std::string> answer = sendRequest(title, method, path, params);
  if (!answer) return;
  if (patterns().upidRe.matches(*answer)) {
    taskWaitResult w = waitTask(*answer, taskWaitTimeout);
    std::string text = w.Log + "\n";
    if (w.Err)
      text += "\n" + w.Err->Text + "\n";
    else
      text += "\nResult: " + w.Status.ExitStatus + "\n";
    displayText(title, text);
    return;
  }
  std::string text = "Completed (no task returned).\n";
  if (!answer->empty() && *answer != "null") text += *answer + "\n";
  displayText(title, text);
}

void startTask(const std::string& title, const std::string& method, const std::string& path,
               const std::vector<std::string>& params) {
  std::optional<std::string> answer = sendRequest(title, method, path, params);
  if (!answer) return;
  if (patterns().upidRe.matches(*answer)) {
    followTask(title, *answer);
    return;
  }
  displayText(title, "Unexpected response (no task ID):\n" + *answer + "\n");
}

void followTask(const std::string& title, const std::string& upid) {
  // An interrupt typed before following began (during an earlier dialog or
  // wait) must not end the following at its first pause.
  sigCh::tryTake();

  // The escape sequences are the program's own; the texts around them are
  // not, and a title may carry a guest's name.
  writeTerminal("\033[2J\033[H" +
                sprintfText("=== %s ===\nTask: %s\n", terminalSafe(title), terminalSafe(upid)) +
                "Press Ctrl-C to stop following (the task keeps running on its node).\n\n");

  long start = 0;
  for (;;) {
    std::vector<std::string> lines = newLogLines(upid, start);
    writeLines(lines);
    taskStateResult state = taskState(upid);
    // A failed log read returns no lines and so leaves the offset where it
    // was: those lines come with a later pass.
    start += static_cast<long>(lines.size());

    if (!state.Err && state.Status.Status == "stopped") {
      // The log of a stopped task no longer grows, but its unread tail may
      // be longer than one page: read on until a page comes back short, so
      // no line written after the last pass is left out.
      for (;;) {
        std::vector<std::string> rest = newLogLines(upid, start);
        writeLines(rest);
        start += static_cast<long>(rest.size());
        if (static_cast<long>(rest.size()) < taskLogPage) break;
      }
      writeTerminal(sprintfText("\nTask finished: %s\n", terminalSafe(state.Status.ExitStatus)));
      waitEnter();
      return;
    }

    if (sigCh::waitFor(followInterval)) {
      writeTerminal("\nStopped following. The task is still running.\n");
      waitEnter();
      return;
    }
  }
}

}  // namespace tarnfold

#include "taskviews/taskrunners.h"

#include <chrono>
#include <optional>
#include <string_view>

#include "api/pvesh.h"
#include "api/taskrequest.h"
#include "api/tasks.h"
#include "api/watchedrequest.h"
#include "os/actionevents.h"
#include "os/interrupts.h"
#include "os/session.h"
#include "os/timings.h"
#include "os/watches.h"
#include "text/jsonsyntax.h"
#include "text/patterns.h"
#include "text/termsafe.h"
#include "text/textfmt.h"
#include "ui/viewers.h"

namespace tarnfold {

namespace {

using clock = std::chrono::steady_clock;

const char* const stopHint =
    "Press Ctrl-C to stop following (the task keeps running on its node).\n\n";

const char* const handedToHA =
    "The request was handed to the HA manager; the guest changes state when the manager acts on "
    "it.\n";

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

// What the request wrote to standard error beyond the task's exit status:
// the failure's reason in full, a warning count. Empty when it adds nothing.
std::string extraReason(const std::string& stderrText, const std::string& exitStatus) {
  if (stderrText.empty() || stderrText == exitStatus) return {};
  return stderrText + "\n";
}

// The request's new output lines as the task wrote them. The answer of a
// request run on another node, one JSON string holding the whole remote
// output, is not one of them: its lines are shown once the request has
// ended, read from that string.
std::vector<std::string> taskOutputLines(const taskRequest& request, size_t& offset) {
  std::vector<std::string> lines = newOutputLines(request, offset);
  std::erase_if(lines, [](const std::string& line) {
    return line.size() > 2 && line.front() == '"' && line.back() == '"' &&
           line.find("\\n") != std::string::npos && !findJSONSyntaxProblem(line);
  });
  return lines;
}

// Reads and prints the log from `start` to its end: the log of a task that
// has ended no longer grows, so its whole unread tail comes in one read,
// however long.
void printRest(const std::string& upid, long start, taskErrorLines* errors = nullptr) {
  std::vector<std::string> rest = taskLogRest(upid, start);
  if (start == 0 && rest.size() == 1 && rest[0] == "no content") rest.clear();
  writeLines(rest);
  if (errors) errors->add(rest);
}

// The end of a followed task that has stopped: the rest of its log from
// line `start`, read at once since it no longer grows, then its status, and
// the error lines seen, which may have scrolled far out of view.
followedTask showEnd(watchedRequest& watched, long start, taskErrorLines& errors,
                     const taskStatus& state) {
  const std::string upid = watched.upid();
  printRest(upid, start, &errors);
  const std::vector<std::string> reasons = errors.reasonLines(state.ExitStatus);
  watched.taskEnded(state.ExitStatus, reasons);
  writeTerminal(sprintfText("\nTask finished: %s\n", terminalSafe(state.ExitStatus)));
  writeLines(reasons);
  if (isHARequest(upid)) writeTerminal(handedToHA);
  waitEnter();
  return {upid, state.ExitStatus};
}

// The screen of a followed task. The escape sequences are the program's own;
// the texts around them are not, and a title may carry a guest's name.
void showTaskHeading(const std::string& title, const std::string& upid) {
  writeTerminal(std::string(clearScreen) +
                sprintfText("=== %s ===\nTask: %s\n", terminalSafe(title), terminalSafe(upid)) +
                stopHint);
}

// Follows the known task of `watched` from log line `start`; `header` false
// when the screen already shows this task's title. `requestRunsTask`: its
// request ran the task inside it, so its end is the task's end.
followedTask followFrom(const std::string& title, watchedRequest& watched, long start, bool header,
                        bool requestRunsTask) {
  const std::string upid = watched.upid();
  taskRequest* request = requestRunsTask ? &watched.request() : nullptr;
  if (header) showTaskHeading(title, upid);
  taskErrorLines errors;
  int failedInARow = 0;
  int failedSinceEnd = 0;  // reads made after the request had ended
  clock::time_point unreadableSince{};
  for (;;) {
    const bool requestEnded = request && request->Child.ended();
    std::vector<std::string> lines = newLogLines(upid, start);
    // The platform copies a task's output into its log in chunks, and a
    // read hands back an unterminated last line as if it were whole. So the
    // last line read is held back: it is read again, whole, once a later
    // line follows it or the task has ended.
    if (!lines.empty()) lines.pop_back();
    writeLines(lines);
    errors.add(lines);
    result<taskStatus> state = taskState(upid);
    // A failed log read returns no lines and so leaves the offset where it
    // was: those lines come with a later pass.
    start += static_cast<long>(lines.size());

    if (state) {
      failedInARow = 0;
      failedSinceEnd = 0;
    } else {
      if (failedInARow++ == 0) unreadableSince = clock::now();
      if (requestEnded) ++failedSinceEnd;
    }
    if (!state && failedSinceEnd >= unreadableReads) {
      printRest(upid, start);
      const std::string reason = state.error().Text;
      watched.statusNotRead(reason);
      writeTerminal(sprintfText("\nTask %s\n", terminalSafe(statusUnknownText(reason))));
      const std::string stderrText = trimSpace(request->Child.stderrText());
      if (!stderrText.empty()) writeTerminal(terminalSafe(stderrText) + "\n");
      waitEnter();
      return {upid, {}};
    }
    if (!state && failedInARow == unreadableReads) {
      writeTerminal(sprintfText("\nThe task's status cannot be read (%s); still trying.\n",
                                terminalSafe(state.error().Text)));
    }
    // Without a request whose end would tell, reads that fail for as long
    // as a task wait end the following: the task may run on.
    if (!state && !request && clock::now() - unreadableSince >= timings().TaskWait) {
      watched.leaveUnreadable(state.error().Text);
      writeTerminal(
          sprintfText("\n%s\nStopped following.\n",
                      terminalSafe(unreadableText(timings().TaskWait, state.error().Text))));
      waitEnter();
      return {upid, {}};
    }

    if (state && state->Status == "stopped") return showEnd(watched, start, errors, *state);

    // A request that runs the task wakes the wait when it ends.
    const bool interrupted =
        request && !requestEnded
            ? interrupts::waitForOr(timings().FollowInterval, request->Child.endFd()) ==
                  interrupts::wakeUp::interrupt
            : interrupts::waitFor(timings().FollowInterval);
    if (interrupted) {
      watched.leaveRunning();
      writeTerminal("\nStopped following. The task is still running.\n");
      waitEnter();
      return {upid, {}};
    }
  }
}

// Follows the task that `request` runs inside it, from log line `start`.
// The request's end is the task's end, so nothing is polled for it: the
// status is read once, at the end. On this node the request's standard
// output is the task's output as the task writes it (the UPID line that
// ends it aside), and its file is read on from `outputOffset`; a request
// run on another node hands back its output only at its end, so there the
// log is read through the API once a pass.
followedTask followRequest(const std::string& title, watchedRequest& watched, long start,
                           size_t outputOffset, bool header) {
  const std::string upid = watched.upid();
  taskRequest& request = watched.request();
  if (header) showTaskHeading(title, upid);
  const bool here = upidNode(upid) == nodeName;
  taskErrorLines errors;
  for (;;) {
    const bool ended = request.Child.ended();
    if (here) {
      // Whole lines only: a line still being written is read with the next.
      std::vector<std::string> lines = taskOutputLines(request, outputOffset);
      writeLines(lines);
      errors.add(lines);
      start += static_cast<long>(lines.size());
    } else if (!ended) {
      std::vector<std::string> lines = newLogLines(upid, start);
      // The last line read may not be whole yet (see followFrom).
      if (!lines.empty()) lines.pop_back();
      writeLines(lines);
      errors.add(lines);
      start += static_cast<long>(lines.size());
    }
    if (ended) break;
    if (interrupts::waitForOr(timings().FollowInterval, request.Child.endFd()) ==
        interrupts::wakeUp::interrupt) {
      watched.leaveRunning();
      writeTerminal("\nStopped following. The task is still running.\n");
      waitEnter();
      return {upid, {}};
    }
  }
  result<taskStatus> state = taskState(upid);
  // The log's closing lines, which the output leaves out, and any line the
  // output did not carry whole, come with the end.
  if (state && state->Status == "stopped") return showEnd(watched, start, errors, *state);
  // A status that cannot be read, or a task that runs on after its
  // request: the polling follower judges those.
  return followFrom(title, watched, start, false, true);
}

}  // namespace

changeOutcome runAndWait(const std::string& title, const std::string& method,
                         const std::string& path, const std::vector<std::string>& params) {
  showWaitNotice(title);
  watchedRequest watched = watchedRequest::send(method, path, params);
  if (watched.current() == watchedRequest::state::failedToSend) {
    showRequestFailure(title, watched.failureText());
    return {.Failure = watched.failureText()};
  }
  taskRequest& request = watched.request();
  const auto wait = timings().TaskWait;
  // The wait counts from sending, whether the platform runs the task inside
  // the request or answers at once and leaves it to be polled.
  if (!request.Child.waitUntil(request.Sent + wait)) {
    const bool found = watched.lookForTask();
    size_t leftOut = 0;
    const std::vector<std::string> lines = lastOutputLines(request, leftOut);
    std::string text =
        leftOutLine(leftOut) + joinLines(lines, "\n") + "\n\n" + stillRunningText(wait) + "\n";
    if (found) text += "Task: " + watched.upid() + "\n";
    watched.leaveRunning();
    displayText(title, text);
    return {.TaskStarted = found, .Failure = stillRunningText(wait), .LeftRunning = true};
  }
  const auto endedBy = clock::now();
  watched.readEnd();
  if (watched.current() == watchedRequest::state::failed) {
    showRequestFailure(title, watched.failureText());
    return {.Failure = watched.failureText()};
  }
  if (watched.current() == watchedRequest::state::outcomeUnknown) {
    displayText(title, outcomeUnknownText(request) + "\n");
    return {.Failure = outcomeUnknownText(request), .LeftRunning = true};
  }
  const requestEnd& end = watched.answer();
  const requestAnswer& answer = end.Answer;
  if (watched.current() == watchedRequest::state::answeredWithoutTask) {
    std::string text = leftOutLine(answer.LeftOut) + "Completed (no task returned).\n";
    if (!answer.Answer.empty() && answer.Answer != "null") text += answer.Answer + "\n";
    if (!end.Stderr.empty()) text += end.Stderr + "\n";
    displayText(title, text);
    return {.Completed = true};
  }
  // A platform that answers at once has answered within the grace, with the
  // bare UPID; a request that took longer or printed the task's output ran
  // the task inside it, and has ended with it.
  const bool ranTask = endedBy > request.Sent + timings().AnswerGrace || carriesTaskOutput(answer);
  taskWaitOptions options;
  options.RequestEnded = ranTask;
  // A failure's reason is at the end of a long log.
  options.Log = taskWaitOptions::logPart::lastPage;
  options.OnUnreadable = [&](const std::string& reason) {
    writeTerminal(sprintfText("The task's status cannot be read (%s); still trying for up to %s.\n",
                              terminalSafe(reason), durationText(wait)));
  };
  taskWaitResult waited = waitTask(answer.UPID, wait, request.Sent, options);
  // The log as the API keeps it; the request's own copy of it if the read
  // failed.
  std::string text =
      (waited.Log.empty() ? leftOutLine(answer.LeftOut) + joinLines(answer.Output, "\n")
                          : waited.Log) +
      "\n";
  std::vector<std::string> reasons;
  if (waited.Error) {
    text += "\n" + waited.Error->Text + "\nTask: " + answer.UPID + "\n";
  } else if (!waited.Unreadable.empty()) {
    // What the request wrote on standard error is then all there is of the
    // outcome (a real node's pvesh tells a failure inside the task there).
    text += "\nResult: " + statusUnknownText(waited.Unreadable) + "\n";
    text += extraReason(end.Stderr, "");
  } else {
    taskErrorLines errors;
    errors.add(splitLines(waited.Log));
    reasons = errors.reasonLines(waited.Status.ExitStatus);
    text += "\nResult: " + waited.Status.ExitStatus + "\n";
    if (!reasons.empty()) text += joinLines(reasons, "\n") + "\n";
    text += extraReason(end.Stderr, waited.Status.ExitStatus);
    if (isHARequest(answer.UPID)) text += handedToHA;
  }
  watched.judgeWait(waited, reasons);
  displayText(title, text);
  if (waited.Error)
    return {.TaskStarted = true, .Failure = waited.Error->Text, .LeftRunning = true};
  // Its end was not seen: it may still be running, or have ended either way.
  if (!waited.Unreadable.empty())
    return {
        .TaskStarted = true, .Failure = statusUnknownText(waited.Unreadable), .LeftRunning = true};
  if (taskSucceeded(waited.Status.ExitStatus)) return {.Completed = true, .TaskStarted = true};
  return {.TaskStarted = true, .Failure = waited.Status.ExitStatus};
}

followedTask runAndFollow(const std::string& title, const std::string& method,
                          const std::string& path, const std::vector<std::string>& params) {
  // An interrupt typed before following began (during an earlier dialog or
  // wait) must not end the following at its first pause.
  interrupts::tryTake();
  watchedRequest watched = watchedRequest::send(method, path, params);
  if (watched.current() == watchedRequest::state::failedToSend) {
    showRequestFailure(title, watched.failureText());
    return {};
  }
  taskRequest& request = watched.request();
  request.Child.waitUntil(request.Sent + timings().AnswerGrace);
  // A request that has written its UPID has answered, even if the process
  // has not quite ended yet (a busy node): its end is a moment away.
  if (!request.Child.ended() && !answerSoFar(request).UPID.empty())
    request.Child.waitUntil(clock::now() + timings().AnswerGrace);
  // Ended by now with the bare UPID: a platform that answers at once, whose
  // task runs on after the answer. Anything else ran its task inside it.
  const bool answeredAtOnce = request.Child.ended();

  // While the request runs, its task is looked for in the node's task list
  // and then followed through the API. If it does not show up in time, the
  // request's own output is shown as it arrives instead; its lines are the
  // task's log, so following the task once its UPID is known goes on from
  // the line reached.
  const auto findDeadline = request.Sent + timings().FindTask;
  bool screenShown = false;
  bool showingOutput = false;
  size_t outputOffset = 0;
  long printed = 0;
  for (;;) {
    if (request.Child.ended()) {
      watched.readEnd();
      switch (watched.current()) {
        case watchedRequest::state::failed:
          showRequestFailure(title, watched.failureText());
          return {};
        case watchedRequest::state::outcomeUnknown:
          displayText(title, outcomeUnknownText(request) + "\n");
          return {};
        case watchedRequest::state::answeredWithoutTask:
          displayText(title, leftOutLine(watched.answer().Answer.LeftOut) +
                                 "Unexpected response (no task ID):\n" +
                                 watched.answer().Answer.Answer + "\n");
          return {};
        default:
          break;
      }
      const requestAnswer& answer = watched.answer().Answer;
      if (showingOutput) {
        // The rest of the task's output as the answer reads it: a request
        // run on another node hands back its whole output only now, glued
        // into one JSON string, whose lines must not be shown as one.
        // Glued, they are not the log's lines: the log is read through the
        // API instead, from where the screen left off.
        const std::vector<std::string>& output = answer.Output;
        if (!answer.Glued && printed < static_cast<long>(output.size())) {
          writeLines({output.begin() + printed, output.end()});
          printed = static_cast<long>(output.size());
        }
      }
      const bool ranTask = !answeredAtOnce || carriesTaskOutput(answer);
      if (!ranTask) return followFrom(title, watched, 0, true, false);
      // Once the output has been shown, the answer has given all of it.
      return followRequest(title, watched, showingOutput ? printed : 0,
                           showingOutput ? request.Child.stdoutSize() : 0, !showingOutput);
    }
    if (!showingOutput) {
      if (watched.lookForTask()) return followRequest(title, watched, 0, 0, true);
      // It may have answered meanwhile (a platform that answers at once, on
      // a busy node): its answer is then handled without a screen between.
      if (request.Child.ended()) continue;
    }
    if (!screenShown) {
      writeTerminal(std::string(clearScreen) + sprintfText("=== %s ===\n", terminalSafe(title)) +
                    sprintfText("Waiting for the task to start on node %s...\n",
                                terminalSafe(request.Target.Node)) +
                    stopHint);
      screenShown = true;
    }
    if (!showingOutput && (clock::now() >= findDeadline || request.Target.Type.empty())) {
      showingOutput = true;
      writeTerminal(sprintfText(
          "The task did not appear in the task list of node %s; waiting for the request to end. "
          "Its output:\n",
          terminalSafe(request.Target.Node)));
    }
    if (showingOutput) {
      std::vector<std::string> lines = taskOutputLines(request, outputOffset);
      writeLines(lines);
      printed += static_cast<long>(lines.size());
    }
    const auto pause = showingOutput ? timings().FollowInterval : timings().FindInterval;
    if (interrupts::waitForOr(pause, request.Child.endFd()) == interrupts::wakeUp::interrupt) {
      watched.leaveRunning();
      writeTerminal("\nStopped following. The task is still running.\n");
      waitEnter();
      return {};
    }
  }
}

void followTask(const std::string& title, const std::string& upid) {
  interrupts::tryTake();
  // A task followed by its UPID alone (not started here) is watched too.
  watchedRequest watched = watchedRequest::ofTask(upid);
  followFrom(title, watched, 0, true, false);
}

}  // namespace tarnfold

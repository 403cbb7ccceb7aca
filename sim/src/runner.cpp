#include "runner.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "faults.h"
#include "store.h"
#include "tasks.h"
#include "timefmt.h"
#include "tools.h"

namespace sim {
namespace {

volatile sig_atomic_t gInterrupted = 0;

void onSignal(int signo) { gInterrupted = signo; }

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the reader went away; nothing sensible is left to do
    }
    done += static_cast<size_t>(n);
  }
}

void sleepFor(double seconds) {
  if (seconds <= 0) return;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - double(ts.tv_sec)) * 1e9);
  // An interrupted sleep ends early; the foreground loop wants exactly that.
  nanosleep(&ts, nullptr);
}

int fail(const std::string& tool, const std::string& message) {
  writeAll(2, tool + ": " + message + "\n");
  return 255;
}

result<clusterState> lockAndLoad(stateDir& dir) {
  attempt locked = dir.lock();
  if (!locked.ok()) return errorText{locked.error()};
  result<clusterState> c = dir.load();
  if (!c.ok()) dir.unlock();
  return c;
}

attempt saveAndUnlock(stateDir& dir, const clusterState& c, bool changed) {
  attempt s = changed ? dir.save(c) : succeeded();
  dir.unlock();
  return s;
}

[[noreturn]] void hangForever() {
  // Nothing is held: no lock, no child, no temporary file. SIGKILL (or the
  // default action of SIGTERM) ends this cleanly.
  for (;;) pause();
}

// A foreground client passes SIGINT, SIGTERM and SIGQUIT on to its task,
// which stops; the client stays to print what the task wrote and its UPID.
// Other signals keep their default action: the client dies, and its task
// with it at its next line of output (see advanceTasks).
void catchStopSignals() {
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int signo : {SIGINT, SIGTERM, SIGQUIT}) sigaction(signo, &sa, nullptr);
}

int followInForeground(const std::string& tool, stateDir& dir, const toolOutcome& request) {
  const std::string& upid = request.FollowUPID;
  size_t printed = 0;
  std::string collected;  // a proxied request prints nothing until the end
  auto emit = [&](const std::string& text) {
    if (request.Proxied)
      collected += text;
    else
      writeAll(1, text);
  };
  for (;;) {
    result<clusterState> loaded = lockAndLoad(dir);
    if (!loaded.ok()) return fail(tool, loaded.error());
    clusterState& c = loaded.value();
    double now = nowSeconds();
    bool changed = advanceTasks(c, now);
    taskRecord* t = findTask(c, upid);
    if (!t) {
      dir.unlock();
      return fail(tool, "task " + upid + " vanished");
    }
    if (!t->Finished) {
      if (gInterrupted) {
        abortTask(c, *t, now, interruptReason(*t));
        changed = true;
      } else if (t->ReadsNeeded > 0) {
        // Each look at a task made to end after K status reads counts as one.
        noteStatusRead(c, *t, now);
        changed = true;
      }
    }
    std::vector<std::string> lines = outputLines(*t, now);
    if (lines.size() > printed && !t->Finished) {
      // What this client has been given is what reaches the log should it die.
      t->ClientLines = static_cast<int64_t>(lines.size());
      changed = true;
    }
    bool finished = t->Finished;
    std::string failure = t->Failure;
    int64_t warnings = t->Warnings;
    // A task that ends on a status read gets one every tenth of a second.
    double wake = t->ReadsNeeded > 0 ? now + 0.1 : nextOutputAt(*t, now);
    // A large cluster's state is not rewritten on every look for nothing.
    attempt saved = saveAndUnlock(dir, c, changed);
    if (!saved.ok()) return fail(tool, saved.error());
    // Line by line, as the task writes them: a reader of a file or a pipe
    // sees the output grow.
    std::string out;
    for (; printed < lines.size(); ++printed) out += lines[printed] + "\n";
    if (!out.empty()) emit(out);
    if (finished) {
      // The request itself succeeded even when its task failed: the reason
      // goes to standard error, and the client ends well.
      std::string err = request.Proxied ? request.Err : "";
      if (!failure.empty()) err += failure + "\n";
      if (warnings > 0) err += "Task finished with " + std::to_string(warnings) + " warning(s)!\n";
      writeAll(2, err);
      toolOutcome answer;
      answer.IsJSON = true;
      answer.Data = upid;
      answer.Format = request.Proxied ? "json" : request.Format;
      emit(renderOutput(answer));
      if (request.Proxied) writeAll(1, renderOutput(remoteAnswer(collected, request.Format)));
      return 0;
    }
    // Wake for the task's next line (a signal ends the sleep early), but
    // look at least twice a second: another call may change the task.
    sleepFor(std::clamp(wake - nowSeconds(), 0.02, 0.5));
  }
}

}  // namespace

int runToolCall(const std::vector<std::string>& argv) {
  const std::string& tool = argv[0];
  const char* path = std::getenv(stateDirVariable);
  if (!path || !*path) {
    writeAll(2, tool + ": " + stateDirVariable + " is not set: no simulated cluster\n");
    return 255;
  }
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(tool, std::string(stateDirVariable) + "=" + path + " is not a directory");
  }
  stateDir dir(path);
  attempt logged = dir.appendCall(argv);
  if (!logged.ok()) return fail(tool, "cannot write the call log: " + logged.error());

  result<clusterState> loaded = lockAndLoad(dir);
  if (!loaded.ok()) return fail(tool, loaded.error());
  uint64_t sequence = dir.nextSequence();
  clusterState cluster = std::move(loaded.value());
  double now = nowSeconds();
  bool changed = advanceTasks(cluster, now);
  std::optional<faultRule> fault = takeFault(cluster, argv);
  if (fault) changed = true;

  if (fault && (fault->Action == "hang" || fault->Action == "delay")) {
    attempt saved = saveAndUnlock(dir, cluster, changed);
    if (!saved.ok()) return fail(tool, saved.error());
    if (fault->Action == "hang") hangForever();
    sleepFor(fault->Seconds);
    loaded = lockAndLoad(dir);
    if (!loaded.ok()) return fail(tool, loaded.error());
    cluster = std::move(loaded.value());
    now = nowSeconds();
    changed = advanceTasks(cluster, now);
  }
  if (fault && replacesAnswer(*fault)) {
    attempt saved = saveAndUnlock(dir, cluster, changed);
    if (!saved.ok()) return fail(tool, saved.error());
    toolOutcome o = replacementOutcome(*fault);
    writeAll(2, o.Err);
    writeAll(1, o.Out);
    return o.Status;
  }

  callContext ctx{cluster, now, sequence, cluster.LocalNode};
  toolOutcome o = runTool(tool, ctx, std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (!o.FollowUPID.empty()) {
    // From the moment the task exists, a stop signal is for the task.
    catchStopSignals();
    if (taskRecord* t = findTask(cluster, o.FollowUPID)) t->ForegroundPID = ::getpid();
  }
  attempt saved = saveAndUnlock(dir, cluster, changed || ctx.Changed);
  if (!saved.ok()) return fail(tool, saved.error());
  if (fault) bendOutcome(*fault, o);

  sleepFor(o.DelayBefore);
  // A proxied request's warnings come with the rest of the remote output.
  if (o.FollowUPID.empty() || !o.Proxied) writeAll(2, o.Err);
  if (!o.FollowUPID.empty()) return followInForeground(tool, dir, o);
  writeAll(1, renderOutput(o));
  for (const std::string& line : o.PacedLines) {
    sleepFor(o.Pace);
    writeAll(1, line + "\n");
  }
  return o.Status;
}

}  // namespace sim

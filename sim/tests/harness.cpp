/*
 * Starts simulator tools as child processes, gathers their output and exit status, and builds the
 * tests' cluster fixture on top. A simCluster method assembles an argument list, spawnChild starts
 * it with two pipes, finishChild drains and reaps it, and the method passes on the result or turns
 * it into JSON. The methods share one temporary directory, which the constructor fills and the
 * destructor deletes, so a child from start() has to be finished before its cluster goes away. A
 * failed expectation here is recorded with gtest and the test runs on.
 */
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace simtest {
namespace {

// Deadlines are built on this clock because a change of the wall clock does not move it.
double monotonic() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/sim-test-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  return buffer.data();
}

}  // namespace

childProcess spawnChild(const std::string& exe, const std::vector<std::string>& argv,
                        const std::string& stateDir) {
  childProcess c;
  int out[2], err[2];
  // Close-on-exec keeps these pipe ends out of other children, where an inherited write end would
  // delay end of file. The dup2 actions below give the child descriptors 1 and 2 without that
  // flag.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return c;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // An inherited TARNFOLD_SIM_DIR is dropped, so the child sees the caller's directory or none; 17
  // is the length of the name with its equals sign.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "TARNFOLD_SIM_DIR=", 17) != 0) env.push_back(*e);
  }
  if (!stateDir.empty()) env.push_back("TARNFOLD_SIM_DIR=" + stateDir);
  std::vector<char*> envp, args;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawn takes non-const pointers, hence the copy. The pointers lead into env and argCopy,
  // which must not change until the call returns.
  std::vector<std::string> argCopy = argv;
  for (std::string& a : argCopy) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = posix_spawn(&c.PID, exe.c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its write ends; while it held them, finishChild would never reach end of
  // file.
  close(out[1]);
  close(err[1]);
  // posix_spawn returns the error number instead of setting errno. PID goes back to -1, which
  // finishChild answers with a default result of Status -1.
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn " << exe << ": " << std::strerror(rc);
    close(out[0]);
    close(err[0]);
    c.PID = -1;
    return c;
  }
  c.OutFd = out[0];
  c.ErrFd = err[0];
  return c;
}

// Takes over the child: on return both descriptors are closed and the process is reaped, so
// neither may be used again.
callResult finishChild(childProcess c, double timeoutSeconds) {
  callResult r;
  if (c.PID < 0) return r;
  double deadline = monotonic() + timeoutSeconds;
  std::string* sinks[2] = {&r.Out, &r.Err};
  int fds[2] = {c.OutFd, c.ErrFd};
  // Both pipes are polled together, since a child blocked on a full stderr pipe would never finish
  // the stdout being read.
  while (fds[0] >= 0 || fds[1] >= 0) {
    struct pollfd p[2];
    int n = 0, which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      p[n] = {fds[i], POLLIN, 0};
      // Closed pipes are left out of the poll set, so which[] maps back: with stdout closed, p[0]
      // is stderr and which[0] is 1.
      which[n++] = i;
    }
    int wait = static_cast<int>((deadline - monotonic()) * 1000);
    // Stopping at zero also keeps a negative time-out, which means wait forever, from reaching
    // poll.
    if (wait <= 0) {
      r.TimedOut = true;
      kill(c.PID, SIGKILL);
      break;
    }
    int ready = poll(p, static_cast<nfds_t>(n), wait);
    if (ready < 0 && errno == EINTR) continue;
    for (int k = 0; k < n; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t got = read(p[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[which[k]]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[which[k]]);
        fds[which[k]] = -1;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
  int status = 0;
  while (waitpid(c.PID, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed at the deadline reports 128 + 9 = 137, unless it had already exited by itself.
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The text is searched before any read, so a marker left from an earlier call succeeds at once.
// Bytes read past the marker stay in the text for the next call.
bool readUntil(int fd, std::string& text, const std::string& marker, double boundSeconds) {
  double deadline = monotonic() + boundSeconds;
  while (text.find(marker) == std::string::npos) {
    int wait = static_cast<int>((deadline - monotonic()) * 1000);
    if (wait <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    text.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

bool stillRunning(pid_t pid) {
  // Zeroed first because waitid also returns 0 when the child has not ended; si_pid staying 0 is
  // what tells the two apart.
  siginfo_t info = {};
  // WNOWAIT leaves the child to be reaped by finishChild.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

bool waitFor(const std::function<bool()>& condition, double boundSeconds) {
  double deadline = monotonic() + boundSeconds;
  // The condition is tested before the clock, so it runs at least once, even with a bound of 0.
  while (!condition()) {
    if (monotonic() > deadline) return false;
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

simCluster::simCluster(const std::string& preset, const std::vector<std::string>& options) {
  dir_ = makeTempDir();
  std::vector<std::string> argv = {"tarnfold-sim", "init", dir_, preset};
  argv.insert(argv.end(), options.begin(), options.end());
  callResult r = finishChild(spawnChild(SIM_EXE, argv, ""), 60);
  EXPECT_EQ(r.Status, 0) << r.Err;
  // Tests that want shuffled lists switch it back on; a test of the delay
  // before an offline node's connection fails sets its own.
  mustControl({"set", "shuffle", "off"});
  mustControl({"set", "offline-delay", "0.05"});
}

simCluster::~simCluster() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(dir_, ignored);
}

callResult simCluster::tool(const std::vector<std::string>& argv, double timeoutSeconds) const {
  return finishChild(start(argv), timeoutSeconds);
}

childProcess simCluster::start(const std::vector<std::string>& argv) const {
  // argv[0] serves twice, as the file name under SIM_BIN_DIR and as the name the child sees. The
  // cluster is passed through the environment, whereas control() uses --dir.
  return spawnChild(std::string(SIM_BIN_DIR) + "/" + argv.at(0), argv, dir_);
}

callResult simCluster::control(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"tarnfold-sim", "--dir", dir_};
  argv.insert(argv.end(), args.begin(), args.end());
  return finishChild(spawnChild(SIM_EXE, argv, ""), 60);
}

void simCluster::answerAtOnce() const { mustControl({"set", "foreground", "off"}); }

void simCluster::mustControl(const std::vector<std::string>& args) const {
  callResult r = control(args);
  EXPECT_EQ(r.Status, 0) << r.Err;
}

callResult simCluster::request(const std::string& method, const std::string& path,
                               const std::vector<std::string>& params) const {
  std::vector<std::string> argv = {"pvesh", method, path};
  argv.insert(argv.end(), params.begin(), params.end());
  argv.push_back("--output-format");
  argv.push_back("json");
  return tool(argv);
}

json simCluster::get(const std::string& path, const std::vector<std::string>& params) const {
  callResult r = request("get", path, params);
  EXPECT_EQ(r.Status, 0) << path << ": " << r.Err;
  // Parsing without exceptions yields a discarded value for bad JSON; the caller then gets null.
  json j = json::parse(r.Out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << path << " answered: " << r.Out;
  return j.is_discarded() ? json() : j;
}

std::string simCluster::startTask(const std::string& method, const std::string& path,
                                  const std::vector<std::string>& params) const {
  callResult r = request(method, path, params);
  EXPECT_EQ(r.Status, 0) << method << " " << path << ": " << r.Err;
  // In foreground mode the task's lines come first and the UPID is the last
  // line; a request run on another node wraps all of that in one JSON string,
  // its lines glued together, the quoted UPID at the end.
  auto lastLine = [](std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    size_t nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
  };
  json j = json::parse(lastLine(r.Out), nullptr, false);
  if (j.is_string()) {
    const std::string text = j;
    // Cuts the UPID out of a glued answer: in ok"UPID:a" the quote is at 2 and the size is 10, so
    // substr(3, 6) gives UPID:a.
    const size_t quote = text.rfind("\"UPID:");
    if (quote != std::string::npos && text.size() > quote + 1 && text.back() == '"')
      j = text.substr(quote + 1, text.size() - quote - 2);
  }
  EXPECT_TRUE(j.is_string()) << method << " " << path << " answered: " << r.Out;
  return j.is_string() ? j.get<std::string>() : "";
}

std::string nodeOfUpid(const std::string& upid) {
  // For UPID:pve2:... the colons are at 4 and 9, so four characters from 5 give pve2. Fewer than
  // two colons give an empty name.
  size_t a = upid.find(':');
  size_t b = upid.find(':', a + 1);
  return a == std::string::npos || b == std::string::npos ? "" : upid.substr(a + 1, b - a - 1);
}

json simCluster::taskStatus(const std::string& upid) const {
  return get("/nodes/" + nodeOfUpid(upid) + "/tasks/" + upid + "/status");
}

std::vector<std::string> simCluster::taskLog(const std::string& upid, int start, int limit) const {
  json j = get("/nodes/" + nodeOfUpid(upid) + "/tasks/" + upid + "/log",
               {"--start", std::to_string(start), "--limit", std::to_string(limit)});
  std::vector<std::string> lines;
  for (const json& e : j) lines.push_back(e.value("t", "?"));
  return lines;
}

json simCluster::waitTask(const std::string& upid, double boundSeconds) const {
  double deadline = monotonic() + boundSeconds;
  for (;;) {
    // The status is read before the deadline is checked, so a task that ends during the last pause
    // still counts. After a time-out the last status seen is returned.
    json s = taskStatus(upid);
    if (s.value("status", "") == "stopped") return s;
    if (monotonic() > deadline) {
      ADD_FAILURE() << "task " << upid << " still running after " << boundSeconds << "s";
      return s;
    }
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

json simCluster::guestResource(int vmid) const {
  // The list covers the whole cluster, so a guest is found on whichever node holds it now.
  for (const json& e : get("/cluster/resources", {"--type", "vm"}))
    if (e.value("vmid", 0) == vmid) return e;
  return json();
}

std::vector<json> simCluster::calls() const {
  std::vector<json> out;
  // One JSON document per line; a log that cannot be opened gives an empty list.
  std::ifstream in(dir_ + "/calls.log");
  std::string line;
  while (std::getline(in, line)) out.push_back(json::parse(line, nullptr, false));
  return out;
}

}  // namespace simtest

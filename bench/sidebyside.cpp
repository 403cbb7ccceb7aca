// Times whole processes side by side: the commands of one comparison run in
// turn (A B A B ...), so that a change in the machine's load falls on all of
// them alike. Prints each command's median and fastest wall time, its own
// memory high-water mark, and every command's median against the first one's.
//
//   sidebyside [--runs N] [--hwm LIBRARY] LABEL -- COMMAND... [::: LABEL -- COMMAND...]...
//
// Each command starts with standard input, output and error on /dev/null, one
// run of each first as a warm-up (not counted), then N timed rounds (default
// 11). With --hwm, one more run of each, with LIBRARY (bench/hwm.cpp) preloaded,
// reads the process's own VmHWM; the timed runs never carry the library. A
// command that fails ends the comparison with status 1.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct command {
  std::string Label;
  std::vector<std::string> Argv;
  std::vector<double> Millis;
  long HighWaterKiB = -1;
};

// Runs the command once; its wall time in milliseconds, or a negative value
// when it could not start or did not exit 0. `started` gets its process ID.
double runOnce(const command& c, const std::vector<std::string>& extraEnv,
               pid_t* started = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : c.Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
  envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> env;
  for (std::string& e : envText) env.push_back(e.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid;
  const auto start = std::chrono::steady_clock::now();
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "sidebyside: cannot start %s: %s\n", argv[0], std::strerror(rc));
    return -1;
  }
  if (started != nullptr) *started = pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "sidebyside: %s (%s) failed with status %d\n", c.Label.c_str(), argv[0],
                 status);
    return -1;
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// The high-water mark that the preloaded library wrote for the process the
// command started as (its children write lines of their own); -1 when there
// is none, -2 when the command failed.
long highWaterOf(const command& c, const std::string& library, const std::string& file) {
  std::remove(file.c_str());
  pid_t pid = 0;
  if (runOnce(c, {"LD_PRELOAD=" + library, "TARNFOLD_BENCH_HWM_FILE=" + file}, &pid) < 0) return -2;
  std::ifstream in(file);
  long found = -1;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    long linePID = 0, kib = -1;
    if (fields >> linePID >> kib && linePID == pid) found = kib;
  }
  std::remove(file.c_str());
  return found;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int usage() {
  std::fprintf(stderr,
               "usage: sidebyside [--runs N] [--hwm LIBRARY] LABEL -- COMMAND... "
               "[::: LABEL -- COMMAND...]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 11;
  std::string library;
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) {
      runs = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--hwm") == 0) {
      library = argv[i + 1];
    } else {
      break;
    }
  }
  std::vector<command> commands;
  while (i < argc) {
    if (i + 2 >= argc || std::strcmp(argv[i + 1], "--") != 0) return usage();
    command c;
    c.Label = argv[i];
    for (i += 2; i < argc && std::strcmp(argv[i], ":::") != 0; ++i) c.Argv.emplace_back(argv[i]);
    if (c.Argv.empty()) return usage();
    commands.push_back(std::move(c));
    if (i < argc) ++i;  // ":::"
  }
  if (commands.empty() || runs < 1) return usage();

  for (command& c : commands)
    if (runOnce(c, {}) < 0) return 1;  // warm-up: page cache, dynamic loader
  for (int r = 0; r < runs; ++r) {
    for (command& c : commands) {
      double ms = runOnce(c, {});
      if (ms < 0) return 1;
      c.Millis.push_back(ms);
    }
  }
  if (!library.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp != nullptr ? tmp : "/tmp") + "/sidebyside-hwm-" +
                       std::to_string(::getpid());
    for (command& c : commands) {
      c.HighWaterKiB = highWaterOf(c, library, base);
      if (c.HighWaterKiB == -2) return 1;
    }
  }

  const double first = median(commands.front().Millis);
  std::printf("  %-34s %11s %11s %10s %9s\n", "", "median ms", "fastest ms", "peak MiB", "ratio");
  for (const command& c : commands) {
    const double m = median(c.Millis);
    char peak[32] = "-";
    if (c.HighWaterKiB >= 0) std::snprintf(peak, sizeof peak, "%.1f", c.HighWaterKiB / 1024.0);
    std::printf("  %-34s %11.2f %11.2f %10s %8.2fx\n", c.Label.c_str(), m,
                *std::min_element(c.Millis.begin(), c.Millis.end()), peak, m / first);
  }
  std::printf("  (%d rounds A B A B ..., whole processes; ratio = median / median of the first)\n",
              runs);
  return 0;
}

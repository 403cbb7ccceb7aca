// The console's own work as whole processes, for bench/side-by-side to time side
// by side with jq and with a minimal capture:
//
//   work reindent FILE      re-indents FILE as the JSON view does, onto
//                           standard output (what `jq . FILE` does)
//   work list-guests FILE   decodes a /cluster/resources answer, keeps the
//                           VMs sorted by ID as the listing does, prints the
//                           guest table (jq: select(.type=="qemu"), sort_by)
//   work capture FILE       captures `cat FILE` with runStdout
//   work capture-ref FILE   the same with a minimal capture: one pipe, reads
//                           of 64 KiB into a buffer grown by realloc
//   work spawn N            runs `true` N times through the runner
//   work spawn-ref N        the same with bare posix_spawn and waitpid
//   work exec-to-dialog LOGDIR RUNS CONSOLE
//                           starts CONSOLE RUNS times (in a private mount
//                           namespace with LOGDIR on /var/log) and prints the
//                           median time from its start to its first dialog;
//                           `whiptail` on its PATH is this program, which
//                           notes the time and answers Esc to every dialog
//   work whiptail-first-byte RUNS
//                           the median time from starting the real whiptail
//                           (a message box, on a pseudo-terminal) to the
//                           first byte it draws
//   work dump-resources FILE GUESTS   writes a resource list of GUESTS guests
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "api/json.h"
#include "inventory/guest.h"
#include "inventory/listings.h"
#include "os/runner.h"
#include "resources_doc.h"
#include "text/jsonindent.h"
#include "text/patterns.h"

extern char** environ;

namespace {

bool readFile(const char* path, std::string& out) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) {
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < out.size()) {
      ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return ok;
}

bool writeOut(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int reindent(const char* path) {
  std::string doc;
  if (!readFile(path, doc)) return 1;
  tarnfold::reindentWritten w = tarnfold::reindentJSONTo(doc, writeOut);
  if (w.Error) std::fprintf(stderr, "%s\n", w.Error->Text.c_str());
  return w.Error || w.WriteFailed || !writeOut("\n") ? 1 : 0;
}

int listGuests(const char* path) {
  using namespace tarnfold;
  compilePatterns();
  std::string doc;
  if (!readFile(path, doc)) return 1;
  std::vector<resource> list;
  if (failure err = decodeJSON(doc, list)) {
    std::fprintf(stderr, "%s\n", err->Text.c_str());
    return 1;
  }
  std::vector<guest> gs = guestsFrom(std::move(list), "qemu");
  return writeOut(guestTable(gs)) ? 0 : 1;
}

int capture(const char* path) {
  tarnfold::stdoutResult r = tarnfold::runStdout(std::chrono::seconds(120), "cat", {path});
  if (r.Error) return 1;
  std::printf("%zu\n", r.Stdout.size());
  return 0;
}

int captureReference(const char* path) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, p[1], STDOUT_FILENO);
  char cat[] = "cat";
  std::string file = path;
  char* argv[] = {cat, file.data(), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(p[1]);
  if (rc != 0) return 1;
  size_t cap = 64 * 1024, used = 0;
  char* buf = static_cast<char*>(std::malloc(cap));
  for (;;) {
    if (cap - used < 64 * 1024) {
      cap *= 2;
      buf = static_cast<char*>(std::realloc(buf, cap));
      if (buf == nullptr) return 1;
    }
    ssize_t n = ::read(p[0], buf + used, 64 * 1024);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(p[0]);
  int status;
  ::waitpid(pid, &status, 0);
  std::printf("%zu\n", used);
  std::free(buf);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int spawn(int n) {
  for (int i = 0; i < n; ++i)
    if (tarnfold::run(std::chrono::seconds(10), "true", {}).Error) return 1;
  return 0;
}

int spawnReference(int n) {
  char name[] = "true";
  char* argv[] = {name, nullptr};
  for (int i = 0; i < n; ++i) {
    pid_t pid;
    if (posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0) return 1;
    int status;
    if (::waitpid(pid, &status, 0) != pid || status != 0) return 1;
  }
  return 0;
}

long long monotonicNanos() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void printMedian(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("  %-34s %11.2f %11.2f  (median and fastest ms of %zu runs)\n", what,
              ms[ms.size() / 2], ms.front(), ms.size());
}

// As `whiptail`: the first call of a run notes the time; every call is Esc.
int dialogStandIn() {
  if (const char* stamp = std::getenv("BENCH_DIALOG_STAMP")) {
    int fd = ::open(stamp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const std::string now = std::to_string(monotonicNanos());
      ssize_t n = ::write(fd, now.data(), now.size());
      (void)n;
      ::close(fd);
    }
  }
  return 255;
}

int execToDialog(const char* logDirectory, int runs, const char* console) {
  // Our own mount namespace, so the console's action log goes to logDirectory and
  // the time measured is the console's alone, not a wrapper's.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(logDirectory, "/var/log", nullptr, MS_BIND, nullptr) != 0) {
    std::perror("exec-to-dialog: private /var/log");
    return 1;
  }
  const std::string stamp = std::string(logDirectory) + "/dialog-stamp";
  std::vector<std::string> envText = {std::string("BENCH_DIALOG_STAMP=") + stamp};
  for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
  std::vector<char*> env;
  for (std::string& e : envText) env.push_back(e.data());
  env.push_back(nullptr);
  std::string path = console;
  char* argv[] = {path.data(), nullptr};
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    ::unlink(stamp.c_str());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const long long start = monotonicNanos();
    pid_t pid;
    int rc = ::posix_spawn(&pid, console, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return 1;
    int status;
    ::waitpid(pid, &status, 0);
    std::string noted;
    if (!readFile(stamp.c_str(), noted) || noted.empty()) {
      std::fprintf(stderr, "exec-to-dialog: the console showed no dialog\n");
      return 1;
    }
    ms.push_back(static_cast<double>(std::atoll(noted.c_str()) - start) / 1e6);
  }
  printMedian("console: exec to its first dialog", ms);
  return 0;
}

int whiptailFirstByte(int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 1;
    const char* slave = ::ptsname(master);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, slave, O_RDWR, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    char name[] = "whiptail", box[] = "--msgbox", text[] = "x", h[] = "8", w[] = "40";
    char* argv[] = {name, box, text, h, w, nullptr};
    std::vector<std::string> envText = {"TERM=xterm"};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "TERM=", 5) != 0) envText.emplace_back(*e);
    std::vector<char*> env;
    for (std::string& e : envText) env.push_back(e.data());
    env.push_back(nullptr);
    const long long start = monotonicNanos();
    pid_t pid;
    int rc = ::posix_spawnp(&pid, "whiptail", &actions, &attr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return 1;
    pollfd p{master, POLLIN, 0};
    char byte;
    bool drew = ::poll(&p, 1, 5000) == 1 && ::read(master, &byte, 1) == 1;
    const long long end = monotonicNanos();
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    ::close(master);
    if (!drew) return 1;
    ms.push_back(static_cast<double>(end - start) / 1e6);
  }
  printMedian("whiptail alone: start to first byte", ms);
  return 0;
}

int dumpResources(const char* path, int guests) {
  std::FILE* f = std::fopen(path, "wbe");
  const std::string doc = tarnfold::bench::clusterResources(guests);
  bool ok = f != nullptr && std::fwrite(doc.data(), 1, doc.size(), f) == doc.size();
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) std::perror(path);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view self = argv[0];
  if (self.substr(self.rfind('/') + 1) == "whiptail") return dialogStandIn();
  const std::string_view cmd = argc >= 3 ? argv[1] : "";
  if (argc == 3 && cmd == "reindent") return reindent(argv[2]);
  if (argc == 3 && cmd == "list-guests") return listGuests(argv[2]);
  if (argc == 3 && cmd == "capture") return capture(argv[2]);
  if (argc == 3 && cmd == "capture-ref") return captureReference(argv[2]);
  if (argc == 3 && cmd == "spawn") return spawn(std::atoi(argv[2]));
  if (argc == 3 && cmd == "spawn-ref") return spawnReference(std::atoi(argv[2]));
  if (argc == 5 && cmd == "exec-to-dialog")
    return execToDialog(argv[2], std::atoi(argv[3]), argv[4]);
  if (argc == 3 && cmd == "whiptail-first-byte") return whiptailFirstByte(std::atoi(argv[2]));
  if (argc == 4 && cmd == "dump-resources") return dumpResources(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: work reindent|list-guests|capture|capture-ref FILE\n"
               "       work spawn|spawn-ref N\n"
               "       work exec-to-dialog LOGDIR RUNS CONSOLE\n"
               "       work whiptail-first-byte RUNS\n"
               "       work dump-resources FILE GUESTS\n");
  return 2;
}

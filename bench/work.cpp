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
//   work dump-resources FILE GUESTS   writes a resource list of GUESTS guests
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "api/json.h"
#include "host/jsonindent.h"
#include "host/runner.h"
#include "host/validate.h"
#include "inventory/guest.h"
#include "inventory/listings.h"
#include "resources_doc.h"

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
  if (w.Err) std::fprintf(stderr, "%s\n", w.Err->Text.c_str());
  return w.Err || w.WriteFailed || !writeOut("\n") ? 1 : 0;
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
  if (r.Err) return 1;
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
    if (tarnfold::run(std::chrono::seconds(10), "true", {}).Err) return 1;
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
  const std::string_view cmd = argc >= 3 ? argv[1] : "";
  if (argc == 3 && cmd == "reindent") return reindent(argv[2]);
  if (argc == 3 && cmd == "list-guests") return listGuests(argv[2]);
  if (argc == 3 && cmd == "capture") return capture(argv[2]);
  if (argc == 3 && cmd == "capture-ref") return captureReference(argv[2]);
  if (argc == 3 && cmd == "spawn") return spawn(std::atoi(argv[2]));
  if (argc == 3 && cmd == "spawn-ref") return spawnReference(std::atoi(argv[2]));
  if (argc == 4 && cmd == "dump-resources") return dumpResources(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: work reindent|list-guests|capture|capture-ref FILE\n"
               "       work spawn|spawn-ref N\n"
               "       work dump-resources FILE GUESTS\n");
  return 2;
}

// A child that misbehaves on request, for the runner's and the spawner's
// tests. Each argument is one action, done in order:
//
//   out=TEXT err=TEXT fd3=TEXT   write TEXT to descriptor 1, 2 or 3
//   flood=FD:BYTES               write BYTES bytes to FD, byte i being 'a' + i % 26
//   endless=FD                   write to FD without end, as flood does
//   interleave=BYTES:CHUNK       write BYTES in chunks of CHUNK, chunk k to
//                                descriptor 1 when k is even and 2 when odd;
//                                byte j of chunk k is 'a' + (k + j) % 26
//   slow=COUNT:MS                write "line I\n" COUNT times, MS apart
//   sleep=MS                     sleep, resuming after signals
//   ignore-signals               ignore SIGTERM, SIGINT and SIGHUP
//   raise=KILL|INT|TERM|HUP      end by that signal
//   exit=N                       end with exit code N
//   grandchild=MS                fork a process that inherits every
//                                descriptor and sleeps MS; print "grandchild PID"
//   close-outputs                close descriptors 1 and 2 and keep going
//   pid                          print "pid PID"
//   fds                          print "fds:" and the open descriptors
//   sigstate                     print "sigstate:" and the non-default signal
//                                dispositions and blocked signals, or "clean"
//   stdin                        read standard input to its end; print
//                                "stdin: N bytes"
//
// Everything is written with write(2), unbuffered, so the order of writes to
// 1 and 2 is the order they were made.
#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      std::exit(120);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void writeAll(int fd, const std::string& s) { writeAll(fd, s.data(), s.size()); }

void sleepMillis(long ms) {
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += (ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

int signalByName(const std::string& name) {
  if (name == "KILL") return SIGKILL;
  if (name == "INT") return SIGINT;
  if (name == "TERM") return SIGTERM;
  if (name == "HUP") return SIGHUP;
  std::fprintf(stderr, "misbehave: unknown signal %s\n", name.c_str());
  std::exit(121);
}

// Signals whose disposition a child must not inherit. SIGSEGV, SIGBUS and
// SIGFPE are left out: a sanitizer runtime installs its own handlers there.
const struct {
  int Sig;
  const char* Name;
} checkedSignals[] = {{SIGHUP, "HUP"},   {SIGINT, "INT"},   {SIGQUIT, "QUIT"}, {SIGPIPE, "PIPE"},
                      {SIGTERM, "TERM"}, {SIGUSR1, "USR1"}, {SIGUSR2, "USR2"}, {SIGCHLD, "CHLD"},
                      {SIGALRM, "ALRM"}, {SIGTSTP, "TSTP"}, {SIGTTOU, "TTOU"}, {SIGTTIN, "TTIN"}};

void printSignalState() {
  std::string nonDefault, blocked;
  for (const auto& s : checkedSignals) {
    struct sigaction sa;
    if (sigaction(s.Sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL) {
      nonDefault += std::string(nonDefault.empty() ? "" : ",") + s.Name;
    }
  }
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&mask, sig) == 1) {
      blocked += (blocked.empty() ? "" : ",") + std::to_string(sig);
    }
  }
  std::string line = "sigstate:";
  if (nonDefault.empty() && blocked.empty()) line += " clean";
  if (!nonDefault.empty()) line += " non-default=" + nonDefault;
  if (!blocked.empty()) line += " blocked=" + blocked;
  writeAll(1, line + "\n");
}

void printOpenDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) std::exit(122);
  std::vector<int> fds;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd != dirfd(d)) fds.push_back(fd);
  }
  closedir(d);
  std::sort(fds.begin(), fds.end());
  std::string line = "fds:";
  for (int fd : fds) line += " " + std::to_string(fd);
  writeAll(1, line + "\n");
}

void interleave(size_t total, size_t chunk) {
  std::string buf(chunk, '\0');
  size_t written = 0;
  for (size_t k = 0; written < total; ++k) {
    size_t n = std::min(chunk, total - written);
    for (size_t j = 0; j < n; ++j) buf[j] = static_cast<char>('a' + (k + j) % 26);
    writeAll(k % 2 == 0 ? 1 : 2, buf.data(), n);
    written += n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    size_t eq = a.find('=');
    std::string verb = a.substr(0, eq);
    std::string arg = eq == std::string::npos ? "" : a.substr(eq + 1);
    size_t colon = arg.find(':');
    long first = std::atol(arg.c_str());
    long second = colon == std::string::npos ? 0 : std::atol(arg.c_str() + colon + 1);

    if (verb == "out") {
      writeAll(1, arg);
    } else if (verb == "err") {
      writeAll(2, arg);
    } else if (verb == "fd3") {
      writeAll(3, arg);
    } else if (verb == "flood") {
      // A whole number of alphabets, so byte i of the flood is 'a' + i % 26.
      std::string buf(26 * 2048, '\0');
      for (size_t j = 0; j < buf.size(); ++j) buf[j] = static_cast<char>('a' + j % 26);
      for (long left = second; left > 0;) {
        size_t n = std::min<size_t>(buf.size(), static_cast<size_t>(left));
        writeAll(static_cast<int>(first), buf.data(), n);
        left -= static_cast<long>(n);
      }
    } else if (verb == "endless") {
      std::string buf(26 * 2048, '\0');
      for (size_t j = 0; j < buf.size(); ++j) buf[j] = static_cast<char>('a' + j % 26);
      for (;;) writeAll(static_cast<int>(first), buf.data(), buf.size());
    } else if (verb == "interleave") {
      interleave(static_cast<size_t>(first), static_cast<size_t>(second));
    } else if (verb == "slow") {
      for (long k = 0; k < first; ++k) {
        if (k > 0) sleepMillis(second);
        writeAll(1, "line " + std::to_string(k) + "\n");
      }
    } else if (verb == "sleep") {
      sleepMillis(first);
    } else if (verb == "ignore-signals") {
      signal(SIGTERM, SIG_IGN);
      signal(SIGINT, SIG_IGN);
      signal(SIGHUP, SIG_IGN);
    } else if (verb == "raise") {
      int sig = signalByName(arg);
      signal(sig, SIG_DFL);
      sigset_t s;
      sigemptyset(&s);
      sigaddset(&s, sig);
      sigprocmask(SIG_UNBLOCK, &s, nullptr);
      raise(sig);
      std::exit(123);
    } else if (verb == "exit") {
      std::exit(static_cast<int>(first));
    } else if (verb == "grandchild") {
      pid_t p = fork();
      if (p < 0) std::exit(124);
      if (p == 0) {
        sleepMillis(first);
        _exit(0);
      }
      writeAll(1, "grandchild " + std::to_string(p) + "\n");
    } else if (verb == "close-outputs") {
      close(1);
      close(2);
    } else if (verb == "pid") {
      writeAll(1, "pid " + std::to_string(getpid()) + "\n");
    } else if (verb == "fds") {
      printOpenDescriptors();
    } else if (verb == "sigstate") {
      printSignalState();
    } else if (verb == "stdin") {
      char buf[4096];
      size_t total = 0;
      for (;;) {
        ssize_t n = read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<size_t>(n);
      }
      writeAll(1, "stdin: " + std::to_string(total) + " bytes\n");
    } else {
      std::fprintf(stderr, "misbehave: unknown action %s\n", a.c_str());
      return 125;
    }
  }
  return 0;
}

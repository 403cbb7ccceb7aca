#include "os/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <thread>

namespace tarnfold {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

const std::string helper = MISBEHAVE_PATH;

bool isCloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// Reads a pipe to its end; the writers are gone by then.
std::string readToEnd(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a real error both end the loop, and what was read so far is returned; only
    // EINTR, above, is retried.
    if (n <= 0) return s;
    s.append(buf, static_cast<size_t>(n));
  }
}

spawnSpec helperSpec(std::vector<std::string> actions) {
  spawnSpec launch;
  launch.Path = helper;
  launch.Argv = {helper};
  launch.Argv.insert(launch.Argv.end(), actions.begin(), actions.end());
  launch.NullStdin = true;
  return launch;
}

// Takes descriptor 3 for a test that needs a pipe end there, and puts back
// whatever the test process had on it. Until moveTo3, a placeholder holds 3
// so that new pipes land elsewhere.
class descriptor3Borrowed {
 public:
  // The old descriptor 3 is parked at 10 or above, clear of the low numbers the tests work with. A
  // negative flags_ records that 3 was closed, and saved_ then stays -1 so that the destructor
  // only closes 3.
  descriptor3Borrowed() {
    flags_ = ::fcntl(3, F_GETFD);
    if (flags_ >= 0) saved_ = ::fcntl(3, F_DUPFD_CLOEXEC, 10);
    int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // open() returns the lowest free number, so with 3 closed and 0 to 2 open the placeholder is
    // already 3. It must then be neither duplicated, since dup3 refuses equal numbers, nor closed.
    if (placeholder != 3) ::dup3(placeholder, 3, O_CLOEXEC);
    if (placeholder != 3) ::close(placeholder);
  }
  ~descriptor3Borrowed() {
    ::close(3);
    // dup2 clears close-on-exec on the new descriptor, hence the saved flags are set again after
    // it.
    if (saved_ >= 0) {
      ::dup2(saved_, 3);
      ::fcntl(3, F_SETFD, flags_);
      ::close(saved_);
    }
  }
  // Moves `fd` onto descriptor 3 (close-on-exec, as every descriptor of the
  // program is).
  static bool moveTo3(uniqueFd& fd) {
    ::close(3);
    // F_DUPFD_CLOEXEC takes the lowest free number from 3 up, which is 3 itself right after the
    // close. Another number means that 3 was taken in between; the copy is then closed and fd
    // keeps its old descriptor.
    int three = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (three != 3) {
      if (three >= 0) ::close(three);
      return false;
    }
    fd.reset(three);
    return true;
  }

 private:
  int flags_ = -1;
  int saved_ = -1;
};

// ---------------------------------------------------------------------------

TEST(processDescriptors, UniqueFdOwnsExactlyOneDescriptor) {
  auto p = makePipe();
  ASSERT_TRUE(p.has_value());
  int r = p->Read.get(), w = p->Write.get();
  EXPECT_TRUE(isCloseOnExec(r));
  EXPECT_TRUE(isCloseOnExec(w));

  uniqueFd moved(std::move(p->Read));
  EXPECT_FALSE(p->Read);
  EXPECT_EQ(moved.get(), r);
  moved = std::move(p->Write);  // closes r, takes w
  EXPECT_FALSE(isOpen(r));
  EXPECT_EQ(moved.get(), w);
  int released = moved.release();
  EXPECT_FALSE(moved);
  EXPECT_TRUE(isOpen(released));
  ::close(released);
}

// Where the spawner must put each descriptor, however the sources are laid
// out in the parent.
enum class errorTo { outputPipe, inherited, programsOutput };

struct placementCase {
  const char* Name;
  bool AnswerAt3;  // the answer pipe's write end is itself descriptor 3
  bool OutputAt3;  // the output pipe's write end is itself descriptor 3
  errorTo Error;
};

void PrintTo(const placementCase& c, std::ostream* os) { *os << c.Name; }

class processPlacement : public testing::TestWithParam<placementCase> {};

TEST_P(processPlacement, EachPipeReachesItsDescriptor) {
  const placementCase& c = GetParam();
  descriptor3Borrowed borrowed;
  auto out = makePipe();
  auto answer = makePipe();
  auto own = makePipe();  // stands in for the program's standard output
  ASSERT_TRUE(out && answer && own);
  if (c.AnswerAt3) {
    ASSERT_TRUE(descriptor3Borrowed::moveTo3(answer->Write));
  }
  if (c.OutputAt3) {
    ASSERT_TRUE(descriptor3Borrowed::moveTo3(out->Write));
  }

  spawnSpec launch = helperSpec({"out=to one\n", "err=to two\n", "fd3=the answer", "fds"});
  launch.Stdout = out->Write.get();
  launch.Fd3 = answer->Write.get();
  if (c.Error == errorTo::outputPipe) launch.Stderr = out->Write.get();
  // The child's 2 is the program's 1 while its 1 is a pipe: 1 must be read
  // before it is replaced.
  if (c.Error == errorTo::programsOutput) launch.Stderr = 1;

  int savedStdout = ::fcntl(1, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(savedStdout, 0);
  ::dup2(own->Write.get(), 1);
  auto child = spawnChild(launch);
  ::dup2(savedStdout, 1);
  ::close(savedStdout);
  ASSERT_TRUE(child.ok()) << child.error().Text;
  out->Write.reset();
  answer->Write.reset();
  own->Write.reset();

  // Small outputs: they fit in the pipes, so reading after the wait is safe.
  EXPECT_EQ(waitStatusText(child->wait()), "");
  EXPECT_EQ(readToEnd(answer->Read.get()), "the answer");
  std::string want =
      c.Error == errorTo::outputPipe ? "to one\nto two\nfds: 0 1 2 3\n" : "to one\nfds: 0 1 2 3\n";
  EXPECT_EQ(readToEnd(out->Read.get()), want);
  EXPECT_EQ(readToEnd(own->Read.get()), c.Error == errorTo::programsOutput ? "to two\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    process, processPlacement,
    testing::Values(
        placementCase{"AnswerPipeAnywhere", false, false, errorTo::outputPipe},
        placementCase{"AnswerPipeIsDescriptor3", true, false, errorTo::outputPipe},
        placementCase{"OutputPipeIsDescriptor3", false, true, errorTo::outputPipe},
        placementCase{"OutputPipeIsDescriptor3ErrorInherited", false, true, errorTo::inherited},
        placementCase{"ErrorToTheProgramsOutput", false, false, errorTo::programsOutput},
        placementCase{"ErrorToTheProgramsOutputAnswerAt3", true, false, errorTo::programsOutput}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(processIsolation, NoOtherDescriptorReachesTheChild) {
  // Descriptors without close-on-exec, as a careless library would leave
  // them; the spawner must not pass them on.
  int leakyFile = ::open("/dev/null", O_RDONLY);
  int leakyPipe[2];
  ASSERT_GE(leakyFile, 0);
  ASSERT_EQ(::pipe(leakyPipe), 0);
  ASSERT_EQ(::dup2(leakyFile, 150), 150);
  auto closeLeaks = [&] {
    for (int fd : {leakyFile, leakyPipe[0], leakyPipe[1], 150}) ::close(fd);
  };

  struct {
    const char* Name;
    bool WithFd3;
    std::string Want;
  } cases[] = {{"standard descriptors only", false, "fds: 0 1 2\n"},
               {"with an answer descriptor", true, "fds: 0 1 2 3\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto out = makePipe();
    auto answer = makePipe();
    ASSERT_TRUE(out && answer);
    spawnSpec launch = helperSpec({"fds"});
    launch.Stdout = out->Write.get();
    launch.Fd3 = c.WithFd3 ? answer->Write.get() : -1;
    auto child = spawnChild(launch);
    ASSERT_TRUE(child.ok()) << child.error().Text;
    out->Write.reset();
    child->wait();
    EXPECT_EQ(readToEnd(out->Read.get()), c.Want);
  }
  closeLeaks();
}

extern "C" void catchAndDrop(int) {}

TEST(processIsolation, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
  // The parent's state at its worst: SIGPIPE and SIGTERM ignored, SIGINT
  // caught, and SIGINT and SIGUSR1 blocked.
  struct sigaction ign {
  }, caught{}, oldPipe{}, oldTerm{}, oldInt{};
  ign.sa_handler = SIG_IGN;
  caught.sa_handler = catchAndDrop;
  sigemptyset(&ign.sa_mask);
  sigemptyset(&caught.sa_mask);
  ::sigaction(SIGPIPE, &ign, &oldPipe);
  ::sigaction(SIGTERM, &ign, &oldTerm);
  ::sigaction(SIGINT, &caught, &oldInt);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);

  auto out = makePipe();
  ASSERT_TRUE(out.has_value());
  spawnSpec launch = helperSpec({"sigstate"});
  launch.Stdout = out->Write.get();
  auto child = spawnChild(launch);
  out->Write.reset();
  if (child) child->wait();

  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
  ::sigaction(SIGINT, &oldInt, nullptr);

  ASSERT_TRUE(child.ok()) << child.error().Text;
  EXPECT_EQ(readToEnd(out->Read.get()), "sigstate: clean\n");
}

// The helper's own view is only trusted if it can see a difference.
TEST(processIsolation, SignalStateReportShowsIgnoredSignals) {
  auto out = makePipe();
  ASSERT_TRUE(out.has_value());
  spawnSpec launch = helperSpec({"ignore-signals", "sigstate"});
  launch.Stdout = out->Write.get();
  auto child = spawnChild(launch);
  ASSERT_TRUE(child.ok()) << child.error().Text;
  out->Write.reset();
  child->wait();
  EXPECT_EQ(readToEnd(out->Read.get()), "sigstate: non-default=HUP,INT,TERM\n");
}

TEST(processStart, FailuresNameTheExecutable) {
  struct {
    std::string Path;
    std::string Text;
  } cases[] = {
      {"/nonexistent/tarnfold-tool",
       "exec: \"/nonexistent/tarnfold-tool\": no such file or directory"},
      {"/dev/null", "exec: \"/dev/null\": permission denied"},
      {"", "exec: \"\": no executable named"},
  };
  for (const auto& c : cases) {
    spawnSpec launch;
    launch.Path = c.Path;
    launch.Argv = {"tool"};
    auto child = spawnChild(launch);
    ASSERT_FALSE(child.ok()) << c.Path;
    EXPECT_EQ(child.error().Text, c.Text);
    EXPECT_FALSE(child.error().Ran);
  }
}

TEST(processLifetime, AChildNeverWaitedForIsKilledAndReaped) {
  pid_t pid;
  {
    auto child = spawnChild(helperSpec({"sleep=120000"}));
    ASSERT_TRUE(child.ok()) << child.error().Text;
    pid = child->pid();
  }
  // Reaped: no zombie is left for this process to collect, and the pid is gone.
  int status;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(processLifetime, AMovedChildKeepsItsStatus) {
  auto child = spawnChild(helperSpec({"exit=3"}));
  ASSERT_TRUE(child.ok()) << child.error().Text;
  int first = child->wait();
  childProcess moved(std::move(*child));
  EXPECT_EQ(moved.wait(), first);
  EXPECT_EQ(waitStatusText(moved.wait()), "exit status 3");
  ASSERT_TRUE(moved.tryWait().has_value());
  EXPECT_EQ(*moved.tryWait(), first);
}

TEST(processLifetime, WaitUntilIsBoundedByItsDeadline) {
  auto sleeper = spawnChild(helperSpec({"sleep=120000"}));
  ASSERT_TRUE(sleeper.ok()) << sleeper.error().Text;
  EXPECT_FALSE(sleeper->tryWait().has_value());
  auto deadline = clock::now() + 200ms;
  EXPECT_FALSE(sleeper->waitUntil(deadline).has_value());
  EXPECT_GE(clock::now(), deadline);
  sleeper->kill();
  EXPECT_EQ(waitStatusText(sleeper->wait()), "signal: killed");

  auto quick = spawnChild(helperSpec({"exit=4"}));
  ASSERT_TRUE(quick.ok()) << quick.error().Text;
  auto st = quick->waitUntil(clock::now() + 60s);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(waitStatusText(*st), "exit status 4");
}

// The program catches SIGINT, so a wait for a dialog may be interrupted any
// number of times; the child's real status must still come back.
std::atomic<int> interruptsSeen{0};
extern "C" void countProcessInterrupt(int) {
  interruptsSeen.fetch_add(1, std::memory_order_relaxed);
}

TEST(processInterrupted, WaitsSurviveInterrupts) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = countProcessInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: every blocking call returns EINTR
  ASSERT_EQ(::sigaction(SIGINT, &sa, &old), 0);
  interruptsSeen = 0;
  std::atomic<bool> stop{false};
  pthread_t target = ::pthread_self();
  std::thread sender([&] {
    while (!stop.load()) {
      ::pthread_kill(target, SIGINT);
      std::this_thread::sleep_for(1ms);  // pacing between interrupts
    }
  });

  struct {
    const char* Name;
    std::function<std::optional<int>(childProcess&)> Wait;
  } cases[] = {
      {"wait", [](childProcess& c) { return std::optional<int>(c.wait()); }},
      {"waitUntil", [](childProcess& c) { return c.waitUntil(clock::now() + 60s); }},
  };
  std::vector<std::string> results;
  for (const auto& c : cases) {
    auto child = spawnChild(helperSpec({"sleep=300", "exit=7"}));
    if (!child) {
      results.push_back(child.error().Text);
      continue;
    }
    auto st = c.Wait(*child);
    results.push_back(st ? waitStatusText(*st) : "still running");
  }
  stop = true;
  sender.join();
  ::sigaction(SIGINT, &old, nullptr);

  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], "exit status 7") << cases[i].Name;
  }
  EXPECT_GT(interruptsSeen.load(), 0);
}

// With SIGCHLD ignored (a library's doing, or an inherited disposition) the
// system reaps every child itself, and no wait can learn how one ended. That
// ending must not read as success: a failed request would pass for a done one.
class sigchldIgnored {
 public:
  sigchldIgnored() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGCHLD, &ign, &old_);
  }
  ~sigchldIgnored() { ::sigaction(SIGCHLD, &old_, nullptr); }
  sigchldIgnored(const sigchldIgnored&) = delete;
  sigchldIgnored& operator=(const sigchldIgnored&) = delete;

 private:
  struct sigaction old_ {};
};

TEST(processLostWait, AChildReapedBySomeoneElseIsNoSuccess) {
  struct {
    const char* Name;
    std::function<std::optional<int>(childProcess&)> Wait;
  } cases[] = {
      {"wait", [](childProcess& c) { return std::optional<int>(c.wait()); }},
      {"waitUntil", [](childProcess& c) { return c.waitUntil(clock::now() + 60s); }},
      {"tryWait after its end",
       [](childProcess& c) {
         // Returns once the child has ended (and the system has reaped it).
         siginfo_t info{};
         while (::waitid(P_PID, static_cast<id_t>(c.pid()), &info, WEXITED | WNOWAIT) != 0 &&
                errno == EINTR) {
         }
         return c.tryWait();
       }},
  };
  sigchldIgnored ignored;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto child = spawnChild(helperSpec({"exit=0"}));
    ASSERT_TRUE(child.ok()) << child.error().Text;
    std::optional<int> status = c.Wait(*child);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(waitStatusText(*status), "") << "an unknown ending reads as exit 0";
  }
}

// A wait status keeps the exit code in bits 8 to 15 and the signal in the low seven bits, with
// 0x80 as the core flag. So 3 << 8 is 768 and reads as exit status 3, while SIGSEGV | 0x80 is 139
// and names the same signal as plain 11.
TEST(processWaitStatusText, ExitCodesAndSignals) {
  struct {
    int Status;
    const char* Want;
  } cases[] = {
      {0, ""},
      {1 << 8, "exit status 1"},
      {3 << 8, "exit status 3"},
      {255 << 8, "exit status 255"},
      {SIGKILL, "signal: killed"},
      {SIGINT, "signal: interrupt"},
      {SIGTERM, "signal: terminated"},
      {SIGHUP, "signal: hangup"},
      {SIGSEGV, "signal: segmentation fault"},
      {SIGSEGV | 0x80, "signal: segmentation fault"},  // core dumped
      {SIGABRT, "signal: aborted"},
      {SIGPIPE, "signal: broken pipe"},
      {SIGQUIT, "signal: quit"},
      {SIGUSR1, "signal: user defined signal 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(waitStatusText(c.Status), c.Want) << c.Status;
  int rt = SIGRTMIN + 1;
  EXPECT_EQ(waitStatusText(rt), "signal: signal " + std::to_string(rt));
}

// No errno has the value 100000, so it exercises the fallback that prints the number.
TEST(processSystemErrorText, LowerCaseAndIndependentOfTheLocale) {
  EXPECT_EQ(systemErrorText(ENOENT), "no such file or directory");
  EXPECT_EQ(systemErrorText(EACCES), "permission denied");
  EXPECT_EQ(systemErrorText(ENOEXEC), "exec format error");
  EXPECT_EQ(systemErrorText(100000), "error 100000");
}

}  // namespace
}  // namespace tarnfold

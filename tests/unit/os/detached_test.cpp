#include "os/detached.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "os/session.h"

namespace tarnfold {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// The run's temporary directory, as start-up would make it.
class detachedTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/detached-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    saved_ = temporaryDirectory;
    temporaryDirectory = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(temporaryDirectory, ignored);
    temporaryDirectory = saved_;
  }
  int filesLeft() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(temporaryDirectory)) {
      (void)e;
      ++n;
    }
    return n;
  }

 private:
  std::string saved_;
};

// A failed start is recorded here and an empty handle returned, so each caller asserts on the
// handle before using it.
detachedChild started(const std::string& script) {
  result<detachedChild> d = startDetached("sh", {"-c", script});
  EXPECT_TRUE(d.ok()) << d.error().Text;
  return d ? std::move(*d) : detachedChild();
}

// Points the test process's own standard input at a pipe for its scope, so
// that a child that merely inherited it cannot pass for one given /dev/null
// (the test runner's own input often is /dev/null).
class stdinFromPipe {
 public:
  stdinFromPipe() {
    pipe_ = makePipe();
    saved_.reset(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
    if (pipe_ && saved_) ok_ = ::dup2(pipe_->Read.get(), STDIN_FILENO) == STDIN_FILENO;
  }
  ~stdinFromPipe() {
    if (ok_) ::dup2(saved_.get(), STDIN_FILENO);
  }
  stdinFromPipe(const stdinFromPipe&) = delete;
  stdinFromPipe& operator=(const stdinFromPipe&) = delete;
  bool ok() const { return ok_; }

 private:
  std::optional<pipePair> pipe_;
  uniqueFd saved_;
  bool ok_ = false;
};

// What the child is given: its own session (no terminal signals reach it),
// /dev/null as input, and files of the run's directory as output.
TEST_F(detachedTest, RunsInItsOwnSessionWithNullInputAndFilesForOutput) {
  stdinFromPipe input;
  ASSERT_TRUE(input.ok());
  detachedChild d = started(
      "set -e; echo \"$(cut -d' ' -f6 /proc/$$/stat) $$\";"
      "readlink /proc/$$/fd/0; readlink /proc/$$/fd/1; echo warning >&2");
  ASSERT_TRUE(d);
  auto status = d.waitUntil(clock::now() + 20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  const std::string out = d.stdoutFrom(0);
  const std::string pid = std::to_string(d.pid());
  EXPECT_EQ(out.substr(0, out.find('\n')), pid + " " + pid) << "a session led by the child";
  EXPECT_NE(out.find("\n/dev/null\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n" + temporaryDirectory + "/request-"), std::string::npos) << out;
  EXPECT_EQ(d.stderrText(), "warning\n");
  EXPECT_EQ(d.stdoutFrom(out.size() - 5), out.substr(out.size() - 5));
}

// An end by a signal counts the requests that go on: those whose handles
// are still held count too, and looking must not reap them, or their own
// wait would lose the real ending.
TEST_F(detachedTest, StillRunningCountsHeldAndDroppedChildrenWithoutReapingTheHeld) {
  const std::string go = temporaryDirectory + "/go";
  const std::string script = "while [ ! -e '" + go + "' ]; do sleep 0.01; done; exit 7";
  const int before = detachedStillRunning();
  detachedChild held = started(script);
  { detachedChild dropped = started(script); }
  EXPECT_EQ(detachedStillRunning(), before + 2);
  EXPECT_EQ(detachedStillRunning(), before + 2) << "a second look finds the same";
  { std::ofstream(go).put('x'); }
  const auto status = held.waitUntil(clock::now() + 20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 7) << "the count reaped it";
  const auto deadline = clock::now() + 20s;
  while (detachedStillRunning() != before && clock::now() < deadline) ::poll(nullptr, 0, 10);
  EXPECT_EQ(detachedStillRunning(), before);
}

// A handle dropped while its child runs neither waits nor signals: the child
// goes on, is reaped later by pid, and its files are gone at once. The child
// waits on a FIFO that only the test opens for writing, so it is still
// running at the first look however slow the machine is; once it has ended
// it no longer counts as running (the count is what the console says at its
// exit).
TEST_F(detachedTest, ADroppedHandleLeavesTheChildRunningAndReapsItLater) {
  const std::string fifo = temporaryDirectory + "/../detached-fifo-" + std::to_string(::getpid());
  const std::string marker =
      temporaryDirectory + "/../detached-marker-" + std::to_string(::getpid());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  pid_t pid = -1;
  {
    detachedChild d = started("read line < '" + fifo + "'; : > '" + marker + "'");
    ASSERT_TRUE(d);
    pid = d.pid();
    EXPECT_EQ(filesLeft(), 2);
  }
  EXPECT_EQ(filesLeft(), 0) << "the output files go with the handle";
  EXPECT_EQ(reapUnfinished(), 1);
  EXPECT_EQ(::kill(pid, 0), 0) << "the child was not signalled";
  {
    // Blocks until the child has opened its end; then it reads and ends.
    uniqueFd release(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(release);
    ASSERT_EQ(::write(release.get(), "go\n", 3), 3);
  }
  // Waits for the child's end without reaping it: the reaping is the code's.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  EXPECT_EQ(reapUnfinished(), 0) << "an ended child counted as still running";
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the child ran to its end";
  std::filesystem::remove(marker);
  std::filesystem::remove(fifo);
}

// With SIGCHLD ignored the system reaps the request itself; its ending is
// then unknowable and must not read as success.
TEST_F(detachedTest, AnEndingNoWaitCouldSeeIsNoSuccess) {
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ASSERT_EQ(::sigaction(SIGCHLD, &ign, &old), 0);
  detachedChild d = started("exit 0");
  std::optional<int> status;
  if (d) status = d.waitUntil(clock::now() + 20s);
  ::sigaction(SIGCHLD, &old, nullptr);
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(detachedTest, AMissingCommandIsAStartFailure) {
  result<detachedChild> d = startDetached("no-such-command-here", {});
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Text, "exec: \"no-such-command-here\": executable file not found in $PATH");
  EXPECT_EQ(filesLeft(), 0);
}

TEST_F(detachedTest, TheEndDescriptorBecomesReadableWhenTheChildEnds) {
  detachedChild d = started("sleep 0.2");
  ASSERT_TRUE(d);
  ASSERT_GE(d.endFd(), 0);
  pollfd p{d.endFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 20000), 1);
  EXPECT_TRUE(d.ended());
}

}  // namespace
}  // namespace tarnfold

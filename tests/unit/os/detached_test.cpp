#include "os/detached.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "os/session.h"

namespace tarnfold {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// The run's temporary directory, as start-up would make it.
class detachedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/detached-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    saved_ = tmpDir;
    tmpDir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(tmpDir, ignored);
    tmpDir = saved_;
  }
  int filesLeft() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmpDir)) {
      (void)e;
      ++n;
    }
    return n;
  }

 private:
  std::string saved_;
};

detachedChild started(const std::string& script) {
  result<detachedChild> d = startDetached("sh", {"-c", script});
  EXPECT_TRUE(d.ok()) << d.error().Text;
  return d ? std::move(*d) : detachedChild();
}

// What the child is given: its own session (no terminal signals reach it),
// /dev/null as input, and files of the run's directory as output.
TEST_F(detachedTest, runsInItsOwnSessionWithNullInputAndFilesForOutput) {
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
  EXPECT_NE(out.find("\n" + tmpDir + "/request-"), std::string::npos) << out;
  EXPECT_EQ(d.stderrText(), "warning\n");
  EXPECT_EQ(d.stdoutFrom(out.size() - 5), out.substr(out.size() - 5));
}

// An end by a signal counts the requests that go on: those whose handles
// are still held count too, and looking must not reap them, or their own
// wait would lose the real ending.
TEST_F(detachedTest, stillRunningCountsHeldAndDroppedChildrenWithoutReapingTheHeld) {
  const std::string go = tmpDir + "/go";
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
// goes on, is reaped later by pid, and its files are gone at once.
TEST_F(detachedTest, aDroppedHandleLeavesTheChildRunningAndReapsItLater) {
  std::string marker = tmpDir + "/../detached-marker-" + std::to_string(::getpid());
  {
    detachedChild d = started("sleep 0.5; : > '" + marker + "'");
    ASSERT_TRUE(d);
    EXPECT_EQ(filesLeft(), 2);
  }
  EXPECT_EQ(filesLeft(), 0) << "the output files go with the handle";
  EXPECT_EQ(reapUnfinished(), 1);
  const auto deadline = clock::now() + 20s;
  while (reapUnfinished() > 0 && clock::now() < deadline) ::poll(nullptr, 0, 20);
  EXPECT_EQ(reapUnfinished(), 0);
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the child ran to its end";
  std::filesystem::remove(marker);
}

TEST_F(detachedTest, aMissingCommandIsAStartFailure) {
  result<detachedChild> d = startDetached("no-such-command-here", {});
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Text, "exec: \"no-such-command-here\": executable file not found in $PATH");
  EXPECT_EQ(filesLeft(), 0);
}

TEST_F(detachedTest, theEndDescriptorBecomesReadableWhenTheChildEnds) {
  detachedChild d = started("sleep 0.2");
  ASSERT_TRUE(d);
  ASSERT_GE(d.endFd(), 0);
  pollfd p{d.endFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 20000), 1);
  EXPECT_TRUE(d.ended());
}

}  // namespace
}  // namespace tarnfold

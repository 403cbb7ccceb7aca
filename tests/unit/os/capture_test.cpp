#include "os/capture.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace tarnfold {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

const std::string helper = MISBEHAVE_PATH;

// Only a run that waits for a pipe's end of file exceeds this.
constexpr auto hangBound = 15s;

spawnSpec helperSpec(const std::vector<std::string>& actions) {
  spawnSpec launch;
  launch.Path = helper;
  launch.Argv = {helper};
  launch.Argv.insert(launch.Argv.end(), actions.begin(), actions.end());
  launch.NullStdin = true;
  return launch;
}

std::set<int> openDescriptors() {
  std::set<int> fds;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return fds;
  const int own = ::dirfd(d);  // the listing's own, gone once it is closed
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.insert(std::atoi(e->d_name));
  }
  ::closedir(d);
  return fds;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// The program's copies of the write ends go once the child has started:
// otherwise end of file never comes and every run lasts to its deadline.
TEST(outputCapture, EndOfFileComesWhenTheChildEnds) {
  outputSink out, err;
  outputCapture pipes;
  ASSERT_TRUE(pipes.addPipe(out, {1}));
  ASSERT_TRUE(pipes.addPipe(err, {2}));
  const auto start = clock::now();
  captured c = pipes.run(helperSpec({"out=to one\n", "err=to two\n", "exit=5"}), start + 120s);
  EXPECT_LT(clock::now() - start, hangBound);
  EXPECT_TRUE(c.OutputComplete);
  EXPECT_FALSE(c.KilledAtDeadline);
  EXPECT_FALSE(c.StartFailure.has_value());
  EXPECT_TRUE(exitedWith(c.WaitStatus, 5)) << c.WaitStatus;
  EXPECT_EQ(out.take(), "to one\n");
  EXPECT_EQ(err.take(), "to two\n");
}

// A grandchild that inherited the pipe holds it open after the child has
// ended: the run ends at the deadline with the child's own status, and the
// child is not reported as killed.
TEST(outputCapture, AGrandchildHoldingThePipeDoesNotOutlastTheDeadline) {
  outputSink out;
  outputCapture pipes;
  ASSERT_TRUE(pipes.addPipe(out, {1, 2}));
  const auto start = clock::now();
  const auto deadline = start + 300ms;
  captured c =
      pipes.run(helperSpec({"grandchild=120000", "out=from the child\n", "exit=3"}), deadline);
  const auto ended = clock::now();
  const std::string text = out.take();
  const size_t at = text.find("grandchild ");
  if (at != std::string::npos) ::kill(std::atoi(text.c_str() + at + 11), SIGKILL);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_GE(ended, deadline);
  EXPECT_LT(ended - start, hangBound);
  EXPECT_FALSE(c.OutputComplete);
  EXPECT_FALSE(c.KilledAtDeadline);
  EXPECT_TRUE(exitedWith(c.WaitStatus, 3)) << c.WaitStatus;
  EXPECT_NE(text.find("from the child\n"), std::string::npos) << text;
}

TEST(outputCapture, TheAnswerDescriptorIsPlacedToo) {
  outputSink answer;
  outputCapture pipes;
  ASSERT_TRUE(pipes.addPipe(answer, {3}));
  captured c = pipes.run(helperSpec({"fd3=the answer"}), clock::time_point::max());
  EXPECT_TRUE(c.OutputComplete);
  EXPECT_TRUE(exitedWith(c.WaitStatus, 0)) << c.WaitStatus;
  EXPECT_EQ(answer.take(), "the answer");
}

// A bounded sink keeps the first `head` and the last `tail` bytes, however
// the bytes arrive, and counts exactly what it left out between them.
TEST(outputSink, BoundedKeepsHeadAndTailAndCountsTheRest) {
  const struct {
    const char* Name;
    std::vector<std::string> Reads;  // one read() each
    std::string Want;
  } cases[] = {
      {"nothing", {}, ""},
      {"shorter than the head", {"abc"}, "abc"},
      {"head and tail exactly", {"abcdefghij"}, "abcdefghij"},
      {"one byte too many", {"abcdefghijk"}, "abcd\n[... 1 bytes left out ...]\nfghijk"},
      {"one large read", {"abcdefghijklmnopqrstuvwxyz"},
       "abcd\n[... 16 bytes left out ...]\nuvwxyz"},
      {"many small reads",
       {"ab", "cd", "ef", "gh", "ij", "kl", "mn", "op", "qr", "st", "uv", "wx", "yz"},
       "abcd\n[... 16 bytes left out ...]\nuvwxyz"},
      {"a read across the head", {"abc", "defghijklmnopqrstuvwxyz0123456789"},
       "abcd\n[... 26 bytes left out ...]\n456789"},
      {"the tail filled several times over",
       {"abcd", "0123456789", "0123456789", "0123456789", "012345", "tail!!"},
       "abcd\n[... 36 bytes left out ...]\ntail!!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto p = makePipe();
    ASSERT_TRUE(p.has_value());
    outputSink sink(4, 6);
    for (const std::string& piece : c.Reads) {
      ASSERT_EQ(::write(p->Write.get(), piece.data(), piece.size()),
                static_cast<ssize_t>(piece.size()));
      ASSERT_EQ(sink.readFrom(p->Read.get()), static_cast<ssize_t>(piece.size()));
    }
    EXPECT_EQ(sink.take(), c.Want);
  }
}

// No descriptor outlives a run, whether the child started or not.
TEST(outputCapture, EveryPipeIsClosedOnReturn) {
  const struct {
    const char* Name;
    std::string Path;
  } cases[] = {{"started", helper}, {"not started", "/nonexistent/tarnfold-test-helper"}};
  for (const auto& k : cases) {
    const std::set<int> before = openDescriptors();
    {
      outputSink out, err;
      outputCapture pipes;
      ASSERT_TRUE(pipes.addPipe(out, {1}));
      ASSERT_TRUE(pipes.addPipe(err, {2}));
      spawnSpec launch = helperSpec({"out=x"});
      launch.Path = k.Path;
      captured c = pipes.run(launch, clock::now() + 60s);
      EXPECT_EQ(c.StartFailure.has_value(), k.Path != helper) << k.Name;
      EXPECT_EQ(openDescriptors(), before) << k.Name << ": while the capture object still lives";
    }
  }
}

}  // namespace
}  // namespace tarnfold

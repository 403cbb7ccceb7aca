#include "os/actionlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace tarnfold {
namespace {

// Runs `fn` with TZ set to `zone`, restoring the previous value afterwards.
template <class F>
void inZone(const char* zone, F fn) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", zone, 1);
  tzset();
  fn();
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(rfc3339, WholeSecondsAndZoneOffset) {
  // 2025-01-31T08:15:02Z
  std::time_t t = 1738311302;
  inZone("UTC", [&] { EXPECT_EQ(rfc3339(t), "2025-01-31T08:15:02Z"); });
  inZone("CET-1", [&] { EXPECT_EQ(rfc3339(t), "2025-01-31T09:15:02+01:00"); });
  inZone("<-0330>3:30", [&] { EXPECT_EQ(rfc3339(t), "2025-01-31T04:45:02-03:30"); });
  inZone("<+0545>-5:45", [&] { EXPECT_EQ(rfc3339(t), "2025-01-31T14:00:02+05:45"); });
}

// A file of the test's own, removed at the end.
struct scratchFile {
  std::string Path;
  int Fd = -1;
  scratchFile() {
    const char* base = std::getenv("TMPDIR");
    Path = std::string(base && *base ? base : "/tmp") + "/actionlog-test-XXXXXX";
    Fd = ::mkstemp(Path.data());
    if (Fd >= 0) ::close(Fd);
    Fd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  ~scratchFile() {
    if (Fd >= 0) ::close(Fd);
    ::unlink(Path.c_str());
  }
  std::string content() const {
    std::ifstream in(Path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// A disk that fills up after a few bytes: each call writes at most 7 bytes,
// and once `room` is used up it fails with ENOSPC.
size_t room = 0;
ssize_t fillingDisk(int fd, const void* data, size_t size) {
  if (room == 0) {
    errno = ENOSPC;
    return -1;
  }
  size_t n = std::min({size, room, size_t{7}});
  room -= n;
  return ::write(fd, data, n);
}

TEST(appendWhole, ShortWritesAreContinued) {
  scratchFile f;
  ASSERT_GE(f.Fd, 0);
  room = 1000;
  EXPECT_TRUE(appendWhole(f.Fd, "2025-01-31T09:15:02Z first event\n", fillingDisk));
  EXPECT_EQ(f.content(), "2025-01-31T09:15:02Z first event\n");
}

// A torn event would glue the next one onto its end.
TEST(appendWhole, AnEventThatDoesNotFitLeavesNothingBehind) {
  scratchFile f;
  ASSERT_GE(f.Fd, 0);
  room = 1000;
  ASSERT_TRUE(appendWhole(f.Fd, "2025-01-31T09:15:02Z before\n", fillingDisk));
  room = 10;
  EXPECT_FALSE(
      appendWhole(f.Fd, "2025-01-31T09:15:03Z api: pvesh create /x --force 1\n", fillingDisk));
  EXPECT_EQ(f.content(), "2025-01-31T09:15:02Z before\n");
  room = 1000;
  EXPECT_TRUE(appendWhole(f.Fd, "2025-01-31T09:15:04Z after\n", fillingDisk));
  EXPECT_EQ(f.content(), "2025-01-31T09:15:02Z before\n2025-01-31T09:15:04Z after\n");
}

// A disk whose writes are scripted step by step: write at most N bytes, fail
// with an errno, or let another console append its line first (through a
// descriptor of its own) and then fail.
struct writeStep {
  enum { write, failWith, otherAppendsThenFull } What;
  size_t Bytes = 0;
  int Errno = 0;
};
std::vector<writeStep> steps;
std::string otherPath;
ssize_t scriptedDisk(int fd, const void* data, size_t size) {
  if (steps.empty()) {
    errno = ENOSPC;
    return -1;
  }
  writeStep step = steps.front();
  steps.erase(steps.begin());
  switch (step.What) {
    case writeStep::write:
      return ::write(fd, data, std::min(size, step.Bytes));
    case writeStep::failWith:
      errno = step.Errno;
      return -1;
    case writeStep::otherAppendsThenFull: {
      const int other = ::open(otherPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      const std::string line = "2025-01-31T09:15:03Z other console\n";
      if (other >= 0) {
        if (::write(other, line.data(), line.size()) < 0) ADD_FAILURE() << "other append";
        ::close(other);
      }
      errno = ENOSPC;
      return -1;
    }
  }
  return -1;
}

// What ends in the file for each way the disk answers the event's writes.
TEST(appendWhole, EveryWayAWriteEnds) {
  const std::string before = "2025-01-31T09:15:02Z before\n";
  const std::string event = "2025-01-31T09:15:04Z api: pvesh create /x\n";
  const struct {
    const char* Name;
    std::vector<writeStep> Steps;
    bool Appended;
    std::string Want;  // after `before`
  } cases[] = {
      {"written at once", {{writeStep::write, 1000}}, true, event},
      {"interrupted before anything was written",
       {{writeStep::failWith, 0, EINTR}, {writeStep::write, 1000}},
       true,
       event},
      {"interrupted part-way",
       {{writeStep::write, 5}, {writeStep::failWith, 0, EINTR}, {writeStep::write, 1000}},
       true,
       event},
      {"full before anything was written", {{writeStep::failWith, 0, ENOSPC}}, false, ""},
      {"full part-way: the torn part is cut off",
       {{writeStep::write, 5}, {writeStep::failWith, 0, ENOSPC}},
       false,
       ""},
      // Cutting would take the other console's line with it; a torn part
      // costs less than someone else's event.
      {"full part-way after another console appended",
       {{writeStep::write, 5}, {writeStep::otherAppendsThenFull}},
       false,
       event.substr(0, 5) + "2025-01-31T09:15:03Z other console\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    scratchFile f;
    ASSERT_GE(f.Fd, 0);
    ASSERT_EQ(::write(f.Fd, before.data(), before.size()), static_cast<ssize_t>(before.size()));
    otherPath = f.Path;
    steps = c.Steps;
    EXPECT_EQ(appendWhole(f.Fd, event, scriptedDisk), c.Appended);
    EXPECT_EQ(f.content(), before + c.Want);
  }
}

// A test points the log at a file of its own; events land there whole and
// escaped, and the log it replaced is back afterwards, refusal state and all.
TEST(actionLogScope, EventsGoToTheScopedFileAndThePreviousLogComesBack) {
  scratchFile outer, inner;
  ::unlink(outer.Path.c_str());
  ::unlink(inner.Path.c_str());
  {
    scopedActionLog first(outer.Path);
    logMessage("outer one");
    {
      scopedActionLog second(inner.Path);
      logMessage("inner\nforged");
    }
    {
      // A directory is no log: refused for this scope only.
      scopedActionLog refused(std::filesystem::temp_directory_path().string());
      logMessage("lost");
    }
    logMessage("outer two");
  }
  const std::string in = inner.content();
  EXPECT_EQ(in.substr(in.find(' ') + 1), "inner\\nforged\n");
  const std::string out = outer.content();
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  EXPECT_NE(out.find(" outer one\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" outer two\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace tarnfold

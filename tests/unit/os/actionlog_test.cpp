#include "os/actionlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace tarnfold

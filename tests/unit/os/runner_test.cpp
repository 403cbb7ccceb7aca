/*
 * Drives the runner's two entry points with a scripted helper process and compares what comes back
 * with what the script must have produced. run returns both output streams as one text, while
 * runStdout returns standard output and puts standard error into its failure; an empty Error means
 * success for both. The parameterised fixtures send one table of cases through both calls, so
 * status, text and deadline rules are checked for each. Several tests change state of the whole
 * process (signal dispositions, PATH, the working directory, open descriptors) and put it back, so
 * they must not run at the same time in one process. The last tests call the text, duration and
 * path lookup functions without starting a child.
 */
#include "os/runner.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace tarnfold {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using clock = std::chrono::steady_clock;

// The helper's path comes from the build as a macro. Its arguments are actions carried out in the
// order given: "out=a", "err=b", "exit=3" writes to descriptor 1, then to 2, then exits with 3.
const std::string helper = MISBEHAVE_PATH;

// Generous bound for "returned at its deadline and did not hang": only a run
// that waits for a pipe's end of file (minutes here) exceeds it.
constexpr auto hangBound = 15s;

// What the helper's interleave action writes: chunk k goes to descriptor 1
// when k is even and 2 when odd; byte j of chunk k is 'a' + (k + j) % 26.
enum class chunks { all, even, odd };
std::string interleaved(size_t total, size_t chunk, chunks which) {
  std::string alphabets;
  // The repeated alphabet is 26 bytes longer than a chunk, so a chunk may start at any offset from
  // 0 to 25 and still be copied in one piece. With chunk 3 and k = 27 the copy starts at offset 1
  // and gives "bcd".
  for (size_t i = 0; i < chunk + 26; ++i) alphabets.push_back(static_cast<char>('a' + i % 26));
  std::string s;
  size_t written = 0;
  for (size_t k = 0; written < total; ++k) {
    size_t n = std::min(chunk, total - written);
    // For a single stream the two comparisons must agree: even chunks are taken when k is even;
    // for odd, the left side is false, so a chunk is taken when k % 2 == 0 is false too.
    bool take = which == chunks::all || (which == chunks::even) == (k % 2 == 0);
    if (take) s.append(alphabets, k % 26, n);
    // Skipped chunks count as well, because the total covers both descriptors together. With total
    // 5 and chunk 2 the chunks are "ab", "bc" and "c": even gives "abc" and odd gives "bc".
    written += n;
  }
  return s;
}

// Large buffers are compared without printing them.
void expectSameBytes(const std::string& got, const std::string& want) {
  // Equal sizes are required first because the comparison below walks both strings by the length
  // of the first. A failure here leaves only this helper; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin());
  EXPECT_TRUE(g == got.end()) << "first difference at byte " << (g - got.begin());
}

// Pids printed by the helper as "<word> PID" lines.
std::vector<pid_t> pidsAfter(const std::string& output, const std::string& word) {
  std::vector<pid_t> pids;
  size_t at = 0;
  // The word is matched anywhere in the output, not just at the start of a line, so a script must
  // not print it followed by a space for another purpose. Each round moves past the match before
  // searching again, which ends the loop.
  while ((at = output.find(word + " ", at)) != std::string::npos) {
    at += word.size() + 1;
    pids.push_back(static_cast<pid_t>(std::atol(output.c_str() + at)));
  }
  return pids;
}

// Signal 0 delivers nothing and only asks whether the pid exists. A zombie still exists, so this
// holds only once the child has been reaped as well as killed.
bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Grandchildren outlive the run on purpose; the test ends them.
void killAll(const std::vector<pid_t>& pids) {
  for (pid_t p : pids) {
    // A pid that failed to parse reads as 0, and kill(0) would hit the test's own process group; a
    // negative number would address a whole group too.
    if (p > 0) ::kill(p, SIGKILL);
  }
}

// Owns a fresh directory and deletes it with all its contents at the end of the scope. The path
// stays empty when the directory could not be created, so tests assert on it before they build
// paths from it.
class tempDir {
 public:
  tempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/runner-test-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, so the string is copied only
    // after the call has succeeded.
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~tempDir() {
    std::error_code ec;
    // The overload with an error code reports file system errors through it instead of throwing
    // out of a destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

  std::string file(const std::string& rel, const std::string& content, mode_t mode) const {
    std::string p = path_ + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    // The temporary stream closes at the end of this statement. The content is therefore written
    // out before the mode changes, and no writer is open when the file is executed, which Linux
    // would refuse with "text file busy". Setting the mode afterwards also keeps the umask from
    // altering it.
    std::ofstream(p) << content;
    ::chmod(p.c_str(), mode);
    return p;
  }
  std::string dir(const std::string& rel) const {
    std::string p = path_ + "/" + rel;
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  std::string path_;
};

// Sets a variable for the current scope, or removes it when the value is null, and restores the
// earlier state afterwards. Unset and empty are kept apart, since the path lookup treats them
// differently.
class scopedEnv {
 public:
  scopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because the pointer from getenv may stop being
    // valid once the variable is set again.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~scopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The status as the tables write it: 0 for success, the exit code of a child
// that exited non-zero, -1 where it did not exit by itself (a signal, a
// time-out, a start failure).
int statusOf(const runResult& r) {
  if (!r.Error) return 0;
  // -1 cannot be mistaken for a real exit code, as those run from 0 to 255.
  return r.Error->ExitCode.value_or(-1);
}

// ---------------------------------------------------------------------------
// How a child ends, as run and runStdout report it.

struct endingCase {
  const char* Name;
  std::vector<std::string> Args;
  // Written in the terms of statusOf, so a child ended by a signal has -1 here and its signal's
  // name in Text.
  int RunStatus;
  std::string Text;  // failure text; empty for success
  // Both streams in the order the child wrote them, as run returns them.
  std::string Output;
  std::string Stdout;
  // Compared only when Text is not empty, since standard error travels inside the failure. A
  // successful case that writes to it leaves this empty.
  std::string Stderr;
};

// GoogleTest finds this overload through the argument's type and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const endingCase& c, std::ostream* os) { *os << c.Name; }

class runnerEnding : public testing::TestWithParam<endingCase> {};

TEST_P(runnerEnding, RunReportsStatusTextAndCombinedOutput) {
  const endingCase& c = GetParam();
  runResult r = run(30s, helper, c.Args);
  EXPECT_EQ(statusOf(r), c.RunStatus);
  EXPECT_EQ(r.Output, c.Output);
  if (c.Text.empty()) {
    // The streamed message is evaluated only if the expectation fails, which means Error holds a
    // value, so the dereference never meets an empty optional.
    EXPECT_FALSE(r.Error.has_value()) << r.Error->Text;
  } else {
    ASSERT_TRUE(r.Error.has_value());
    EXPECT_EQ(r.Error->Text, c.Text);
  }
}

TEST_P(runnerEnding, RunStdoutKeepsStandardErrorApart) {
  const endingCase& c = GetParam();
  stdoutResult r = runStdout(30s, helper, c.Args);
  EXPECT_EQ(r.Stdout, c.Stdout);
  if (c.Text.empty()) {
    EXPECT_FALSE(r.Error.has_value()) << r.Error->Text;
  } else {
    ASSERT_TRUE(r.Error.has_value());
    EXPECT_EQ(r.Error->Text, c.Text);
    EXPECT_TRUE(r.Error->Ran);
    // The captured bytes are compared untrimmed: the "pvesh" case keeps its leading and trailing
    // spaces. Trimming belongs to failureText.
    EXPECT_EQ(r.Error->Stderr, c.Stderr);
  }
}

// The exit code travels in the failure of either kind of run, so a caller
// can tell "exited 1" from "killed" without parsing the text.
TEST_P(runnerEnding, RunStdoutCarriesTheSameExitCode) {
  const endingCase& c = GetParam();
  stdoutResult r = runStdout(30s, helper, c.Args);
  EXPECT_EQ(!r.Error ? 0 : r.Error->ExitCode.value_or(-1), c.RunStatus);
}

INSTANTIATE_TEST_SUITE_P(
    runner, runnerEnding,
    testing::Values(
        endingCase{"Success", {"out=hello\n"}, 0, "", "hello\n", "hello\n", ""},
        endingCase{"ExitCode3",
                   {"out=partial\n", "err=why\n", "exit=3"},
                   3,
                   "exit status 3",
                   "partial\nwhy\n",
                   "partial\n",
                   "why\n"},
        endingCase{"ExitCode255", {"exit=255"}, 255, "exit status 255", "", "", ""},
        endingCase{"Killed",
                   {"out=a\n", "err=b\n", "raise=KILL"},
                   -1,
                   "signal: killed",
                   "a\nb\n",
                   "a\n",
                   "b\n"},
        endingCase{"Interrupt", {"raise=INT"}, -1, "signal: interrupt", "", "", ""},
        endingCase{"Terminated", {"raise=TERM"}, -1, "signal: terminated", "", "", ""},
        endingCase{"Hangup", {"raise=HUP"}, -1, "signal: hangup", "", "", ""},
        endingCase{
            "StandardErrorOnly", {"err=only on stderr\n"}, 0, "", "only on stderr\n", "", ""},
        endingCase{"StandardErrorOnlyAndFailure",
                   {"err=  pvesh: no such guest \n", "exit=2"},
                   2,
                   "exit status 2",
                   "  pvesh: no such guest \n",
                   "",
                   "  pvesh: no such guest \n"},
        endingCase{
            "StandardInputIsEmpty", {"stdin"}, 0, "", "stdin: 0 bytes\n", "stdin: 0 bytes\n", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// Even numbers go to standard output and odd ones to standard error, so every neighbouring pair
// crosses streams. Two separate pipes would not record which write came first; a single one shared
// by both descriptors does.
TEST(runnerOrder, RunKeepsTheChildsInterleavingOfOutputAndError) {
  std::vector<std::string> args;
  std::string want;
  for (int i = 0; i < 200; ++i) {
    std::string line = std::to_string(i) + "\n";
    args.push_back((i % 2 == 0 ? "out=" : "err=") + line);
    want += line;
  }
  runResult r = run(30s, helper, args);
  EXPECT_EQ(statusOf(r), 0);
  EXPECT_EQ(r.Output, want);
}

// ---------------------------------------------------------------------------
// Deadlines.

struct deadlineCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string OutputBefore;  // what run must still return
  std::string StderrBefore;  // what runStdout's failure must carry
};

void PrintTo(const deadlineCase& c, std::ostream* os) { *os << c.Name; }

class runnerDeadline : public testing::TestWithParam<deadlineCase> {};

TEST_P(runnerDeadline, RunKillsAtTheDeadlineAndKeepsEarlierOutput) {
  const deadlineCase& c = GetParam();
  auto start = clock::now();
  // The scripts sleep for 60 seconds, so a run that waited for the child's own end would go far
  // past hangBound, while a kill at one second leaves ample room on a slow machine.
  runResult r = run(1s, helper, c.Args);
  EXPECT_LT(clock::now() - start, hangBound);
  EXPECT_EQ(statusOf(r), -1);
  ASSERT_TRUE(r.Error.has_value());
  EXPECT_EQ(r.Error->Text, "timed out after 1s");
  EXPECT_THAT(r.Output, HasSubstr(c.OutputBefore));
  auto pids = pidsAfter(r.Output, "pid");
  // Exactly one pid must have been captured before it is indexed. It also shows that output
  // written before the kill was kept.
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(processGone(pids[0])) << "child " << pids[0] << " survived its deadline";
}

TEST_P(runnerDeadline, RunStdoutReportsTheKillWithTheCapturedError) {
  const deadlineCase& c = GetParam();
  auto start = clock::now();
  stdoutResult r = runStdout(1s, helper, c.Args);
  EXPECT_LT(clock::now() - start, hangBound);
  ASSERT_TRUE(r.Error.has_value());
  // It said "signal: killed", as if someone else had ended it.
  EXPECT_EQ(r.Error->Text, "timed out after 1 s");
  EXPECT_TRUE(r.Error->Ran);
  EXPECT_EQ(r.Error->Stderr, c.StderrBefore);
  auto pids = pidsAfter(r.Stdout, "pid");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(processGone(pids[0])) << "child " << pids[0] << " survived its deadline";
}

// With ignore-signals the helper ignores HUP, INT and TERM, so asking it politely to stop has no
// effect and only SIGKILL ends it. The second case closes both outputs first: the end of file
// arrives long before the deadline, and the wait for the child that follows must be bounded too.
INSTANTIATE_TEST_SUITE_P(runner, runnerDeadline,
                         testing::Values(deadlineCase{"SleepsPastTheDeadline",
                                                      {"ignore-signals", "pid", "out=before\n",
                                                       "err=also before\n", "sleep=60000"},
                                                      "before\nalso before\n",
                                                      "also before\n"},
                                         deadlineCase{
                                             "ClosesItsOutputAndKeepsRunning",
                                             {"ignore-signals", "pid", "out=before\n",
                                              "err=last words\n", "close-outputs", "sleep=60000"},
                                             "before\nlast words\n",
                                             "last words\n"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A grandchild that inherited the pipe keeps it open long after the child has
// gone; the run must end by its deadline all the same.
struct grandchildCase {
  const char* Name;
  std::vector<std::string> Args;
  int RunStatus;
  // The two texts are held separately because run and runStdout word a time-out differently; for
  // an exit code they are the same.
  std::string RunText;
  std::string StdoutText;
};

void PrintTo(const grandchildCase& c, std::ostream* os) { *os << c.Name; }

class runnerGrandchildHoldsPipe : public testing::TestWithParam<grandchildCase> {};

// The child's own ending decides the result, not the pipe's: a child that exits with 3 is reported
// as "exit status 3" although a grandchild still holds the pipe. Only a child that is itself still
// running counts as timed out.
TEST_P(runnerGrandchildHoldsPipe, RunEndsByTheDeadlineWithTheChildsStatus) {
  const grandchildCase& c = GetParam();
  auto start = clock::now();
  runResult r = run(1s, helper, c.Args);
  EXPECT_LT(clock::now() - start, hangBound);
  auto grandchildren = pidsAfter(r.Output, "grandchild");
  // The grandchild is ended before anything is checked, since it would otherwise sleep on for two
  // minutes after the test.
  killAll(grandchildren);
  EXPECT_EQ(grandchildren.size(), 1u);
  EXPECT_THAT(r.Output, HasSubstr("from the child\n"));
  EXPECT_EQ(statusOf(r), c.RunStatus);
  EXPECT_EQ(r.Error ? r.Error->Text : "", c.RunText);
}

TEST_P(runnerGrandchildHoldsPipe, RunStdoutEndsByTheDeadlineWithTheChildsStatus) {
  const grandchildCase& c = GetParam();
  auto start = clock::now();
  stdoutResult r = runStdout(1s, helper, c.Args);
  EXPECT_LT(clock::now() - start, hangBound);
  auto grandchildren = pidsAfter(r.Stdout, "grandchild");
  killAll(grandchildren);
  EXPECT_EQ(grandchildren.size(), 1u);
  EXPECT_THAT(r.Stdout, HasSubstr("from the child\n"));
  EXPECT_EQ(r.Error ? r.Error->Text : "", c.StdoutText);
}

INSTANTIATE_TEST_SUITE_P(
    runner, runnerGrandchildHoldsPipe,
    testing::Values(
        grandchildCase{"ChildExitsZero", {"grandchild=120000", "out=from the child\n"}, 0, "", ""},
        grandchildCase{"ChildExitsThree",
                       {"grandchild=120000", "out=from the child\n", "exit=3"},
                       3,
                       "exit status 3",
                       "exit status 3"},
        grandchildCase{
            "ChildSleepsPastTheDeadline",
            {"grandchild=120000", "out=from the child\n", "ignore-signals", "sleep=120000"},
            -1,
            "timed out after 1s",
            "timed out after 1 s"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A child that never stops writing keeps its pipe readable at every look:
// only a deadline checked between reads ends the run. Standard error is
// captured bounded, so the flood costs no memory while it lasts.
TEST(runnerDeadline, AChildThatWritesWithoutEndIsKilledAtTheDeadline) {
  auto start = clock::now();
  // The flood goes to descriptor 2 and the pid to descriptor 1, so the pid can still be read from
  // Stdout whatever is dropped from the flood.
  stdoutResult r = runStdout(1s, helper, {"ignore-signals", "pid", "endless=2"});
  EXPECT_LT(clock::now() - start, hangBound);
  ASSERT_TRUE(r.Error.has_value());
  EXPECT_EQ(r.Error->Text, "timed out after 1 s");
  EXPECT_THAT(r.Error->Stderr, HasSubstr(" bytes left out ...]\n"));
  auto pids = pidsAfter(r.Stdout, "pid");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(processGone(pids[0])) << "child " << pids[0] << " survived its deadline";
}

// With SIGCHLD ignored the system reaps the child itself and its ending is
// unknowable; that must not read as success.
TEST(runnerLostWait, AnEndingNoWaitCouldSeeIsAFailure) {
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ASSERT_EQ(::sigaction(SIGCHLD, &ign, &old), 0);
  // Both calls run while SIGCHLD is ignored, and the old disposition returns straight after them;
  // left in place, it would cost later tests their children's statuses. The output must arrive
  // whole even though the ending is unknown.
  runResult r = run(30s, helper, {"out=done\n"});
  stdoutResult s = runStdout(30s, helper, {"out=done\n"});
  ::sigaction(SIGCHLD, &old, nullptr);
  EXPECT_TRUE(r.Error.has_value()) << "run";
  EXPECT_EQ(r.Output, "done\n");
  EXPECT_TRUE(s.Error.has_value()) << "runStdout";
  EXPECT_EQ(s.Stdout, "done\n");
}

// ---------------------------------------------------------------------------
// Start failures.

TEST(runnerStartFailure, MissingAndUnstartableCommands) {
  tempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  // This file has the executable bit, so the lookup accepts it and the failure comes from exec
  // itself. The next one has mode 0644 and is turned away by the lookup, which is why it reads as
  // not found although it exists.
  std::string garbage = tmp.file("not-a-program", "\x01\x02\x03 no interpreter line\n", 0755);
  std::string plain = tmp.file("not-executable", "#!/bin/sh\n", 0644);
  struct {
    std::string Name;
    std::string Text;
  } cases[] = {
      {"tarnfold-test-no-such-command",
       "exec: \"tarnfold-test-no-such-command\": executable file not found in $PATH"},
      {plain, "exec: \"" + plain + "\": executable file not found in $PATH"},
      {garbage, "exec: \"" + garbage + "\": exec format error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    runResult r = run(30s, c.Name, {"arg"});
    EXPECT_EQ(statusOf(r), -1);
    EXPECT_EQ(r.Output, "");
    ASSERT_TRUE(r.Error.has_value());
    EXPECT_EQ(r.Error->Text, c.Text);
    EXPECT_FALSE(r.Error->Ran);

    stdoutResult s = runStdout(30s, c.Name, {"arg"});
    EXPECT_EQ(s.Stdout, "");
    ASSERT_TRUE(s.Error.has_value());
    EXPECT_EQ(s.Error->Text, c.Text);
    EXPECT_EQ(s.Error->Stderr, "");
    // As the child never ran, the text describing the failure is the start failure itself.
    EXPECT_EQ(failureText(*s.Error), c.Text);
  }
}

// ---------------------------------------------------------------------------
// Volume: nothing stalls on a full pipe and nothing is lost.

TEST(runnerVolume, Run64MiBOfInterleavedOutput) {
  constexpr size_t total = 64u << 20;
  // 64 MiB in pieces of 64 KiB makes 1024 chunks that alternate between the descriptors, so both
  // the volume and the order across streams are checked.
  runResult r = run(120s, helper, {"interleave=" + std::to_string(total) + ":65536"});
  EXPECT_EQ(statusOf(r), 0);
  expectSameBytes(r.Output, interleaved(total, 65536, chunks::all));
}

TEST(runnerVolume, RunStdout64MiBWhileStandardErrorFloodsToo) {
  // Chunks of 1 MiB overflow either pipe, so reading one to its end first
  // would stall the child on the other.
  constexpr size_t total = 128u << 20;
  // 128 chunks of 1 MiB alternate, which puts 64 MiB on each descriptor.
  constexpr size_t chunk = 1u << 20;
  stdoutResult r =
      runStdout(120s, helper,
                {"interleave=" + std::to_string(total) + ":" + std::to_string(chunk), "exit=1"});
  expectSameBytes(r.Stdout, interleaved(total, chunk, chunks::even));
  ASSERT_TRUE(r.Error.has_value());
  EXPECT_EQ(r.Error->Text, "exit status 1");

  // The failure carries the beginning and the end of the flood, bounded.
  std::string err = interleaved(total, chunk, chunks::odd);
  const std::string& kept = r.Error->Stderr;
  // 32 KiB from the beginning and 32 KiB from the end are kept; the remaining 6 KiB of the bound
  // leave room for the line that tells how much was dropped.
  EXPECT_LE(kept.size(), 70u * 1024);
  EXPECT_EQ(kept.substr(0, 32 * 1024), err.substr(0, 32 * 1024));
  // Without this check a shorter text would make the subtraction below wrap around, and substr
  // would throw.
  ASSERT_GE(kept.size(), 32u * 1024);
  EXPECT_EQ(kept.substr(kept.size() - 32 * 1024), err.substr(err.size() - 32 * 1024));
  // Standard error held 67108864 bytes and 65536 of them are kept, so the line must say 67043328.
  EXPECT_THAT(kept, HasSubstr(std::to_string(err.size() - 64 * 1024) + " bytes left out"));
}

// The capture grows its pages and hands them over in pieces whose size
// changes with the output's; every size on either side of those steps comes
// back whole.
TEST(runnerVolume, EveryOutputSizeComesBackExactly) {
  constexpr size_t kib = 1024, mib = 1024 * kib;
  const size_t sizes[] = {
      0,           1,       64 * kib - 1, 64 * kib + 1, 256 * kib - 1, 256 * kib, 256 * kib + 1,
      4 * mib - 1, 4 * mib, 4 * mib + 1,  6 * mib + 5};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    stdoutResult r = runStdout(60s, helper, {"flood=1:" + std::to_string(size)});
    EXPECT_FALSE(r.Error.has_value());
    std::string want(size, '\0');
    for (size_t i = 0; i < size; ++i) want[i] = static_cast<char>('a' + i % 26);
    expectSameBytes(r.Stdout, want);
    // No slack is kept: a large answer is held once, not up to twice.
    EXPECT_LE(r.Stdout.capacity() - r.Stdout.size(), 15u);
  }
}

TEST(runnerVolume, ModerateStandardErrorIsKeptWhole) {
  // 65536 bytes are exactly the beginning and the end that a longer capture keeps, so nothing may
  // be dropped and no line about left out bytes may appear.
  stdoutResult r = runStdout(30s, helper, {"flood=2:65536", "exit=1"});
  ASSERT_TRUE(r.Error.has_value());
  std::string want;
  for (size_t i = 0; i < 65536; ++i) want.push_back(static_cast<char>('a' + i % 26));
  expectSameBytes(r.Error->Stderr, want);
}

// ---------------------------------------------------------------------------
// Interrupts: the program catches SIGINT, so every wait may see EINTR.

std::atomic<int> interruptsSeen{0};
// A signal handler may do very little; a lock-free atomic increment is allowed. Relaxed order is
// enough because only the count is read.
extern "C" void countRunnerInterrupt(int) {
  interruptsSeen.fetch_add(1, std::memory_order_relaxed);
}

struct interruptCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Want;
};

void PrintTo(const interruptCase& c, std::ostream* os) { *os << c.Name; }

// Sends SIGINT about once a millisecond to the thread that runs the test body, from SetUp until
// TearDown, so the blocking calls inside a run are interrupted again and again.
class runnerInterrupted : public testing::TestWithParam<interruptCase> {
 protected:
  void SetUp() override {
    struct sigaction sa {};
    sa.sa_handler = countRunnerInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: every blocking call returns EINTR
    // The handler must be in place before the sender starts, because the default action of SIGINT
    // would end the test program.
    ASSERT_EQ(::sigaction(SIGINT, &sa, &old_), 0);
    interruptsSeen = 0;
    // SetUp runs on the same thread as the test body. Aiming at that thread makes its own calls
    // return EINTR; a signal to the whole process could land on the sender instead.
    target_ = ::pthread_self();
    sender_ = std::thread([this] {
      while (!stop_.load()) {
        ::pthread_kill(target_, SIGINT);
        std::this_thread::sleep_for(1ms);  // pacing between interrupts
      }
    });
  }
  void TearDown() override {
    stop_ = true;
    // The sender must have finished before the old disposition returns, or a late SIGINT would
    // meet the default action. It is not joinable when SetUp failed before starting it.
    if (sender_.joinable()) sender_.join();
    ::sigaction(SIGINT, &old_, nullptr);
  }

 private:
  struct sigaction old_ {};
  pthread_t target_{};
  std::atomic<bool> stop_{false};
  std::thread sender_;
};

// The text that the helper's slow action must produce for n lines, numbered from 0.
std::string lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST_P(runnerInterrupted, RunReturnsTheFullOutput) {
  runResult r = run(60s, helper, GetParam().Args);
  EXPECT_EQ(statusOf(r), 0) << (r.Error ? r.Error->Text : "");
  EXPECT_EQ(r.Output, GetParam().Want);
  // Shows that interrupts really arrived; without it the test could pass with none sent.
  EXPECT_GT(interruptsSeen.load(), 0);
}

TEST_P(runnerInterrupted, RunStdoutReturnsTheFullOutput) {
  stdoutResult r = runStdout(60s, helper, GetParam().Args);
  EXPECT_FALSE(r.Error.has_value()) << r.Error->Text;
  EXPECT_EQ(r.Stdout, GetParam().Want);
  EXPECT_GT(interruptsSeen.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(runner, runnerInterrupted,
                         testing::Values(interruptCase{"WhileReading", {"slow=25:20"}, lines(25)},
                                         // End of file comes first; the interrupts then hit the
                                         // wait for the child's end.
                                         interruptCase{"WhileWaitingForTheChild",
                                                       {"slow=5:20", "close-outputs", "sleep=400"},
                                                       lines(5)}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// What the child inherits through the runner.

TEST(runnerChildState, OnlyTheStandardDescriptorsReachTheChild) {
  // Descriptors opened without close-on-exec, as a careless library would.
  int leakyFile = ::open("/dev/null", O_RDONLY);
  int leakyPipe[2];
  ASSERT_EQ(::pipe(leakyPipe), 0);
  // dup2 leaves close-on-exec off on the new descriptor. A number as high as 200 also catches a
  // runner that closes just the first few.
  int leakyHigh = ::dup2(leakyFile, 200);
  ASSERT_GE(leakyFile, 0);
  ASSERT_EQ(leakyHigh, 200);

  runResult r = run(30s, helper, {"fds"});
  stdoutResult s = runStdout(30s, helper, {"fds"});
  // Closed only after both runs, so each of them had the same stray descriptors to keep from its
  // child.
  for (int fd : {leakyFile, leakyPipe[0], leakyPipe[1], leakyHigh}) ::close(fd);

  EXPECT_EQ(r.Output, "fds: 0 1 2\n");
  EXPECT_EQ(s.Stdout, "fds: 0 1 2\n");
}

// ---------------------------------------------------------------------------
// Pure pieces.

TEST(runnerErrText, ChoosesStandardErrorOrTheFailureText) {
  struct {
    const char* Name;
    failureInfo Error;
    std::string Want;
  } cases[] = {
      {"trimmed standard error", {"exit status 1", true, "  \tno such guest\n"}, "no such guest"},
      {"inner line breaks kept", {"exit status 1", true, "\nfirst\nsecond\n\n"}, "first\nsecond"},
      {"nothing on standard error", {"exit status 5", true, ""}, "exit status 5"},
      {"white space only gives empty text", {"exit status 1", true, " \n\t "}, ""},
      {"start failure",
       {"exec: \"pvesh\": executable file not found in $PATH", false, ""},
       "exec: \"pvesh\": executable file not found in $PATH"},
      {"standard error ignored unless the child ran",
       {"pipe: too many open files", false, "x"},
       "pipe: too many open files"},
  };
  // Standard error is chosen when the child ran and wrote anything at all, and is trimmed only
  // afterwards. That is why white space alone gives an empty text and not the exit status.
  for (const auto& c : cases) EXPECT_EQ(failureText(c.Error), c.Want) << c.Name;
}

TEST(runnerDurationText, LeadingZeroUnitsDroppedSecondsAlwaysWritten) {
  struct {
    long long Seconds;
    const char* Want;
  } cases[] = {{0, "0s"},        {1, "1s"},        {15, "15s"},      {45, "45s"},
               {60, "1m0s"},     {90, "1m30s"},    {120, "2m0s"},    {600, "10m0s"},
               {3600, "1h0m0s"}, {3601, "1h0m1s"}, {3660, "1h1m0s"}, {86400, "24h0m0s"},
               {-90, "-1m30s"}};
  // Once a unit has been written the smaller ones follow even when zero: 3601 seconds are 1 hour,
  // 0 minutes and 1 second, "1h0m1s". Hours do not turn into days, and a negative duration has one
  // sign in front.
  for (const auto& c : cases) {
    EXPECT_EQ(durationText(std::chrono::seconds(c.Seconds)), c.Want) << c.Seconds;
  }
  // A limit kept in milliseconds: the part of a second is left out.
  struct {
    long long Milliseconds;
    const char* Want;
  } parts[] = {{20, "0s"}, {1999, "1s"}, {600000, "10m0s"}, {-1500, "-1s"}};
  // The part of a second is cut toward zero: 1999 ms gives "1s" and -1500 ms gives "-1s", not
  // "-2s".
  for (const auto& c : parts) {
    EXPECT_EQ(durationText(std::chrono::milliseconds(c.Milliseconds)), c.Want) << c.Milliseconds;
  }
}

TEST(runnerLookPath, SearchesLikeTheShell) {
  tempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const std::string& t = tmp.path();
  // Each directory holds one kind of "tool": a plain file, a directory, or an executable in exec
  // and other. The links point to an executable and to a directory, which shows that the lookup
  // judges the target and not the link.
  tmp.file("plain/tool", "#!/bin/sh\n", 0644);
  tmp.dir("dir/tool");
  tmp.file("exec/tool", "#!/bin/sh\n", 0755);
  tmp.file("other/tool", "#!/bin/sh\n", 0755);
  std::filesystem::create_directories(t + "/link");
  std::filesystem::create_symlink(t + "/exec/tool", t + "/link/tool");
  std::filesystem::create_symlink(t + "/dir/tool", t + "/link/dirtool");

  struct {
    const char* Name;
    std::optional<std::string> Path;  // PATH; empty optional means unset
    std::string Command;
    std::optional<std::string> Want;
    // The default directory has an executable tool, so an empty PATH entry finds "./tool". "plain"
    // has none that can run, which makes the search go on, and an empty value means the top of the
    // temporary tree.
    std::string Cwd = "exec";  // relative entries and names resolve against it
  } cases[] = {
      {"first executable wins", t + "/exec:" + t + "/other", "tool", t + "/exec/tool"},
      {"non-executable file skipped", t + "/plain:" + t + "/exec", "tool", t + "/exec/tool"},
      {"directory skipped", t + "/dir:" + t + "/other", "tool", t + "/other/tool"},
      {"nothing executable", t + "/plain:" + t + "/dir", "tool", std::nullopt},
      {"symbolic link to an executable", t + "/link", "tool", t + "/link/tool"},
      {"symbolic link to a directory", t + "/link", "dirtool", std::nullopt},
      {"missing directory on PATH", t + "/nowhere:" + t + "/exec", "tool", t + "/exec/tool"},
      {"empty entry is the current directory", t + "/plain::" + t + "/other", "tool", "./tool"},
      {"trailing empty entry", t + "/plain:", "tool", "./tool"},
      {"empty PATH is the current directory", "", "tool", "./tool"},
      {"empty entry, nothing here", ":" + t + "/other", "tool", t + "/other/tool", "plain"},
      {"relative entry", "other", "tool", "other/tool", ""},
      {"slash: checked directly", t + "/plain", t + "/exec/tool", t + "/exec/tool"},
      {"slash: relative", t + "/plain", "exec/../other/tool", "exec/../other/tool", ""},
      {"slash: not executable", t + "/exec", t + "/plain/tool", std::nullopt},
      {"slash: a directory", t + "/exec", t + "/dir/tool", std::nullopt},
      {"unknown command", t + "/exec", "no-such-tool", std::nullopt},
      {"empty name", t + "/exec", "", std::nullopt},
  };

  auto oldCwd = std::filesystem::current_path();
  for (const auto& c : cases) {
    // Lives for one round, so the next case starts from the original PATH. A null pointer stands
    // for unset, while an empty string stays a set but empty PATH.
    scopedEnv path("PATH", c.Path ? c.Path->c_str() : nullptr);
    std::filesystem::current_path(t + "/" + c.Cwd);
    // The result is the entry and the name joined as written, not a resolved path:
    // "exec/../other/tool" comes back unchanged and a link keeps its own name.
    EXPECT_EQ(lookPath(c.Command), c.Want) << c.Name;
  }
  // Goes back before the temporary directory is removed at the end of the scope; otherwise later
  // tests would run in a deleted directory.
  std::filesystem::current_path(oldCwd);
}

// Unset is not the same as empty: an empty PATH means the current directory, whereas an unset one
// must lead to a system directory, hence the absolute result.
TEST(runnerLookPath, UnsetPathFallsBackToTheSystemDefault) {
  scopedEnv path("PATH", nullptr);
  auto sh = lookPath("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_THAT(*sh, StartsWith("/"));
}

}  // namespace
}  // namespace tarnfold

/*
 * Replaces what the console talks to, so that its flows can run inside a unit test. Dialogs are
 * recorded and answered from a queue. Commands are looked up by their exact argument list among
 * canned answers, while detached tasks start a real shell child that prints canned texts. Anything
 * the script or the answers did not foresee is collected and becomes a test failure in a
 * destructor, so these objects must outlive the flow. The session and terminal helpers change
 * state of the whole process and put it back, so their scopes have to nest.
 */
#include "support/scripted.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "api/pvesh.h"
#include "os/interrupts.h"
#include "os/process.h"
#include "os/session.h"
#include "text/patterns.h"

namespace tarnfold::testkit {

namespace {

const std::vector<std::string> boxOptions = {"--menu", "--msgbox", "--yesno", "--inputbox",
                                             "--textbox"};

// Arguments are not quoted, so one that holds a blank looks like two in the recorded call.
// Matching uses the list itself and is not affected.
std::string joined(const std::string& name, const std::vector<std::string>& args) {
  std::string out = name;
  for (const std::string& a : args) out += " " + a;
  return out;
}

// A file that cannot be opened gives an empty string, not an error.
std::string fileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh directory under the test's TMPDIR.
std::string scratchDir(const char* what) {
  // mkdtemp overwrites the six X's in place, so it needs a writable string; on failure the callers
  // get an empty path.
  std::string pattern = (std::filesystem::temp_directory_path() / what).string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// The whole unit binary keeps its action log and its temporary directory in
// a scratch directory of its own: a test that runs logging code or a viewer
// without a consoleSession must not write to the machine's log, nor a view
// file at the top of the file system.
class scratchLogEnvironment final : public testing::Environment {
 public:
  void SetUp() override {
    dir_ = scratchDir("tarnfold-unit");
    ASSERT_FALSE(dir_.empty());
    log_.emplace(dir_ + "/action.log");
    savedTmpDir_ = std::exchange(temporaryDirectory, dir_);
  }
  void TearDown() override {
    // The directory is put back and the log's scope ended before the files beneath them are
    // removed.
    temporaryDirectory = savedTmpDir_;
    log_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::string dir_, savedTmpDir_;
  // Optional because the log can start only in SetUp, once dir_ is known, and must end in
  // TearDown.
  std::optional<scopedActionLog> log_;
};

// Registered during static initialization, so it is in place before the tests run. GoogleTest owns
// the object and deletes it; the pointer exists only to make the call happen.
[[maybe_unused]] testing::Environment* const scratchLog =
    testing::AddGlobalTestEnvironment(new scratchLogEnvironment);

}  // namespace

// The first argument that equals a box option decides; without one the kind is empty.
std::string shownDialog::kind() const {
  for (const std::string& a : Args)
    if (std::find(boxOptions.begin(), boxOptions.end(), a) != boxOptions.end()) return a;
  return {};
}

std::string shownDialog::title() const {
  auto at = std::find(Args.begin(), Args.end(), "--title");
  return at != Args.end() && at + 1 != Args.end() ? *(at + 1) : std::string();
}

// The text is the first argument after "--". For a text box that is the path of the file to view,
// which show() relies on.
std::string shownDialog::text() const {
  auto at = std::find(Args.begin(), Args.end(), "--");
  return at != Args.end() && at + 1 != Args.end() ? *(at + 1) : std::string();
}

std::vector<std::string> shownDialog::items() const {
  if (kind() != "--menu") return {};
  // "--", the prompt, the height, the width and the list height come first.
  auto at = std::find(Args.begin(), Args.end(), "--");
  // The distance counts "--" itself and the four values after it. In {"--", prompt, height, width,
  // list height, "quit", "Leave"} the items begin at "quit". Without "--" the distance is 0 and
  // there are no items.
  if (Args.end() - at < 5) return {};
  return std::vector<std::string>(at + 5, Args.end());
}

std::vector<std::string> shownDialog::tags() const {
  std::vector<std::string> all = items(), out;
  // Items come in pairs of tag and label, so every second one is a tag.
  for (size_t i = 0; i < all.size(); i += 2) out.push_back(all[i]);
  return out;
}

// The search stops at "--", so a prompt or an item that reads "--defaultno" is not taken for the
// option.
bool shownDialog::defaultNo() const {
  auto end = std::find(Args.begin(), Args.end(), "--");
  return std::find(Args.begin(), end, "--defaultno") != end;
}

// Cuts the leading "--", so a --menu titled Storage reads as menu "Storage". The dialog must carry
// a box option, because substr(2) throws on an empty kind.
std::string shownDialog::summary() const { return kind().substr(2) + " \"" + title() + "\""; }

scriptedDialogs::scriptedDialogs(std::vector<scriptedAnswer> answers, terminalSizeResult size)
    : answers_(answers.begin(), answers.end()), size_(size) {}

// The script is the flow's whole path: a dialog past its end, or an answer
// never asked for, means the flow went another way than the test says.
scriptedDialogs::~scriptedDialogs() {
  if (unscripted_ > 0) ADD_FAILURE() << unscripted_ << " dialog(s) shown past the script";
  if (!answers_.empty()) ADD_FAILURE() << answers_.size() << " scripted answer(s) never asked for";
}

// An empty optional stands for No or Cancel. An accepted box gives the scripted text if the caller
// wants an answer, and an empty string otherwise.
std::optional<std::string> scriptedDialogs::show(const std::vector<std::string>& args,
                                                 bool wantsAnswer) {
  shown_.push_back({args, {}});
  // The file is read at once, since the flow is free to delete it as soon as the box returns.
  if (shown_.back().kind() == "--textbox")
    shown_.back().Textbox = fileContent(shown_.back().text());
  // Past the end of the script a dialog counts as cancelled; the flow goes on and the destructor
  // reports how many there were.
  if (answers_.empty()) {
    ++unscripted_;
    return std::nullopt;
  }
  scriptedAnswer a = answers_.front();
  answers_.pop_front();
  if (!a.OK) return std::nullopt;
  return wantsAnswer ? a.Text : std::string();
}

std::vector<std::string> scriptedDialogs::kinds() const {
  std::vector<std::string> out;
  for (const shownDialog& d : shown_) out.push_back(d.kind());
  return out;
}

std::vector<std::string> scriptedDialogs::summaries() const {
  std::vector<std::string> out;
  for (const shownDialog& d : shown_) out.push_back(d.summary());
  return out;
}

// Searches from the newest dialog back, and gives an empty string if no text box was shown.
std::string scriptedDialogs::lastView() const {
  for (auto it = shown_.rbegin(); it != shown_.rend(); ++it)
    if (it->kind() == "--textbox") return it->Textbox;
  return {};
}

// The start time is written as eight hexadecimal digits, so 1700000000 seconds becomes 6553F100.
// Node, type and id come from the caller; the other fields are fixed.
std::string upidStartedNow(const std::string& node, const std::string& type, int id) {
  char start[16];
  std::snprintf(start, sizeof start, "%08X", static_cast<unsigned>(std::time(nullptr)));
  return "UPID:" + node + ":0000A1B2:0001C3D4:" + start + ":" + type + ":" + std::to_string(id) +
         ":root@pam:";
}

std::string taskListOf(const std::string& upid) { return R"([{"upid":")" + upid + R"("}])"; }

cannedCommands::cannedCommands() = default;
// A command the test did not foresee is a fault of the test (or of the flow):
// the flow has already seen it fail, and the test fails too. Held requests
// end with the stand-in; one that reaches its gate only after the gate's
// directory is gone cannot wait on it and ends as well.
cannedCommands::~cannedCommands() {
  for (const std::string& call : unmatched_) ADD_FAILURE() << "no canned answer for: " << call;
  releaseTasks();
  std::error_code ignored;
  for (const std::string& dir : gateDirs_) std::filesystem::remove_all(dir, ignored);
}

// Closing the descriptor drops the exclusive lock, so the children waiting for a shared one can go
// on. With no task held it does nothing.
void cannedCommands::releaseTasks() {
  const std::lock_guard<std::mutex> lock(gateMutex_);
  gate_.reset();
}

// A second answer for the same argument list replaces the first. Answers are not used up, so one
// serves any number of identical calls.
void cannedCommands::answer(std::vector<std::string> argv, cannedAnswer a) {
  answers_[std::move(argv)] = std::move(a);
}

namespace {

std::vector<std::string> pveshRead(const std::string& path, std::vector<std::string> params) {
  std::vector<std::string> argv = {"pvesh"};
  for (std::string& a : readArguments(path, std::move(params))) argv.push_back(std::move(a));
  return argv;
}

}  // namespace

void cannedCommands::read(const std::string& path, std::string json,
                          std::vector<std::string> params) {
  answer(pveshRead(path, std::move(params)), {std::move(json), {}, {}});
}

// The failure text must not be empty, because run() and runStdout() take an empty one as success.
void cannedCommands::readFails(const std::string& path, std::string failure, std::string stderrText,
                               std::vector<std::string> params) {
  answer(pveshRead(path, std::move(params)), {{}, std::move(failure), std::move(stderrText)});
}

// The key leaves out "pvesh" and has the JSON output option added, because start() looks up the
// arguments it is given without the program name.
void cannedCommands::task(std::vector<std::string> args, cannedTask t) {
  tasks_[withJSONOutput(std::move(args))] = std::move(t);
}

void cannedCommands::endedTask(const std::string& upid, const std::string& exitStatus,
                               const std::vector<std::string>& log) {
  // Skips the five characters of "UPID:" and takes what stands before the next colon: in
  // "UPID:pve1:..." that colon is at 9, so four characters give pve1.
  const std::string node = upid.substr(5, upid.find(':', 5) - 5);
  const std::string base = "/nodes/" + node + "/tasks/" + upid;
  read(base + "/status", R"({"status":"stopped","exitstatus":")" + exitStatus + R"("})");
  // The limit only becomes part of the key; the page holds every line from start on. Log lines go
  // into the JSON as they are, so they must not contain quotes or backslashes.
  const auto logFrom = [&](size_t start, const char* limit) {
    std::string page = "[";
    // Line numbers count from 1, so a page that starts at 2 opens with n 3.
    for (size_t i = start; i < log.size(); ++i)
      page += (i > start ? "," : "") + std::string(R"({"n":)") + std::to_string(i + 1) +
              R"(,"t":")" + log[i] + R"("})";
    page += "]";
    std::vector<std::string> argv = {"pvesh"};
    for (std::string& a :
         readArguments(base + "/log", {"--start", std::to_string(start), "--limit", limit}))
      argv.push_back(std::move(a));
    answer(std::move(argv), {std::move(page), {}, {}});
  };
  // A follower reads on from any line it has reached (it holds back the
  // last line of a read), a page at a time or the whole rest at once.
  for (size_t start = 0; start <= log.size(); ++start) {
    // The loop includes the position after the last line, whose page is the empty list. A log of
    // two lines thus gets answers for starts 0, 1 and 2, each with both limits.
    logFrom(start, "1000");
    logFrom(start, "0");
  }
}

void cannedCommands::runningTask(const std::string& upid) {
  const std::string node = upid.substr(5, upid.find(':', 5) - 5);
  const std::string base = "/nodes/" + node + "/tasks/" + upid;
  read(base + "/status", R"({"status":"running"})");
  read(base + "/log", "[]", {"--start", "0", "--limit", "1000"});
}

const cannedAnswer* cannedCommands::find(const std::string& name,
                                         const std::vector<std::string>& args) {
  // Recorded before the lookup, so calls() also lists the commands that had no answer.
  calls_.push_back(joined(name, args));
  std::vector<std::string> argv = {name};
  argv.insert(argv.end(), args.begin(), args.end());
  auto it = answers_.find(argv);
  if (it == answers_.end()) {
    unmatched_.push_back(calls_.back());
    return nullptr;
  }
  return &it->second;
}

// The time limit is ignored. A failing command gives its output and error text joined in one
// string, while a successful one gives only its output.
runResult cannedCommands::run(std::chrono::milliseconds, const std::string& name,
                              const std::vector<std::string>& args) {
  const cannedAnswer* a = find(name, args);
  // Without Ran set, this looks to the flow like a program that could not be started, unlike a
  // canned failure, which did run and exited with 1.
  if (a == nullptr) return {{}, fail("exec: \"" + name + "\": no canned answer")};
  if (a->Failure.empty()) return {a->Stdout, {}};
  return {a->Stdout + a->Stderr, failureInfo{.Text = a->Failure, .Ran = true, .ExitCode = 1}};
}

// Unlike run(), a failure here keeps the error text apart from the output, inside the failure
// itself.
stdoutResult cannedCommands::runStdout(std::chrono::milliseconds, const std::string& name,
                                       const std::vector<std::string>& args) {
  const cannedAnswer* a = find(name, args);
  if (a == nullptr) return {{}, fail("exec: \"" + name + "\": no canned answer")};
  if (a->Failure.empty()) return {a->Stdout, {}};
  return {a->Stdout,
          failureInfo{.Text = a->Failure, .Ran = true, .Stderr = a->Stderr, .ExitCode = 1}};
}

// A program counts as installed once some answer starts with its name; pvesh also does when only
// tasks were given.
bool cannedCommands::installed(const std::string& name) {
  for (const auto& [argv, answer] : answers_)
    if (argv.front() == name) return true;
  return name == "pvesh" && !tasks_.empty();
}

// Starts a real child, so the flow can follow and outlast it like any other. The word sh after the
// script is $0, which makes the output $1, the error text $2, the exit code $3, the seconds to run
// $4, the gate $5 and the ending $6.
result<detachedChild> cannedCommands::start(const std::vector<std::string>& args) {
  calls_.push_back(joined("pvesh", args));
  requests_.push_back(calls_.back());
  auto it = tasks_.find(args);
  if (it == tasks_.end()) {
    unmatched_.push_back(calls_.back());
    return fail("exec: \"pvesh\": no canned answer");
  }
  const cannedTask& t = it->second;
  // An empty gate means the task is not held: the script then skips the wait, and the ending with
  // it.
  std::string gate;
  if (t.HeldUntilReleased) {
    // releaseTasks may be called from another thread, such as a screen cue's, while the flow is
    // starting a task.
    const std::lock_guard<std::mutex> lock(gateMutex_);
    if (!gate_) {
      // A fresh gate, locked until releaseTasks: a held request that starts
      // after a release is held again.
      const std::string dir = scratchDir("tarnfold-gate");
      gateDirs_.push_back(dir);
      gateFile_ = dir + "/gate";
      // The lock belongs to the open file, not to the process. O_CLOEXEC keeps the shell from
      // inheriting the descriptor, since its copy would keep the gate shut after a release.
      gate_ = uniqueFd(::open(gateFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
      if (!gate_ || ::flock(gate_.get(), LOCK_EX) != 0) {
        ADD_FAILURE() << "could not lock the gate of held requests";
        gate_.reset();
      }
    }
    if (gate_) gate = gateFile_;
  }
  // The texts travel as arguments, never inside the script.
  return startDetached(
      "sh", {"-c",
             "printf %s \"$1\"; printf %s \"$2\" >&2; "
             "if [ -n \"$5\" ]; then flock -s \"$5\" true 2>/dev/null; printf %s \"$6\"; fi; "
             "if [ \"$4\" -gt 0 ]; then sleep \"$4\"; fi; exit \"$3\"",
             "sh", t.Stdout, t.Stderr, std::to_string(t.ExitCode), std::to_string(t.RunsForSeconds),
             gate, t.Ending});
}

consoleSession::consoleSession(std::string node)
    : savedTmpDir_(temporaryDirectory), savedNode_(nodeName), dir_(scratchDir("tarnfold-session")) {
  if (dir_.empty()) ADD_FAILURE() << "could not make the session's temporary directory";
  compilePatterns();
  // The members above have already saved the old directory and node name, so both can be
  // overwritten from here on.
  temporaryDirectory = dir_;
  nodeName = std::move(node);
  log_.emplace(dir_ + "/action.log");
}

consoleSession::~consoleSession() {
  // The log's scope ends first, because its file lies in the directory removed below.
  log_.reset();
  temporaryDirectory = savedTmpDir_;
  nodeName = savedNode_;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> consoleSession::actionLog() const {
  std::vector<std::string> out;
  std::istringstream in(fileContent(dir_ + "/action.log"));
  for (std::string line; std::getline(in, line);) {
    // "STAMP MESSAGE": the stamp holds no blank.
    size_t blank = line.find(' ');
    out.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
  }
  return out;
}

std::vector<std::string> consoleSession::leftFiles() const {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code makes an unreadable directory count as empty. Directory order is not defined,
  // so the names are sorted before they are returned.
  for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
    const std::string name = e.path().filename().string();
    if (name != "action.log") out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Redirects the descriptors themselves, so child processes read and write the files too. They are
// put back after fn, so fn has to return normally.
std::string onTerminal(const std::function<void()>& fn, const std::string& input) {
  const std::string dir = scratchDir("tarnfold-terminal");
  const std::string outPath = dir + "/out", inPath = dir + "/in";
  std::ofstream(inPath, std::ios::binary) << input;
  // Text already buffered belongs to the real output; left unflushed, it would land in the file.
  std::fflush(stdout);
  {
    // The copies get numbers from 3 up, clear of the standard descriptors, and are closed in any
    // program the flow starts.
    uniqueFd savedOut(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    uniqueFd savedIn(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
    uniqueFd out(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    uniqueFd in(::open(inPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (savedOut && savedIn && out && in) {
      ::dup2(out.get(), STDOUT_FILENO);
      ::dup2(in.get(), STDIN_FILENO);
      fn();
      // Must come before the real output is put back, or the last buffered text would miss the
      // file.
      std::fflush(stdout);
      ::dup2(savedOut.get(), STDOUT_FILENO);
      ::dup2(savedIn.get(), STDIN_FILENO);
    } else {
      ADD_FAILURE() << "could not redirect the terminal for the test";
    }
  }
  std::string written = fileContent(outPath);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return written;
}

// Runs fn on the caller's thread while a second one reads the screen through a pipe. When the text
// of cue.Shows appears, cue.Then runs on the reader's thread, with fn still at work.
std::string onTerminalWith(const std::function<void()>& fn, const screenCue& cue,
                           const std::string& input) {
  const std::string dir = scratchDir("tarnfold-terminal");
  const std::string inPath = dir + "/in";
  std::ofstream(inPath, std::ios::binary) << input;
  int screenEnds[2], doneEnds[2];
  if (::pipe2(screenEnds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "could not make the screen's pipe";
    return {};
  }
  uniqueFd screenRead(screenEnds[0]), screenWrite(screenEnds[1]);
  // The second pipe tells the reader that fn has returned. The end of the screen's pipe is not
  // enough, as a child left behind may still hold its writing end.
  if (::pipe2(doneEnds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "could not make the screen's pipe";
    return {};
  }
  uniqueFd doneRead(doneEnds[0]), doneWrite(doneEnds[1]);

  // Only the reader touches these until it is joined.
  std::string screen;
  bool cueTaken = false, cueMissed = false;
  std::thread reader([&] {
    // The 30 seconds limit only the wait for the cue; once it is taken, poll waits without a
    // limit.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      int timeout = -1;
      if (!cueTaken) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(bound - std::chrono::steady_clock::now());
        // Rounding up keeps a wait of less than a millisecond from becoming 0 and spinning. The
        // floor of 0 matters because poll takes a negative timeout as no limit.
        timeout = static_cast<int>(std::max<long long>(0, left.count()));
      }
      pollfd fds[2] = {{screenRead.get(), POLLIN, 0}, {doneRead.get(), POLLIN, 0}};
      const int n = ::poll(fds, 2, timeout);
      // A signal may break off the wait; the next round works out the time left from the same
      // bound.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      // The cue is acted on even when its text never came, so a flow that waits for it can still
      // end; cueMissed makes the test fail later.
      if (n == 0) {
        cueMissed = cueTaken = true;
        cue.Then();
        continue;
      }
      // The screen is looked at before the done pipe, so output already written is read before the
      // loop can end.
      if (fds[0].revents != 0) {
        char buf[4096];
        const ssize_t got = ::read(screenRead.get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // every writer is gone
        screen.append(buf, static_cast<size_t>(got));
        // Searches everything read so far, because the cue's text may be split between two reads.
        if (!cueTaken && screen.find(cue.Shows) != std::string::npos) {
          cueTaken = true;
          cue.Then();
        }
        continue;
      }
      // The flow has returned and nothing more is there to read.
      if (fds[1].revents != 0) break;
    }
  });

  std::fflush(stdout);
  {
    uniqueFd savedOut(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    uniqueFd savedIn(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
    uniqueFd in(::open(inPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (savedOut && savedIn && in) {
      ::dup2(screenWrite.get(), STDOUT_FILENO);
      ::dup2(in.get(), STDIN_FILENO);
      fn();
      std::fflush(stdout);
      ::dup2(savedOut.get(), STDOUT_FILENO);
      ::dup2(savedIn.get(), STDIN_FILENO);
    } else {
      ADD_FAILURE() << "could not redirect the terminal for the test";
    }
  }
  // Standard output is restored by now, so this closes the test's last writing end. The byte must
  // be sent before the join, or the reader could wait forever.
  screenWrite.reset();
  const char done = 1;
  if (::write(doneWrite.get(), &done, 1) != 1) ADD_FAILURE() << "could not end the screen's reader";
  reader.join();
  // A cue the screen never showed, in time or at all, means the flow went
  // another way than the test says.
  if (cueMissed || !cueTaken)
    ADD_FAILURE() << "the screen never showed: " << cue.Shows << "\nit showed: " << screen;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return screen;
}

caughtInterrupts::caughtInterrupts() {
  // With a null new action sigaction only reads the current one, which the destructor puts back.
  if (::sigaction(SIGINT, nullptr, &previous_) != 0 || !interrupts::create())
    ADD_FAILURE() << "could not catch interrupts";
  interrupts::registerInterrupt();
  // Takes any interrupts left from before, so the test sees only its own.
  while (interrupts::tryTake()) {
  }
}

caughtInterrupts::~caughtInterrupts() {
  // Emptied before the old action returns, so no interrupt is left over for the next test.
  while (interrupts::tryTake()) {
  }
  ::sigaction(SIGINT, &previous_, nullptr);
}

programTimings briskTimings() {
  using std::chrono::milliseconds;
  // Works on a copy, so the program's timings stay as they are. Six waits drop to 5 ms and the
  // rest keep their current values.
  programTimings t = timings();
  t.FollowInterval = t.FindInterval = t.AnswerGrace = t.StatusPollInterval = t.SettleTime =
      t.EndLookInterval = milliseconds(5);
  return t;
}

}  // namespace tarnfold::testkit

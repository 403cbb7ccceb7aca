#include "support/scripted.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/pvesh.h"
#include "os/process.h"
#include "os/session.h"
#include "text/patterns.h"

namespace tarnfold::testkit {

namespace {

const std::vector<std::string> boxOptions = {"--menu", "--msgbox", "--yesno", "--inputbox",
                                             "--textbox"};

std::string joined(const std::string& name, const std::vector<std::string>& args) {
  std::string out = name;
  for (const std::string& a : args) out += " " + a;
  return out;
}

std::string fileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh directory under the test's TMPDIR.
std::string scratchDir(const char* what) {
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
    savedTmpDir_ = std::exchange(tmpDir, dir_);
  }
  void TearDown() override {
    tmpDir = savedTmpDir_;
    log_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::string dir_, savedTmpDir_;
  std::optional<scopedActionLog> log_;
};

[[maybe_unused]] testing::Environment* const scratchLog =
    testing::AddGlobalTestEnvironment(new scratchLogEnvironment);

}  // namespace

std::string shownDialog::kind() const {
  for (const std::string& a : Args)
    if (std::find(boxOptions.begin(), boxOptions.end(), a) != boxOptions.end()) return a;
  return {};
}

std::string shownDialog::title() const {
  auto at = std::find(Args.begin(), Args.end(), "--title");
  return at != Args.end() && at + 1 != Args.end() ? *(at + 1) : std::string();
}

std::string shownDialog::text() const {
  auto at = std::find(Args.begin(), Args.end(), "--");
  return at != Args.end() && at + 1 != Args.end() ? *(at + 1) : std::string();
}

std::vector<std::string> shownDialog::items() const {
  if (kind() != "--menu") return {};
  // "--", the prompt, the height, the width and the list height come first.
  auto at = std::find(Args.begin(), Args.end(), "--");
  if (Args.end() - at < 5) return {};
  return std::vector<std::string>(at + 5, Args.end());
}

std::vector<std::string> shownDialog::tags() const {
  std::vector<std::string> all = items(), out;
  for (size_t i = 0; i < all.size(); i += 2) out.push_back(all[i]);
  return out;
}

bool shownDialog::defaultNo() const {
  auto end = std::find(Args.begin(), Args.end(), "--");
  return std::find(Args.begin(), end, "--defaultno") != end;
}

std::string shownDialog::summary() const { return kind().substr(2) + " \"" + title() + "\""; }

scriptedDialogs::scriptedDialogs(std::vector<scriptedAnswer> answers, termSizeResult size)
    : answers_(answers.begin(), answers.end()), size_(size) {}

// The script is the flow's whole path: a dialog past its end, or an answer
// never asked for, means the flow went another way than the test says.
scriptedDialogs::~scriptedDialogs() {
  if (unscripted_ > 0) ADD_FAILURE() << unscripted_ << " dialog(s) shown past the script";
  if (!answers_.empty()) ADD_FAILURE() << answers_.size() << " scripted answer(s) never asked for";
}

std::optional<std::string> scriptedDialogs::show(const std::vector<std::string>& args,
                                                 bool wantsAnswer) {
  shown_.push_back({args, {}});
  if (shown_.back().kind() == "--textbox")
    shown_.back().Textbox = fileContent(shown_.back().text());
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

std::string scriptedDialogs::lastView() const {
  for (auto it = shown_.rbegin(); it != shown_.rend(); ++it)
    if (it->kind() == "--textbox") return it->Textbox;
  return {};
}

cannedCommands::cannedCommands() = default;
// A command the test did not foresee is a fault of the test (or of the flow):
// the flow has already seen it fail, and the test fails too.
cannedCommands::~cannedCommands() {
  for (const std::string& call : unmatched_) ADD_FAILURE() << "no canned answer for: " << call;
}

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

void cannedCommands::readFails(const std::string& path, std::string failure, std::string stderrText,
                               std::vector<std::string> params) {
  answer(pveshRead(path, std::move(params)), {{}, std::move(failure), std::move(stderrText)});
}

void cannedCommands::task(std::vector<std::string> args, cannedTask t) {
  tasks_[withJSONOutput(std::move(args))] = std::move(t);
}

void cannedCommands::endedTask(const std::string& upid, const std::string& exitStatus,
                               const std::vector<std::string>& log) {
  const std::string node = upid.substr(5, upid.find(':', 5) - 5);
  const std::string base = "/nodes/" + node + "/tasks/" + upid;
  read(base + "/status", R"({"status":"stopped","exitstatus":")" + exitStatus + R"("})");
  const auto logFrom = [&](size_t start, const char* limit) {
    std::string page = "[";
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
    logFrom(start, "1000");
    logFrom(start, "0");
  }
}

const cannedAnswer* cannedCommands::find(const std::string& name,
                                         const std::vector<std::string>& args) {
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

runResult cannedCommands::run(std::chrono::milliseconds, const std::string& name,
                              const std::vector<std::string>& args) {
  const cannedAnswer* a = find(name, args);
  if (a == nullptr) return {{}, fail("exec: \"" + name + "\": no canned answer")};
  if (a->Failure.empty()) return {a->Stdout, {}};
  return {a->Stdout + a->Stderr, failureInfo{.Text = a->Failure, .Ran = true, .ExitCode = 1}};
}

stdoutResult cannedCommands::runStdout(std::chrono::milliseconds, const std::string& name,
                                       const std::vector<std::string>& args) {
  const cannedAnswer* a = find(name, args);
  if (a == nullptr) return {{}, fail("exec: \"" + name + "\": no canned answer")};
  if (a->Failure.empty()) return {a->Stdout, {}};
  return {a->Stdout,
          failureInfo{.Text = a->Failure, .Ran = true, .Stderr = a->Stderr, .ExitCode = 1}};
}

bool cannedCommands::installed(const std::string& name) {
  for (const auto& [argv, answer] : answers_)
    if (argv.front() == name) return true;
  return name == "pvesh" && !tasks_.empty();
}

result<detachedChild> cannedCommands::start(const std::vector<std::string>& args) {
  calls_.push_back(joined("pvesh", args));
  requests_.push_back(calls_.back());
  auto it = tasks_.find(args);
  if (it == tasks_.end()) {
    unmatched_.push_back(calls_.back());
    return fail("exec: \"pvesh\": no canned answer");
  }
  const cannedTask& t = it->second;
  // The texts travel as arguments, never inside the script.
  return startDetached("sh", {"-c",
                              "printf %s \"$1\"; printf %s \"$2\" >&2; "
                              "if [ \"$4\" -gt 0 ]; then sleep \"$4\"; fi; exit \"$3\"",
                              "sh", t.Stdout, t.Stderr, std::to_string(t.ExitCode),
                              std::to_string(t.RunsForSeconds)});
}

consoleSession::consoleSession(std::string node)
    : savedTmpDir_(tmpDir), savedNode_(nodeName), dir_(scratchDir("tarnfold-session")) {
  if (dir_.empty()) ADD_FAILURE() << "could not make the session's temporary directory";
  compilePatterns();
  tmpDir = dir_;
  nodeName = std::move(node);
  log_.emplace(dir_ + "/action.log");
}

consoleSession::~consoleSession() {
  log_.reset();
  tmpDir = savedTmpDir_;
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
  for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
    const std::string name = e.path().filename().string();
    if (name != "action.log") out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string onTerminal(const std::function<void()>& fn, const std::string& input) {
  const std::string dir = scratchDir("tarnfold-terminal");
  const std::string outPath = dir + "/out", inPath = dir + "/in";
  std::ofstream(inPath, std::ios::binary) << input;
  std::fflush(stdout);
  {
    uniqueFd savedOut(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    uniqueFd savedIn(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
    uniqueFd out(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    uniqueFd in(::open(inPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (savedOut && savedIn && out && in) {
      ::dup2(out.get(), STDOUT_FILENO);
      ::dup2(in.get(), STDIN_FILENO);
      fn();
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

}  // namespace tarnfold::testkit

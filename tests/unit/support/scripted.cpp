#include "support/scripted.h"

#include <algorithm>

namespace tarnfold::testing {

namespace {

const std::vector<std::string> boxOptions = {"--menu", "--msgbox", "--yesno", "--inputbox",
                                             "--textbox"};

std::string joined(const std::string& name, const std::vector<std::string>& args) {
  std::string out = name;
  for (const std::string& a : args) out += " " + a;
  return out;
}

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

scriptedDialogs::scriptedDialogs(std::vector<scriptedAnswer> answers, termSizeResult size)
    : answers_(answers.begin(), answers.end()), size_(size) {}

std::optional<std::string> scriptedDialogs::show(const std::vector<std::string>& args,
                                                 bool wantsAnswer) {
  shown_.push_back({args});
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

cannedCommands::cannedCommands() = default;

void cannedCommands::answer(std::vector<std::string> argv, cannedAnswer a) {
  answers_[std::move(argv)] = std::move(a);
}

void cannedCommands::read(const std::string& path, std::string json) {
  answer({"pvesh", "get", path, "--output-format", "json"}, {std::move(json), {}, {}});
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
  return {a->Stdout + a->Stderr, failureInfo{a->Failure, true, {}, 1}};
}

stdoutResult cannedCommands::runStdout(std::chrono::milliseconds, const std::string& name,
                                       const std::vector<std::string>& args) {
  const cannedAnswer* a = find(name, args);
  if (a == nullptr) return {{}, fail("exec: \"" + name + "\": no canned answer")};
  if (a->Failure.empty()) return {a->Stdout, {}};
  return {a->Stdout, failureInfo{a->Failure, true, a->Stderr, 1}};
}

bool cannedCommands::installed(const std::string& name) {
  for (const auto& [argv, answer] : answers_)
    if (argv.front() == name) return true;
  return false;
}

}  // namespace tarnfold::testing

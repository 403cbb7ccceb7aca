// Scripted stand-ins for the dialog program and the command runner, so that
// pickers, confirmations and flows run in-process: each dialog takes the next
// scripted answer and is recorded, each command gets its canned answer by its
// argument vector and is recorded.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "os/runner.h"
#include "ui/dialogs.h"

namespace tarnfold::testing {

// One dialog's answer: OK (or Yes) with a text, or a Cancel.
struct scriptedAnswer {
  bool OK = true;
  std::string Text;
};
inline scriptedAnswer choose(std::string text) { return {true, std::move(text)}; }
inline scriptedAnswer yes() { return {true, {}}; }
inline scriptedAnswer cancel() { return {false, {}}; }

// The dialogs shown, in order; the kind of each is its box option
// ("--menu", "--msgbox", "--yesno", "--inputbox", "--textbox").
struct shownDialog {
  std::vector<std::string> Args;
  std::string kind() const;
  std::string title() const;
  // The text after "--": the prompt, message or question.
  std::string text() const;
};

// A dialog without a scripted answer left is a fault of the test: it is
// recorded and answered with Cancel, so the flow under test ends.
class scriptedDialogs final : public dialogProgram {
 public:
  explicit scriptedDialogs(std::vector<scriptedAnswer> answers, termSizeResult size = {});
  std::optional<std::string> show(const std::vector<std::string>& args, bool wantsAnswer) override;
  termSizeResult size() override { return size_; }

  const std::vector<shownDialog>& shown() const { return shown_; }
  std::vector<std::string> kinds() const;
  bool exhausted() const { return answers_.empty(); }
  int unscripted() const { return unscripted_; }

 private:
  std::deque<scriptedAnswer> answers_;
  termSizeResult size_;
  std::vector<shownDialog> shown_;
  scriptedDialogs* self_ = this;
  int unscripted_ = 0;
  scopedDialogProgram installed_{*self_};
};

// A canned command answer: standard output, and a failure text (with the
// standard error a real child would have written) when the command fails.
struct cannedAnswer {
  std::string Stdout;
  std::string Failure;  // empty: exit 0
  std::string Stderr;
};

// Commands are matched by their whole argument vector, program name first.
// An unmatched command fails like a missing program and is recorded.
class cannedCommands final : public commandRunner {
 public:
  cannedCommands();
  void answer(std::vector<std::string> argv, cannedAnswer a);
  // The answer to `pvesh get PATH --output-format json`.
  void read(const std::string& path, std::string json);

  runResult run(std::chrono::milliseconds timeout, const std::string& name,
                const std::vector<std::string>& args) override;
  stdoutResult runStdout(std::chrono::milliseconds timeout, const std::string& name,
                         const std::vector<std::string>& args) override;
  bool installed(const std::string& name) override;

  // Every command run, as "name arg arg ...".
  const std::vector<std::string>& calls() const { return calls_; }
  const std::vector<std::string>& unmatched() const { return unmatched_; }

 private:
  const cannedAnswer* find(const std::string& name, const std::vector<std::string>& args);
  std::map<std::vector<std::string>, cannedAnswer> answers_;
  std::vector<std::string> calls_;
  std::vector<std::string> unmatched_;
  cannedCommands* self_ = this;
  scopedCommandRunner installed_{*self_};
};

}  // namespace tarnfold::testing

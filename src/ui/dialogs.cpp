#include "ui/dialogs.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/capture.h"
#include "os/process.h"
#include "os/runner.h"
#include "os/termination.h"
#include "text/textfmt.h"

namespace tarnfold {

namespace {

bool parsePositive(const std::string& s, int& out) {
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v <= 0) return false;
  out = v;
  return true;
}

// A child on the program's terminal: a dialog, or stty asked for the
// terminal's size.
struct terminalChild {
  std::string Name;               // looked up on PATH
  std::vector<std::string> Argv;  // Argv[0] included
  int AnswerFd = -1;              // 3 (a dialog's answer) or 1 (stty's); -1: none
  bool QuietErrors = false;       // standard error to /dev/null, not the terminal
};

struct terminalChildEnd {
  int Status = 0;      // the raw wait status
  std::string Answer;  // what it wrote to its AnswerFd
};

// Runs `c` to its end; a child that could not be started gives why. No
// dialog has a time limit: the operator may take as long as they like. The
// answer is read while the child runs, so that no answer, however long, can
// stall it on a full pipe.
result<terminalChildEnd> runOnTerminal(const terminalChild& c) {
  std::optional<std::string> path = lookPath(c.Name);
  if (!path) return fail(notOnPathText(c.Name));
  outputSink answer;
  outputCapture pipes;
  if (c.AnswerFd >= 0 && !pipes.addPipe(answer, {c.AnswerFd}))
    return fail("pipe: " + systemErrorText(errno));
  spawnSpec launch;
  launch.Path = *path;
  launch.Argv = c.Argv;
  uniqueFd devNull;
  if (c.QuietErrors) {
    devNull.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    launch.Stderr = devNull.get();
  }
  captured ran = pipes.run(std::move(launch), std::chrono::steady_clock::time_point::max());
  if (ran.StartFailure) return *ran.StartFailure;
  return terminalChildEnd{ran.WaitStatus, answer.take()};
}

// One whiptail child: `args` as given, its answer read back when wanted.
result<terminalChildEnd> runWhiptail(const std::vector<std::string>& args, bool wantsAnswer) {
  terminalChild child;
  child.Name = "whiptail";
  child.Argv.reserve(args.size() + 3);
  child.Argv.push_back("whiptail");
  if (wantsAnswer) {
    child.Argv.insert(child.Argv.end(), {"--output-fd", "3"});
    child.AnswerFd = 3;
  }
  child.Argv.insert(child.Argv.end(), args.begin(), args.end());
  return runOnTerminal(child);
}

// A dialog that cannot be started (whiptail gone, a pipe refused, or an
// argument over the kernel's limit, E2BIG) must not pass for a Cancel: the
// screen would just return to the menu and the operator would think there
// was nothing to choose. The report is a small box of its own, which starts
// where the big one could not; when even that fails, standard error is what
// is left.
void reportUnshown(const std::string& why) {
  const std::string text = "Could not show a dialog: " + cutTo(why, 500);
  boxGeometry box = textBoxSize(text, 70, terminalSize());
  if (runWhiptail({"--title", "Error", "--msgbox", "--", text, std::to_string(box.Height),
                   std::to_string(box.Width)},
                  false))
    return;
  const std::string line = "tarnfold: " + text + "\n";
  ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  (void)written;
}

bool exitedZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The widest box a menu asks for is 110 columns; a label beyond that is
// never seen, and a huge one (a guest named with a megabyte of text) would
// push the argument vector past the kernel's limit.
constexpr size_t labelLimit = 110;

std::string fittedLabel(const std::string& label) {
  if (codePoints(label) <= labelLimit) return label;
  return cutTo(label, labelLimit - 3) + "...";
}

// The offered tag that `answer` stands for. whiptail writes the tag as it
// was given and the answer comes back trimmed, so a tag with white space at
// either end is recognised by its trimmed form when that is unambiguous.
std::optional<std::string> offeredTag(const std::vector<std::string>& items,
                                      const std::string& answer) {
  const size_t pairs = items.size() / 2;
  for (size_t i = 0; i < pairs; ++i)
    if (items[2 * i] == answer) return items[2 * i];
  std::optional<std::string> found;
  for (size_t i = 0; i < pairs; ++i) {
    if (trimSpace(items[2 * i]) != answer) continue;
    if (found && *found != items[2 * i]) return std::nullopt;
    found = items[2 * i];
  }
  return found;
}

terminalSizeResult sttySize();

// whiptail on the program's own terminal.
class whiptailProgram final : public dialogProgram {
 public:
  std::optional<std::string> show(const std::vector<std::string>& args, bool wantsAnswer) override {
    result<terminalChildEnd> end = runWhiptail(args, wantsAnswer);
    if (!end) {
      reportUnshown(end.error().Text);
      return std::nullopt;
    }
    if (!exitedZero(end->Status)) {
      termination::noticeHangUp();
      return std::nullopt;
    }
    return trimSpace(end->Answer);
  }
  terminalSizeResult size() override { return sttySize(); }
};

dialogProgram*& installedProgram() {
  static whiptailProgram real;
  static dialogProgram* current = &real;
  return current;
}

dialogProgram& program() { return *installedProgram(); }

}  // namespace

scopedDialogProgram::scopedDialogProgram(dialogProgram& p)
    : scopedReplacement(installedProgram(), p) {}

std::optional<std::string> whiptailOK(const std::vector<std::string>& args) {
  return program().show(args, true);
}

std::string whiptail(const std::vector<std::string>& args) {
  return whiptailOK(args).value_or(std::string());
}

int boxHeight(const std::string& text, int width) {
  int height = 6;
  // A terminal a few columns wide leaves no room for text at all; each byte
  // then counts as a line rather than dividing by zero.
  size_t divisor = static_cast<size_t>(std::max(width - 6, 1));
  for (const std::string& line : splitLines(text)) {
    height += static_cast<int>(line.size() / divisor) + 1;
  }
  return height;
}

boxGeometry textBoxSize(const std::string& text, int width, terminalSizeResult term) {
  int w = std::min(width, term.Cols);
  return {std::min(boxHeight(text, w), term.Rows), w};
}

menuGeometry menuSize(const std::string& prompt, size_t itemTexts, terminalSizeResult term) {
  int lines = static_cast<int>(std::count(prompt.begin(), prompt.end(), '\n'));
  int listHeight = static_cast<int>(std::min<size_t>(itemTexts / 2, 14));
  // The prompt and the frame take lines + 8 rows; the list gets what is
  // left, but always at least one line when there is anything to show.
  int spare = term.Rows - lines - 8;
  if (listHeight > spare) listHeight = std::max(spare, std::min(listHeight, 1));
  int width = std::min(std::clamp(term.Cols - 4, 60, 110), term.Cols);
  return {std::min(lines + listHeight + 8, term.Rows), width, listHeight};
}

bool menuFitsOneCall(const std::string& prompt, const std::vector<std::string>& items) {
  // execve counts each string with its terminating NUL and a pointer to it.
  const auto cost = [](size_t bytes) { return bytes + 1 + sizeof(char*); };
  // The program's name, the answer descriptor, title, box option, "--",
  // the three sizes: a few short strings beside the prompt and the items.
  constexpr size_t fixedArguments = 12;
  constexpr size_t fixedBytes = fixedArguments * (16 + 1 + sizeof(char*));
  size_t total = fixedBytes + cost(prompt.size());
  const size_t pairs = items.size() / 2;
  for (size_t i = 0; i < pairs; ++i)
    total += cost(items[2 * i].size()) + cost(fittedLabel(items[2 * i + 1]).size());
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) total += cost(std::strlen(*e));
  const long limit = ::sysconf(_SC_ARG_MAX);
  return limit <= 0 || total <= static_cast<size_t>(limit);
}

std::string menu(const std::string& title, const std::string& prompt,
                 const std::vector<std::string>& items) {
  return menu(title, prompt, items, "");
}

std::string menu(const std::string& title, const std::string& prompt,
                 const std::vector<std::string>& items, const std::string& defaultItem) {
  menuGeometry geometry = menuSize(prompt, items.size(), terminalSize());
  std::vector<std::string> args = {"--title", title};
  // Only a tag that is offered is passed. One that begins with "-" is left
  // out: whiptail could read it as an option of its own, and the cursor on
  // the first entry is the worst that leaving it out does.
  if (!defaultItem.empty() && defaultItem[0] != '-')
    if (std::optional<std::string> tag = offeredTag(items, defaultItem))
      args.insert(args.end(), {"--default-item", *tag});
  // "--" ends whiptail's options: a prompt, tag or label that begins with a
  // hyphen (a pool named "-5", a snapshot described as "--default-item")
  // is then only ever text.
  args.insert(args.end(), {"--menu", "--", prompt, std::to_string(geometry.Height),
                           std::to_string(geometry.Width), std::to_string(geometry.ListHeight)});
  // An odd last text is no pair and is not shown.
  const size_t pairs = items.size() / 2;
  for (size_t i = 0; i < pairs; ++i) {
    args.push_back(items[2 * i]);
    args.push_back(fittedLabel(items[2 * i + 1]));
  }
  // Only a tag that was offered is an answer; anything else would send the
  // caller looking for an entry that is not there. The menu is shown again,
  // as after any answer that leads nowhere; a dialog program that keeps
  // answering with something else is reported after a few tries.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::optional<std::string> answer = whiptailOK(args);
    if (!answer) return {};
    if (std::optional<std::string> tag = offeredTag(items, *answer)) return *tag;
    // An OK without any answer chose nothing, as a Cancel does.
    if (answer->empty()) return {};
  }
  message("Error", "The menu kept answering with entries it did not offer. Nothing was done.");
  return {};
}

void message(const std::string& title, const std::string& text) {
  boxGeometry box = textBoxSize(text, 70, terminalSize());
  whiptail({"--title", title, "--msgbox", "--", text, std::to_string(box.Height),
            std::to_string(box.Width)});
}

std::optional<std::string> inputValue(const std::string& title, const std::string& prompt) {
  // Two more rows than the prompt needs, for the entry field.
  terminalSizeResult term = terminalSize();
  int width = std::min(72, term.Cols);
  int height = std::min(boxHeight(prompt, width) + 2, term.Rows);
  return whiptailOK({"--title", title, "--inputbox", "--", prompt, std::to_string(height),
                     std::to_string(width)});
}

std::optional<std::string> inputValue(const std::string& title, const std::string& prompt,
                                      const std::string& initial) {
  if (initial.empty()) return inputValue(title, prompt);
  terminalSizeResult term = terminalSize();
  int width = std::min(72, term.Cols);
  int height = std::min(boxHeight(prompt, width) + 2, term.Rows);
  return whiptailOK({"--title", title, "--inputbox", "--", prompt, std::to_string(height),
                     std::to_string(width), initial});
}

bool confirmAction(const std::string& text, bool destructive) {
  std::vector<std::string> args = {"--title", "Confirm"};
  if (destructive) args.push_back("--defaultno");
  boxGeometry box = textBoxSize(text, 70, terminalSize());
  args.insert(args.end(),
              {"--yesno", "--", text, std::to_string(box.Height), std::to_string(box.Width)});
  return program().show(args, false).has_value();
}

terminalSizeResult terminalSize() { return program().size(); }

namespace {

terminalSizeResult sttySize() {
  terminalSizeResult fallback;
  // stty reads the terminal on its standard input, which it shares with the
  // program; its complaints (no terminal) are not for the screen.
  result<terminalChildEnd> end = runOnTerminal({"stty", {"stty", "size"}, 1, true});
  if (!end || !exitedZero(end->Status)) return fallback;
  const std::string& text = end->Answer;

  std::vector<std::string> fields;
  std::string field;
  for (char c : text + " ") {
    if (isSpace(c)) {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  terminalSizeResult size;
  if (fields.size() != 2 || !parsePositive(fields[0], size.Rows) ||
      !parsePositive(fields[1], size.Cols)) {
    return fallback;
  }
  return size;
}

}  // namespace

}  // namespace tarnfold

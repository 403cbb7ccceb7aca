#include "host/dialogs.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/process.h"
#include "host/runner.h"
#include "host/textfmt.h"

namespace tarnfold {

namespace {

// Reads a descriptor to end of file, retrying interrupted reads.
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return out;
    }
  }
}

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

}  // namespace

dialogAnswer whiptailOK(const std::vector<std::string>& args) {
  std::optional<pipePair> answer = makePipe();
  if (!answer) return {};
  std::optional<std::string> path = lookPath("whiptail");
  if (!path) return {};

  spawnSpec launch;
  launch.Path = *path;
  launch.Argv = {"whiptail", "--output-fd", "3"};
  launch.Argv.insert(launch.Argv.end(), args.begin(), args.end());
  launch.Fd3 = answer->Write.get();
  error startFailure;
  std::optional<childProcess> child = spawnChild(launch, startFailure);
  // The program's copy of the write end goes at once, so that reading meets
  // end of file when the dialog ends. Reading while the dialog runs means no
  // answer, however long, can stall it on a full pipe.
  answer->Write.reset();
  if (!child) return {};
  std::string text = readAll(answer->Read.get());
  answer->Read.reset();
  int status = child->wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {trimSpace(text), true};
}

std::string whiptail(const std::vector<std::string>& args) { return whiptailOK(args).Text; }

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

boxGeometry textBoxSize(const std::string& text, int width, termSizeResult term) {
  int w = std::min(width, term.Cols);
  return {std::min(boxHeight(text, w), term.Rows), w};
}

menuGeometry menuSize(const std::string& prompt, size_t itemTexts, termSizeResult term) {
  int lines = static_cast<int>(std::count(prompt.begin(), prompt.end(), '\n'));
  int listHeight = static_cast<int>(std::min<size_t>(itemTexts / 2, 14));
  // The prompt and the frame take lines + 8 rows; the list gets what is
  // left, but always at least one line when there is anything to show.
  int spare = term.Rows - lines - 8;
  if (listHeight > spare) listHeight = std::max(spare, std::min(listHeight, 1));
  int width = std::min(std::clamp(term.Cols - 4, 60, 110), term.Cols);
  return {std::min(lines + listHeight + 8, term.Rows), width, listHeight};
}

std::string menu(const std::string& title, const std::string& prompt,
                 const std::vector<std::string>& items) {
  menuGeometry g = menuSize(prompt, items.size(), termSize());
  std::vector<std::string> args = {"--title",
                                   title,
                                   "--menu",
                                   prompt,
                                   std::to_string(g.Height),
                                   std::to_string(g.Width),
                                   std::to_string(g.ListHeight)};
  // An odd last text is no pair and is not shown.
  args.insert(args.end(), items.begin(), items.begin() + static_cast<long>(items.size() / 2 * 2));
  return whiptail(args);
}

void message(const std::string& title, const std::string& text) {
  boxGeometry box = textBoxSize(text, 70, termSize());
  whiptail(
      {"--title", title, "--msgbox", text, std::to_string(box.Height), std::to_string(box.Width)});
}

dialogAnswer inputValue(const std::string& title, const std::string& prompt) {
  // Two more rows than the prompt needs, for the entry field.
  termSizeResult term = termSize();
  int width = std::min(72, term.Cols);
  int height = std::min(boxHeight(prompt, width) + 2, term.Rows);
  return whiptailOK(
      {"--title", title, "--inputbox", prompt, std::to_string(height), std::to_string(width)});
}

bool confirmAction(const std::string& text, bool destructive) {
  std::optional<std::string> path = lookPath("whiptail");
  if (!path) return false;
  spawnSpec launch;
  launch.Path = *path;
  launch.Argv = {"whiptail", "--title", "Confirm"};
  if (destructive) launch.Argv.push_back("--defaultno");
  boxGeometry box = textBoxSize(text, 70, termSize());
  launch.Argv.insert(launch.Argv.end(),
                     {"--yesno", text, std::to_string(box.Height), std::to_string(box.Width)});
  error startFailure;
  std::optional<childProcess> child = spawnChild(launch, startFailure);
  if (!child) return false;
  int status = child->wait();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

termSizeResult termSize() {
  termSizeResult fallback;
  std::optional<std::string> path = lookPath("stty");
  if (!path) return fallback;
  std::optional<pipePair> out = makePipe();
  if (!out) return fallback;
  uniqueFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  spawnSpec launch;
  launch.Path = *path;
  launch.Argv = {"stty", "size"};
  launch.Stdout = out->Write.get();
  launch.Stderr = devNull.get();
  error startFailure;
  std::optional<childProcess> child = spawnChild(launch, startFailure);
  out->Write.reset();
  if (!child) return fallback;
  std::string text = readAll(out->Read.get());
  int status = child->wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fallback;

  std::vector<std::string> fields;
  std::string field;
  for (char c : text + " ") {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  termSizeResult size;
  if (fields.size() != 2 || !parsePositive(fields[0], size.Rows) ||
      !parsePositive(fields[1], size.Cols)) {
    return fallback;
  }
  return size;
}

}  // namespace tarnfold

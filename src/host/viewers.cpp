#include "host/viewers.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "host/dialogs.h"
#include "host/jsonindent.h"
#include "host/process.h"
#include "host/session.h"
#include "host/textfmt.h"

namespace tarnfold {

namespace {

constexpr auto viewerTimeout = std::chrono::seconds(120);

bool writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// whiptail's text box turns every backslash followed by "n" in the file into
// a line break, and has no escape for it (a doubled backslash stays two
// backslashes, and "\\n" still breaks after the first). An invisible WORD
// JOINER (U+2060, zero columns wide) between the two keeps them apart, so the
// box shows "C:\new" as written; nothing else in the text is touched.
constexpr std::string_view wordJoiner = "\xe2\x81\xa0";

bool writeViewFile(const std::string& path, std::string_view text) {
  uniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return false;
  // Gathered into a bounded buffer, so that a text with many such pairs
  // (a JSON document full of "\n" escapes) costs few writes and no copy of
  // the whole text.
  constexpr size_t bufferSize = 64 * 1024;
  std::string buffer;
  auto put = [&](std::string_view piece) {
    if (buffer.size() + piece.size() > bufferSize) {
      if (!writeAll(fd.get(), buffer)) return false;
      buffer.clear();
      if (piece.size() > bufferSize) return writeAll(fd.get(), piece);
    }
    buffer += piece;
    return true;
  };
  for (size_t at = text.find("\\n"); at != std::string_view::npos; at = text.find("\\n")) {
    if (!put(text.substr(0, at + 1)) || !put(wordJoiner)) return false;
    text.remove_prefix(at + 1);
  }
  return put(text) && writeAll(fd.get(), buffer);
}

// The text box as displayText sizes it, never larger than the terminal.
struct viewGeometry {
  int Height;
  int Width;
};

viewGeometry viewSize(termSizeResult size) {
  return {std::min(std::max(size.Rows - 4, 12), size.Rows),
          std::min(std::max(size.Cols - 4, 50), size.Cols)};
}

}  // namespace

void displayText(const std::string& title, const std::string& text) {
  std::string outputPath = tmpDir + "/output.txt";
  if (!writeViewFile(outputPath, text)) {
    message("Error", "Could not write command output to the temporary file.");
    return;
  }
  viewGeometry view = viewSize(termSize());
  whiptail({"--scrolltext", "--title", title, "--textbox", outputPath, std::to_string(view.Height),
            std::to_string(view.Width)});
}

int viewTextWidth() {
  // whiptail keeps two columns on each side of the text for the frame and
  // the scroll bar.
  return viewSize(termSize()).Width - 4;
}

std::string outputViewText(const runResult& r) {
  if (!r.Err) {
    if (isBlank(r.Output)) return "Command completed successfully; no output.\n";
    return r.Output;
  }
  if (r.Status < 0) return r.Output + "\n" + r.Err->Text + "\n";
  return r.Output + sprintfText("\nCommand exited with status %d.\n", r.Status);
}

std::string jsonViewText(const stdoutResult& r) {
  if (r.Err) return errText(*r.Err) + "\n";
  reindentResult json = reindentJSON(r.Stdout);
  if (json.Err) return "Could not format JSON:\n" + json.Err->Text + "\n\n" + r.Stdout;
  return json.Text + "\n";
}

void showOutput(const std::string& title, const std::string& name,
                const std::vector<std::string>& args) {
  displayText(title, outputViewText(run(viewerTimeout, name, args)));
}

void showJSON(const std::string& title, const std::string& name,
              const std::vector<std::string>& args) {
  displayText(title, jsonViewText(runStdout(viewerTimeout, name, args)));
}

void writeTerminal(std::string_view s) { writeAll(STDOUT_FILENO, s); }

void waitEnter() {
  writeTerminal("Press Enter to return to the menu...");
  // Keys pressed while a task ran are still queued in the terminal; the first
  // Enter among them would end this wait at once and take the result off the
  // screen unseen. Only a key pressed after the prompt is shown counts. On
  // input that is not a terminal this fails harmlessly.
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  // One byte at a time, so that nothing after the line is consumed.
  char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
  }
}

}  // namespace tarnfold

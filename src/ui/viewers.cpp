#include "ui/viewers.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "os/process.h"
#include "os/session.h"
#include "os/termination.h"
#include "os/timings.h"
#include "text/jsonindent.h"
#include "text/termsafe.h"
#include "text/textfmt.h"
#include "ui/dialogs.h"

namespace tarnfold {

namespace {

std::string viewPath() { return temporaryDirectory + "/output.txt"; }

uniqueFd openViewFile(const std::string& path) {
  return uniqueFd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// whiptail's text box turns every backslash followed by "n" in the file into
// a line break, and has no escape for it (a doubled backslash stays two
// backslashes, and "\\n" still breaks after the first). An invisible WORD
// JOINER (U+2060, zero columns wide) between the two keeps them apart, so the
// box shows "C:\new" as written; nothing else in the text is touched.
constexpr std::string_view wordJoiner = "\xe2\x81\xa0";

// The view file being written, in pieces that may split such a pair. Pieces
// are gathered into a bounded buffer, so that a text with many pairs (a JSON
// document full of "\n" escapes) costs few writes and no copy of the whole.
struct viewWriter {
  int Fd = -1;
  std::string Buffer;
  bool AfterBackslash = false;  // the last byte taken was a backslash
};

constexpr size_t viewBufferSize = 64 * 1024;

bool putBytes(viewWriter& w, std::string_view bytes) {
  if (w.Buffer.size() + bytes.size() > viewBufferSize) {
    if (!writeAll(w.Fd, w.Buffer)) return false;
    w.Buffer.clear();
    if (bytes.size() > viewBufferSize) return writeAll(w.Fd, bytes);
  }
  w.Buffer += bytes;
  return true;
}

bool putView(viewWriter& w, std::string_view text) {
  if (text.empty()) return true;
  if (w.AfterBackslash && text.front() == 'n' && !putBytes(w, wordJoiner)) return false;
  w.AfterBackslash = text.back() == '\\';
  for (size_t at = text.find("\\n"); at != std::string_view::npos; at = text.find("\\n")) {
    if (!putBytes(w, text.substr(0, at + 1)) || !putBytes(w, wordJoiner)) return false;
    text.remove_prefix(at + 1);
  }
  return putBytes(w, text);
}

bool finishView(viewWriter& w) { return writeAll(w.Fd, w.Buffer); }

bool writeFile(const std::string& path, const std::string& text) {
  uniqueFd fd = openViewFile(path);
  if (!fd) return false;
  viewWriter writer;
  writer.Fd = fd.get();
  return putView(writer, text) && finishView(writer);
}

void cannotWriteView() {
  message("Error", "Could not write command output to the temporary file.");
}

// The text box as displayText sizes it, never larger than the terminal.
struct viewGeometry {
  int Height;
  int Width;
};

viewGeometry viewSize(terminalSizeResult size) {
  return {std::min(std::max(size.Rows - 4, 12), size.Rows),
          std::min(std::max(size.Cols - 4, 50), size.Cols)};
}

void showViewFile(const std::string& title, const std::string& outputPath) {
  viewGeometry view = viewSize(terminalSize());
  whiptail({"--scrolltext", "--title", title, "--textbox", "--", outputPath,
            std::to_string(view.Height), std::to_string(view.Width)});
}

std::string notJSONText(const std::string& problem, const std::string& output) {
  return "Could not format JSON:\n" + problem + "\n\n" + output;
}

}  // namespace

void displayText(const std::string& title, const std::string& text) {
  std::string outputPath = viewPath();
  if (!writeFile(outputPath, text)) {
    cannotWriteView();
    return;
  }
  showViewFile(title, outputPath);
}

std::string outputViewText(const runResult& r) {
  if (!r.Error) {
    if (isBlank(r.Output)) return "Command completed successfully; no output.\n";
    return r.Output;
  }
  if (!r.Error->ExitCode) return r.Output + "\n" + r.Error->Text + "\n";
  return r.Output + sprintfText("\nCommand exited with status %d.\n", *r.Error->ExitCode);
}

std::string jsonViewText(const stdoutResult& r) {
  if (r.Error) return failureText(*r.Error) + "\n";
  result<std::string> json = reindentJSON(r.Stdout);
  if (!json) return notJSONText(json.error().Text, r.Stdout);
  return *json + "\n";
}

void showOutput(const std::string& title, const std::string& name,
                const std::vector<std::string>& args) {
  showWaitNotice(title);
  displayText(title, outputViewText(run(timings().ViewerTimeout, name, args)));
}

void showJSON(const std::string& title, const std::string& name,
              const std::vector<std::string>& args) {
  showWaitNotice(title);
  stdoutResult output = runStdout(timings().ViewerTimeout, name, args);
  if (output.Error) {
    displayText(title, jsonViewText(output));
    return;
  }
  // A valid answer goes from the re-indenter straight into the view file
  // (what jsonViewText would make, written in pieces), so that no second
  // whole copy of a large document is held beside the answer.
  std::string outputPath = viewPath();
  uniqueFd fd = openViewFile(outputPath);
  if (!fd) {
    cannotWriteView();
    return;
  }
  viewWriter view;
  view.Fd = fd.get();
  reindentWritten written =
      reindentJSONTo(output.Stdout, [&](std::string_view piece) { return putView(view, piece); });
  if (written.Error) {
    fd.reset();
    displayText(title, notJSONText(written.Error->Text, output.Stdout));
    return;
  }
  if (written.WriteFailed || !putView(view, "\n") || !finishView(view)) {
    cannotWriteView();
    return;
  }
  fd.reset();
  showViewFile(title, outputPath);
}

int viewTextWidth() {
  // whiptail keeps two columns on each side of the text for the frame and
  // the scroll bar.
  return viewSize(terminalSize()).Width - 4;
}

int viewTextRows() {
  // The frame takes a line above and below the text, the OK button and the
  // line over it two more.
  return std::max(viewSize(terminalSize()).Height - 4, 1);
}

void writeTerminal(std::string_view s) { writeAll(STDOUT_FILENO, s); }

void showWaitNotice(const std::string& title) {
  writeTerminal(std::string(clearScreen) + "Waiting for " + terminalSafe(title) +
                " to finish; the result will follow.\n");
}

void showRequestFailure(const std::string& title, const std::string& reason) {
  displayText(title, "Request failed:\n" + reason + "\n");
}

void waitEnter() {
  writeTerminal("Press Enter to return to the menu...");
  // Keys pressed while a task ran are still queued in the terminal; the first
  // Enter among them would end this wait at once and take the result off the
  // screen unseen. Only a key pressed after the prompt is shown counts. On
  // input that is not a terminal this fails harmlessly.
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  // One byte at a time, so that nothing after the line is consumed. A
  // hang-up or SIGTERM must end the program even while nobody is there to
  // press Enter: it interrupts the read, or (arriving just before it) makes
  // the read return at once (termination::readingTerminal).
  termination::readingTerminal(true);
  char c;
  for (;;) {
    termination::checkpoint();
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
  }
  termination::readingTerminal(false);
  termination::checkpoint();
}

}  // namespace tarnfold

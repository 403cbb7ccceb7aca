/*
 * Shows command results in a scrolling whiptail text box and handles direct terminal output around
 * the menus. Each view is first written in full to one file under tmpDir, which the next view
 * overwrites, and whiptail then reads it from there. showOutput and the failure paths of showJSON
 * build their text in memory and go through displayText, while valid JSON is streamed into the
 * file. whiptail returns only when the operator closes the box, so a caller continues after that.
 */
#include "host/viewers.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "host/dialogs.h"
#include "host/jsonindent.h"
#include "host/process.h"
#include "host/session.h"
#include "host/termination.h"
#include "host/textfmt.h"

namespace tarnfold {

namespace {

constexpr auto viewerTimeout = std::chrono::seconds(120);

std::string viewPath() { return tmpDir + "/output.txt"; }

// Truncates what an earlier view left, refuses a symbolic link in the last path component, and
// gives a newly created file to its owner alone.
uniqueFd openViewFile(const std::string& path) {
  return uniqueFd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
}

// A write may take only part of the text, so the loop drops what was accepted and goes on; empty
// text succeeds without a write.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool writeFile(const std::string& path, const std::string& text) {
  uniqueFd fd = openViewFile(path);
  return fd && writeAll(fd.get(), text);
}

void cannotWriteView() {
  message("Error", "Could not write command output to the temporary file.");
}

void showViewFile(const std::string& title, const std::string& outputPath) {
  // A terminal of 24 rows and 80 columns gives a box of 20 by 76.
  termSizeResult size = termSize();
  int height = std::max(size.Rows - 4, 12);
  int width = std::max(size.Cols - 4, 50);
  whiptail({"--scrolltext", "--title", title, "--textbox", "--", outputPath,
            std::to_string(height), std::to_string(width)});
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
  if (!r.Err) {
    if (isBlank(r.Output)) return "Command completed successfully; no output.\n";
    return r.Output;
  }
  // A negative status means there is no exit code to report, so the error's own text follows the
  // output instead.
  if (r.Status < 0) return r.Output + "\n" + r.Err->Text + "\n";
  return r.Output + sprintfText("\nCommand exited with status %d.\n", r.Status);
}

std::string jsonViewText(const stdoutResult& r) {
  if (r.Err) return errText(*r.Err) + "\n";
  reindentResult json = reindentJSON(r.Stdout);
  if (json.Err) return notJSONText(json.Err->Text, r.Stdout);
  return json.Text + "\n";
}

void showOutput(const std::string& title, const std::string& name,
                const std::vector<std::string>& args) {
  displayText(title, outputViewText(run(viewerTimeout, name, args)));
}

void showJSON(const std::string& title, const std::string& name,
              const std::vector<std::string>& args) {
  stdoutResult r = runStdout(viewerTimeout, name, args);
  if (r.Err) {
    displayText(title, jsonViewText(r));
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
  reindentWritten w =
      reindentJSONTo(r.Stdout, [&](std::string_view piece) { return writeAll(fd.get(), piece); });
  if (w.Err) {
    // displayText opens and truncates the same path, so this descriptor is closed first and pieces
    // already written do not show up in the error view.
    fd.reset();
    displayText(title, notJSONText(w.Err->Text, r.Stdout));
    return;
  }
  if (w.WriteFailed || !writeAll(fd.get(), "\n")) {
    cannotWriteView();
    return;
  }
  fd.reset();
  showViewFile(title, outputPath);
}

void writeTerminal(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

void waitEnter() {
  writeTerminal("Press Enter to return to the menu...");
  // One byte at a time, so that nothing after the line is consumed. The
  // terminal is polled together with the hang-up pipe: a hang-up must end
  // the program even while nobody is there to press Enter.
  char c;
  for (;;) {
    // Without a wake descriptor only standard input is polled, as the count of 1 leaves the second
    // entry out.
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {termination::wakeFd(), POLLIN, 0}};
    int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
    // Runs before the result of poll is examined, so a wake-up or an interrupted poll reaches it
    // before any read can block.
    termination::checkpoint();
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of input returns just as Enter does; other bytes are discarded, so "ab" and Enter take
    // three rounds.
    if (n <= 0 || c == '\n') return;
  }
}

}  // namespace tarnfold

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

bool writeFile(const std::string& path, const std::string& text) {
  uniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void displayText(const std::string& title, const std::string& text) {
  std::string outputPath = tmpDir + "/output.txt";
  if (!writeFile(outputPath, text)) {
    message("Error", "Could not write command output to the temporary file.");
    return;
  }
  termSizeResult size = termSize();
  int height = std::max(size.Rows - 4, 12);
  int width = std::max(size.Cols - 4, 50);
  whiptail({"--scrolltext", "--title", title, "--textbox", "--", outputPath,
            std::to_string(height), std::to_string(width)});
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
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {termination::wakeFd(), POLLIN, 0}};
    int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
    termination::checkpoint();
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
  }
}

}  // namespace tarnfold

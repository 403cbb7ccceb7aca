// A stand-in for whiptail in flow tests. It draws nothing: it records each
// call and answers from a script, so a test can drive the console through any
// sequence of dialogs and then look at exactly what was asked.
//
// Control directory: $FAKE_WHIPTAIL_DIR
//   answers      one scripted answer per line, consumed in order:
//                  ok TEXT   write TEXT (with \n, \t, \\ escapes) to
//                            descriptor 3 when --output-fd 3 was given; exit 0
//                  ok        exit 0, nothing written
//                  yes       exit 0
//                  cancel    exit 1
//                  no        exit 1
//                  esc       exit 255
//                  expect-title TITLE<TAB>ANSWER
//                            ANSWER if the dialog's title is TITLE; otherwise
//                            Esc, and the record carries "mismatch" so the
//                            test sees where the flow went astray
//                  hang      wait (up to 60 s) to be ended by a signal, as a
//                            dialog nobody answers does; the signal's name
//                            goes into the file "ended-by"
//                  signal-parent NAME
//                            send signal NAME (TERM, HUP, INT, QUIT, PIPE) to the caller, then
//                            hang as above: a hang-up arriving while the
//                            dialog is on the screen
//                  stubborn-signal-parent NAME
//                            the same, but ignoring TERM, HUP and INT, so
//                            that only SIGKILL ends this program
//                When the queue is used up every call answers Esc, so a run
//                always unwinds to its end.
//   position     how many answers have been consumed (kept by this program)
//   calls.jsonl  one JSON object per call, appended
//   pid          this program's process ID, while a "hang" answer waits
//   lock         taken with flock around the whole read-answer-record step,
//                so callers in parallel never share an answer
//
// Like the real whiptail, the box option's positional arguments must follow
// "--": without it, any of them that begins with "-" is read as an option and
// the real program exits with "unknown option". This fake refuses every call
// without the "--" (and records why), so no flow test passes with a dialog
// built the unsafe way.
//
// Everything about the caller's descriptors is captured before this program
// opens anything itself; otherwise its own files would show up as leaks.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<int> openDescriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

bool writableDescriptor(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int mode = flags & O_ACCMODE;
  return mode == O_WRONLY || mode == O_RDWR;
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      if (next == 'n')
        out += '\n';
      else if (next == 't')
        out += '\t';
      else if (next == '\\')
        out += '\\';
      else {
        out += '\\';
        out += next;
      }
    } else {
      out += text[i];
    }
  }
  return out;
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The value following `option` in the argument vector, if any.
const char* optionValue(const std::vector<std::string>& args, const char* option) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == option) return args[i + 1].c_str();
  return nullptr;
}

const char* const boxOptions[] = {"--menu", "--msgbox", "--yesno", "--inputbox", "--textbox"};

// Why the argument vector is unsafe, or empty: the box option must be
// followed by "--", and nothing before it may be a stray positional text.
std::string separatorProblem(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    for (const char* box : boxOptions) {
      if (args[i] != box) continue;
      if (i + 1 < args.size() && args[i + 1] == "--") return {};
      for (size_t k = i + 1; k < args.size(); ++k)
        if (!args[k].empty() && args[k][0] == '-')
          return args[k] + ": unknown option (no \"--\" after " + box + ")";
      return std::string("no \"--\" after ") + box;
    }
  }
  return "no box option";
}

volatile sig_atomic_t endedBy = 0;
extern "C" void onEnd(int sig) { endedBy = sig; }

// Sends `toParent` (unless 0) to the caller, then waits to be ended by a
// signal, up to a minute; returns the signal's name.
std::string hang(const std::string& dir, int toParent, bool stubborn = false) {
  struct sigaction sa {};
  sa.sa_handler = stubborn ? SIG_IGN : onEnd;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
  std::ofstream(dir + "/pid", std::ios::trunc) << getpid() << "\n";
  if (toParent != 0) kill(getppid(), toParent);
  for (int i = 0; i < 600 && endedBy == 0; ++i) usleep(100 * 1000);
  const std::string name = endedBy == SIGTERM  ? "TERM"
                           : endedBy == SIGHUP ? "HUP"
                           : endedBy == SIGINT ? "INT"
                                               : "none";
  std::ofstream(dir + "/ended-by", std::ios::app) << name << "\n";
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> fds = openDescriptors();
  const bool fd3 = writableDescriptor(3);
  const bool stdinTTY = isatty(0) == 1;
  const std::vector<std::string> args(argv + 1, argv + argc);

  const char* control = std::getenv("FAKE_WHIPTAIL_DIR");
  if (control == nullptr || *control == '\0') {
    std::cerr << "fake whiptail: FAKE_WHIPTAIL_DIR is not set\n";
    return 255;
  }
  const std::string dir = control;

  nlohmann::json record;
  record["argv"] = args;
  record["fd3"] = fd3;
  record["stdin_tty"] = stdinTTY;
  record["fds"] = fds;

  // The view file must be read now: the console removes it when it exits.
  const char* path = optionValue(args, "--textbox");
  if (path != nullptr && std::string(path) == "--") {
    const auto at = std::find(args.begin(), args.end(), "--");
    path = at + 1 < args.end() ? (at + 1)->c_str() : nullptr;
  }
  if (path != nullptr) {
    std::string content;
    struct stat st {};
    if (readFile(path, content) && stat(path, &st) == 0) {
      record["textbox"] = content;
      record["textbox_mode"] = st.st_mode & 07777;
      const std::string file = path;
      const size_t slash = file.find_last_of('/');
      const std::string parent = slash == std::string::npos ? "." : file.substr(0, slash);
      if (stat(parent.c_str(), &st) == 0) record["textbox_dir_mode"] = st.st_mode & 07777;
    } else {
      record["textbox_error"] = std::strerror(errno);
    }
  }

  // How many events the action log held when the dialog was shown, so a test
  // can tell whether something was logged before or after it (-1: no log).
  {
    // Only a regular file is read: a FIFO planted there would block here.
    std::string log;
    struct stat st {};
    const bool regular = lstat("/var/log/tarnfold.log", &st) == 0 && S_ISREG(st.st_mode);
    record["log_lines"] = regular && readFile("/var/log/tarnfold.log", log)
                              ? static_cast<long>(std::count(log.begin(), log.end(), '\n'))
                              : -1L;
  }

  const int lock = open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    std::cerr << "fake whiptail: cannot lock " << dir << ": " << std::strerror(errno) << "\n";
    return 255;
  }

  std::vector<std::string> answers;
  {
    std::string text;
    readFile(dir + "/answers", text);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) answers.push_back(line);
  }
  size_t position = 0;
  {
    std::string text;
    if (readFile(dir + "/position", text)) position = std::strtoul(text.c_str(), nullptr, 10);
  }

  std::string answer = "esc";
  if (position < answers.size()) {
    answer = answers[position];
    std::ofstream(dir + "/position", std::ios::trunc) << position + 1 << "\n";
  } else {
    record["queue_empty"] = true;
  }
  record["index"] = position;

  const std::string expectPrefix = "expect-title ";
  if (answer.rfind(expectPrefix, 0) == 0) {
    const std::string rest = answer.substr(expectPrefix.size());
    const size_t tab = rest.find('\t');
    const std::string wanted = rest.substr(0, tab);
    const char* title = optionValue(args, "--title");
    if (tab != std::string::npos && title != nullptr && wanted == title) {
      answer = rest.substr(tab + 1);
    } else {
      record["mismatch"] = "expected a dialog titled '" + wanted + "'";
      answer = "esc";
    }
  }

  const std::string unsafe = separatorProblem(args);
  if (!unsafe.empty()) {
    record["mismatch"] = "unsafe argument vector: " + unsafe;
    answer = "esc";
  }

  int status = 255;
  std::string written;
  const bool outputFd3 = args.size() >= 2 && args[0] == "--output-fd" && args[1] == "3";
  if (answer == "ok" || answer == "yes") {
    status = 0;
  } else if (answer.rfind("ok ", 0) == 0) {
    status = 0;
    if (outputFd3) {
      written = unescape(answer.substr(3));
      if (!writeAll(3, written)) record["fd3_write_error"] = std::strerror(errno);
    }
  } else if (answer == "cancel" || answer == "no") {
    status = 1;
  } else if (answer == "esc") {
    status = 255;
  } else if (answer == "hang" || answer.rfind("signal-parent ", 0) == 0 ||
             answer.rfind("stubborn-signal-parent ", 0) == 0) {
    // The record goes out first: the caller may end this program at once.
    record["answer"] = answer;
    record["exit"] = 255;
    {
      std::ofstream calls(dir + "/calls.jsonl", std::ios::app | std::ios::binary);
      calls << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    close(lock);
    int toParent = 0;
    const bool stubborn = answer.rfind("stubborn-", 0) == 0;
    if (answer != "hang") {
      const std::string name = answer.substr(answer.find(' ') + 1);
      toParent = name == "HUP"    ? SIGHUP
                 : name == "INT"  ? SIGINT
                 : name == "QUIT" ? SIGQUIT
                 : name == "PIPE" ? SIGPIPE
                                  : SIGTERM;
    }
    hang(dir, toParent, stubborn);
    return 255;
  } else {
    record["mismatch"] = "unknown scripted answer";
  }
  record["answer"] = answer;
  record["written"] = written;
  record["exit"] = status;

  {
    std::ofstream calls(dir + "/calls.jsonl", std::ios::app | std::ios::binary);
    // Invalid UTF-8 in a text must not lose the whole record.
    calls << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  close(lock);
  return status;
}

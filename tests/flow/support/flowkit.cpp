/*
 * Runs the console as a child process in private namespaces and hands the test a record of what it
 * did. A demoRun gathers settings by copying itself, options() turns them into consoleOptions, and
 * runConsole takes those through prepareRun, launchRun and collectRun: directories and command
 * line, bounded process, then the parsed dialogs, action log and simulator calls. Collecting also
 * records failures for rules that hold in every run. The list behind currentRuns() is shared:
 * collectRun appends to it, and a listener installed before main empties it after each test.
 */
#include "support/flowkit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "support/texts.h"

namespace tarnfold::flowkit {

namespace fs = std::filesystem;

namespace {

// --- small file helpers -----------------------------------------------------

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  // The stream is a temporary, closed at the end of this statement, so the content is written out
  // before the mode changes. chmod is needed because the mode of a newly created file is narrowed
  // by the umask.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

// A relative TMPDIR is passed over for /tmp, since the child may change its working directory.
// mkdtemp fills in the X's in place, so pattern then holds the created name. An empty result means
// failure, and prepareRun reports errno.
std::string makeTempRoot() {
  const char* env = std::getenv("TMPDIR");
  std::string base = (env != nullptr && *env == '/') ? env : "/tmp";
  std::string pattern = base + "/flowkit-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

// Counts bytes: 4100 of them with the limit 4000 give the first 4000 and "... (100 more bytes)".
std::string clip(const std::string& text, size_t limit = 4000) {
  if (text.size() <= limit) return text;
  return text.substr(0, limit) + "\n... (" + std::to_string(text.size() - limit) + " more bytes)";
}

// The first executable named `name` in the system directories, resolved,
// or "" when there is none.
std::string systemTool(const std::string& name) {
  // The directories are fixed, so the PATH of the test process has no influence on the tool found.
  for (const char* dir :
       {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) {
      std::error_code ec;
      const fs::path real = fs::canonical(path, ec);
      // A path that cannot be resolved is still usable as found, so it is returned unresolved.
      return ec ? path : real.string();
    }
  }
  return "";
}

// Every system copy of `name`, resolved and without duplicates.
std::vector<std::string> systemCopies(const std::string& name) {
  // On systems where /bin is a link to /usr/bin one tool turns up under both names. Resolving
  // makes the two paths equal, so the prologue masks the file once.
  std::vector<std::string> found;
  for (const char* dir :
       {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    std::error_code ec;
    // exists follows links, so a link without a target is skipped.
    if (!fs::exists(path, ec)) continue;
    const fs::path real = fs::canonical(path, ec);
    const std::string resolved = ec ? path : real.string();
    if (std::find(found.begin(), found.end(), resolved) == found.end()) found.push_back(resolved);
  }
  return found;
}

// --- the machine's own log: never to be touched -----------------------------

struct hostLogState {
  bool Exists = false;
  ino_t Inode = 0;
  off_t Size = 0;
  timespec Modified{};
  // A replaced file shows in the inode, an appended or rewritten one in size or modification time.
  // Two absent logs are equal, because the other fields then keep their zeros.
  bool operator==(const hostLogState& o) const {
    return Exists == o.Exists && Inode == o.Inode && Size == o.Size &&
           Modified.tv_sec == o.Modified.tv_sec && Modified.tv_nsec == o.Modified.tv_nsec;
  }
};

// lstat looks at a link itself and not at its target. A log that cannot be looked at counts as
// absent.
hostLogState hostLog() {
  hostLogState state;
  struct stat st {};
  if (::lstat("/var/log/tarnfold.log", &st) == 0) {
    state.Exists = true;
    state.Inode = st.st_ino;
    state.Size = st.st_size;
    state.Modified = st.st_mtim;
  }
  return state;
}

// --- per-test bookkeeping -----------------------------------------------------

// Directories and reports of the runs of the current test: removed when it
// passes, kept and printed when it fails.
struct runRecord {
  std::string Root;
  // Rendered when the run is collected, because the consoleRun belongs to the test body and is
  // gone by the time the listener runs.
  std::string Report;
};
// A local static is built at first use, so it does not depend on the order in which global objects
// are initialised.
std::vector<runRecord>& currentRuns() {
  static std::vector<runRecord> runs;
  return runs;
}

class cleanupListener : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& info) override {
    // A skipped test has not failed, so it takes the removing branch.
    const bool failed = info.result() != nullptr && info.result()->Failed();
    for (const runRecord& run : currentRuns()) {
      if (failed) {
        std::fprintf(stderr, "flowkit: kept %s\n%s\n", run.Root.c_str(), run.Report.c_str());
      } else {
        // With an error code remove_all does not throw out of the listener when something cannot
        // be deleted.
        std::error_code ignored;
        fs::remove_all(run.Root, ignored);
      }
    }
    // Emptied after a failure too; otherwise the next test would report or delete these
    // directories.
    currentRuns().clear();
  }
};

// The initialiser runs during static initialisation, so test programs need no call of their own.
// Append hands the listener over to googletest, which deletes it.
const bool listenerInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new cleanupListener);
  return true;
}();

// --- running the console ------------------------------------------------------

// Runs inside the private namespaces, as root, before the console: puts the
// per-run directories in place, then replaces itself with the console. All
// values come in through the environment, never through the script text.
constexpr const char* prologue = R"(fail() { echo "flowkit setup: $*" >&2; exit 199; }
full=$FLOWKIT_VARLOG_FULL
back=$FLOWKIT_VARLOG
if [ "$full" = 1 ]; then
  # A one-page file system holding a copy of the log; the copy goes back
  # when the console has ended, so the shell waits for it instead of exec.
  mount -t tmpfs -o size=4k flowkit-full /var/log || fail "cannot mount a full /var/log"
  if [ -e "$FLOWKIT_VARLOG/tarnfold.log" ]; then cp -p "$FLOWKIT_VARLOG/tarnfold.log" /var/log/; fi
else
  mount --bind "$FLOWKIT_VARLOG" /var/log || fail "cannot bind /var/log"
fi
if [ "$FLOWKIT_VARLOG_RO" = 1 ]; then mount -o remount,bind,ro /var/log || fail "cannot make /var/log read-only"; fi
if [ "$FLOWKIT_TMP_SMALL" = 1 ]; then
  mount -t tmpfs -o size=1m flowkit-tmp "$TMPDIR" || fail "cannot mount a small TMPDIR"
fi
if [ "$FLOWKIT_TMP_RO" = 1 ]; then
  mount --bind "$TMPDIR" "$TMPDIR" && mount -o remount,bind,ro "$TMPDIR" || fail "cannot make TMPDIR read-only"
fi
old_ifs=$IFS
IFS='
'
for tool in $FLOWKIT_MASK; do mount --bind /dev/null "$tool" || fail "cannot hide $tool"; done
IFS=$old_ifs
if [ -n "$FLOWKIT_HOSTNAME" ]; then
  printf %s "$FLOWKIT_HOSTNAME" > /proc/sys/kernel/hostname || fail "cannot set the host name"
fi
PATH=$FLOWKIT_PATH
export PATH
unset FLOWKIT_VARLOG FLOWKIT_VARLOG_RO FLOWKIT_VARLOG_FULL FLOWKIT_TMP_RO FLOWKIT_TMP_SMALL FLOWKIT_MASK FLOWKIT_HOSTNAME FLOWKIT_PATH old_ifs tool
if [ "$full" != 1 ]; then exec "$@"; fi
"$@"
status=$?
if [ -e /var/log/tarnfold.log ]; then cp -p /var/log/tarnfold.log "$back/"; fi
exit $status
)";

// The defaults describe a child that was not started; SetupError then says which step failed.
struct childResult {
  pid_t Pid = -1;
  // The exit status, or 128 plus the signal's number, as decodeStatus gives it.
  int Exit = -1;
  bool TimedOut = false;
  // The child itself had ended, but another process still held one of its output pipes when the
  // waiting stopped.
  bool StrayHeldOutput = false;
  std::string Stdout, Stderr;
  std::string SetupError;
};

// The pointers lead into the strings' own buffers, so texts must stay alive and unchanged until
// execve has used them. The null pointer at the end is what execve stops at.
std::vector<char*> cStrings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Follows the shell's convention, so a child killed by SIGKILL, signal 9, gives 137.
int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Starts argv in its own process group with exactly descriptors 0-2 and
// collects its output until it has ended and closed its pipes, or until the
// deadline, when the whole group is killed.
childResult runBounded(std::vector<std::string> argv, std::vector<std::string> env,
                       const std::string& input, std::chrono::seconds timeout, mode_t umask = 022,
                       const std::string& workDir = "") {
  childResult result;
  // -1 marks a descriptor not opened yet, which lets setupFailed close exactly those that exist.
  int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
  int devNull = -1;
  // A set-up step that fails leaves none of the descriptors made before it.
  auto setupFailed = [&](const char* what) {
    // errno is read before the closes below, which could overwrite it.
    result.SetupError = std::string(what) + ": " + std::strerror(errno);
    for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1], devNull})
      if (fd >= 0) ::close(fd);
    return result;
  };
  // Close-on-exec keeps these descriptors out of other programs; the copies dup2 makes for 0 to 2
  // do not have the flag. The input pipe is made just when there is input, and the child reads
  // /dev/null otherwise.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      (!input.empty() && ::pipe2(in, O_CLOEXEC) != 0))
    return setupFailed("pipe");
  devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Built before the fork, because allocating memory is not allowed in the child between fork and
  // exec.
  std::vector<char*> cArgv = cStrings(argv);
  std::vector<char*> cEnv = cStrings(env);

  const pid_t pid = ::fork();
  if (pid < 0) return setupFailed("fork");
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::setpgid(0, 0);
    ::umask(umask);
    // Status 126 stands for a working directory that could not be entered, 127 for a program that
    // could not be executed. The parent sees both as ordinary exit statuses.
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(126);
    ::dup2(input.empty() ? devNull : in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    // The console must start as from a login shell: default dispositions
    // (this process ignores SIGPIPE, and that would be inherited) and an
    // empty mask.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(cArgv[0], cArgv.data(), cEnv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  // Parent and child both set the process group, so it exists whichever of them runs first, and
  // kill(-pid) below reaches everything in it.
  result.Pid = pid;
  ::close(out[1]);
  ::close(err[1]);
  // The parent gives up the child's ends of the pipes. A write end kept open here would prevent
  // the end of file that the loop below waits for.
  if (in[0] >= 0) ::close(in[0]);
  ::close(devNull);
  // Becomes readable when the child ends, so poll can wait for output and for the end at once. It
  // is -1 where the kernel lacks the call, and the loop then looks at intervals.
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

  using clock = std::chrono::steady_clock;
  // Taken from the steady clock, so setting the machine's time does not move the deadline.
  const auto deadline = clock::now() + timeout;
  // Once the console has ended, anything it left behind gets a short bound
  // to let go of the output pipes before it is killed and reported.
  auto drainDeadline = deadline;
  bool exited = false;
  int status = 0;
  size_t written = 0;
  // Set to -1 as they are closed, which takes them out of poll and lets the loop end.
  int outFd = out[0], errFd = err[0], inFd = in[1];
  // Large input to a child that does not read must not block this loop, which also has to empty
  // the output pipes. With SIGPIPE ignored, writing to a closed pipe returns an error instead of
  // ending the test process.
  if (inFd >= 0) ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  ::signal(SIGPIPE, SIG_IGN);

  // Collects the child's status once and without waiting. The bound for leftovers does not extend
  // the run: with a timeout of 60 s and an end after 58 s, they get 2 s and not 5.
  auto reap = [&] {
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      drainDeadline = std::min(deadline, clock::now() + std::chrono::seconds(5));
    }
  };

  // Goes on until both outputs have reached their end and the child has been collected; either can
  // happen first.
  while (outFd >= 0 || errFd >= 0 || !exited) {
    const auto limit = exited ? drainDeadline : deadline;
    const auto now = clock::now();
    if (now >= limit) break;
    // Room for the most that can be watched at once: two outputs, the input and the pidfd.
    pollfd fds[4];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (!exited && pidFd >= 0) fds[n++] = {pidFd, POLLIN, 0};
    // Without a pidfd the child's end is noticed by looking every 50 ms.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count() + 1;
    if (!exited && pidFd < 0) wait = std::min<long long>(wait, 50);
    // The millisecond added to the wait makes up for the cast rounding down. Without it the last
    // fraction would become a wait of 0 and the loop would spin.
    const int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait));
    // After an interruption the loop below has nothing to handle, and the next round works out the
    // remaining time again.
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < n && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == pidFd) {
        reap();
      } else if (fds[i].fd == inFd) {
        // A pipe may take just part of the text, so written remembers where the next write goes
        // on.
        const ssize_t k = ::write(inFd, input.data() + written, input.size() - written);
        if (k > 0) written += static_cast<size_t>(k);
        // Closing tells the child that its input has ended. A child that no longer reads gives
        // EPIPE, and the rest of the input is then dropped.
        if ((k < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
          ::close(inFd);
          inFd = -1;
        }
      } else {
        char buffer[65536];
        // A hang-up is reported in revents too. What is still in the pipe is read first, and the
        // read that returns 0 then closes it.
        const ssize_t k = ::read(fds[i].fd, buffer, sizeof buffer);
        if (k > 0) {
          (fds[i].fd == outFd ? result.Stdout : result.Stderr)
              .append(buffer, static_cast<size_t>(k));
        } else if (k == 0 || (errno != EINTR && errno != EAGAIN)) {
          int& which = fds[i].fd == outFd ? outFd : errFd;
          ::close(which);
          which = -1;
        }
      }
    }
    // Checked in every round, which is what notices the child's end when there is no pidfd.
    reap();
  }

  // Leaving the loop before the child has ended counts as a timeout. The group is killed, and the
  // blocking waitpid then collects the child so that no zombie stays.
  if (!exited) {
    result.TimedOut = true;
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  } else if (outFd >= 0 || errFd >= 0) {
    result.StrayHeldOutput = true;
  }
  // Whatever the console left running goes with it.
  ::kill(-pid, SIGKILL);
  for (int fd : {outFd, errFd, inFd, pidFd})
    if (fd >= 0) ::close(fd);
  result.Exit = decodeStatus(status);
  return result;
}

// Anything but an array gives an empty list. An item that is no string keeps its JSON text, so the
// number 3 becomes "3".
std::vector<std::string> jsonStrings(const nlohmann::json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value)
    out.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  return out;
}

// A file that does not exist reads as empty and gives no calls. A bad line goes to problems, which
// collectRun turns into failures, and the lines after it are still read.
std::vector<dialogCall> readCalls(const std::string& path, std::vector<std::string>& problems) {
  std::vector<dialogCall> calls;
  std::istringstream lines(readFile(path));
  for (std::string line; std::getline(lines, line);) {
    // The last argument switches exceptions off; a line that is not JSON comes back as a discarded
    // value.
    nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
      problems.push_back("unreadable whiptail record: " + line);
      continue;
    }
    // The options are parsed from the recorded command line, and the rest comes from fields of the
    // record. A default of -1 keeps a missing number apart from a real 0.
    dialogCall call = parseDialog(jsonStrings(record.value("argv", nlohmann::json::array())));
    call.Textbox = record.value("textbox", std::string());
    call.TextboxMode = record.value("textbox_mode", -1);
    call.TextboxDirMode = record.value("textbox_dir_mode", -1);
    call.LogLines = record.value("log_lines", -1L);
    call.Answer = record.value("answer", std::string());
    call.Exit = record.value("exit", -1);
    call.QueueEmpty = record.value("queue_empty", false);
    call.Mismatch = record.value("mismatch", std::string());
    call.Fd3 = record.value("fd3", false);
    call.StdinTTY = record.value("stdin_tty", false);
    call.Fds = record.value("fds", std::vector<int>());
    calls.push_back(std::move(call));
  }
  return calls;
}

// The simulator logs one JSON array of strings per tool call in calls.log
// (an object with an "argv" array is read too).
std::vector<std::vector<std::string>> readSimCalls(const std::string& path) {
  // Lines of other shapes are left out without a problem being recorded.
  std::vector<std::vector<std::string>> calls;
  std::istringstream lines(readFile(path));
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_array())
      calls.push_back(jsonStrings(record));
    else if (record.is_object() && record.contains("argv"))
      calls.push_back(jsonStrings(record["argv"]));
  }
  return calls;
}

// Accepts plain digits, and no more than nine of them, since 999999999 still fits an int. Empty
// text, signs and units give -1.
int toInt(const std::string& text) {
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  return std::atoi(text.c_str());
}

}  // namespace

// --- public helpers -------------------------------------------------------------

std::string expectTitle(const std::string& title, const std::string& answer) {
  // The tab ends the title, so a title may hold blanks. Neither part may hold a line feed, because
  // prepareRun writes one answer per line.
  return "expect-title " + title + "\t" + answer;
}

// Reads options from left to right until the word that names the kind of dialog; everything after
// that word is positional.
dialogCall parseDialog(const std::vector<std::string>& argv) {
  dialogCall call;
  call.Argv = argv;
  size_t i = 0;
  // Recognised at the very front only; OutputFd3 stays at its default when the option stands
  // elsewhere.
  if (argv.size() >= 2 && argv[0] == "--output-fd") {
    call.OutputFd3 = argv[1] == "3";
    i = 2;
  }
  while (i < argv.size()) {
    const std::string& arg = argv[i];
    if (arg == "--title" && i + 1 < argv.size()) {
      call.Title = argv[i + 1];
      i += 2;
    } else if (arg == "--default-item" && i + 1 < argv.size()) {
      call.DefaultItem = argv[i + 1];
      i += 2;
    } else if (arg == "--scrolltext") {
      call.ScrollText = true;
      ++i;
    } else if (arg == "--defaultno") {
      call.DefaultNo = true;
      ++i;
    } else if (arg == "--menu" || arg == "--msgbox" || arg == "--yesno" || arg == "--inputbox" ||
               arg == "--textbox") {
      // Dropping the two dashes leaves the kind, so "--yesno" becomes "yesno".
      call.Kind = arg.substr(2);
      // The positional arguments follow "--" (the fake refuses a call
      // without it).
      if (i + 1 < argv.size() && argv[i + 1] == "--") ++i;
      // Counts from the kind word, or from the "--" after it, and gives "" for an argument that is
      // not there.
      auto at = [&](size_t k) { return i + k < argv.size() ? argv[i + k] : std::string(); };
      call.Text = at(1);
      call.Height = toInt(at(2));
      call.Width = toInt(at(3));
      // Steps over the marker, text, height and width. In "-- prompt 22 76 14 a b" that lands on
      // 14, the list height of a menu, and the tags and labels follow it.
      i += 4;
      if (call.Kind == "menu") {
        call.ListHeight = toInt(at(0));
        ++i;
        if (i < argv.size()) call.Items.assign(argv.begin() + static_cast<long>(i), argv.end());
      }
      break;
    } else {
      // An option not known here is skipped as a single word; Argv still shows it.
      ++i;
    }
  }
  return call;
}

// Takes every second item. A last tag without a label is left out: {"1", "a", "2"} gives {"1"}.
std::vector<std::string> dialogCall::tags() const {
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < Items.size(); i += 2) out.push_back(Items[i]);
  return out;
}

// The short form the tests compare with, such as menu "Select node"; a call without a known kind
// shows "?".
std::string dialogCall::summary() const {
  return (Kind.empty() ? std::string("?") : Kind) + " \"" + Title + "\"";
}

// Checks the form and not the calendar, so a month of 13 would pass. The expression is static
// because it is used for every log line and costly to build.
bool isStamp(const std::string& stamp) {
  static const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
  return std::regex_match(stamp, form);
}

// The stamp ends at the first blank and the message keeps all later ones. Lines without a valid
// stamp, empty lines included, go to bad, or are dropped when bad is null.
std::vector<logEntry> parseLog(const std::string& text, std::vector<std::string>* bad) {
  std::vector<logEntry> entries;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' ');
    if (space != std::string::npos && isStamp(line.substr(0, space))) {
      entries.push_back({line.substr(0, space), line.substr(space + 1)});
    } else if (bad != nullptr) {
      bad->push_back(line);
    }
  }
  return entries;
}

std::vector<std::string> consoleRun::dialogSummaries() const {
  std::vector<std::string> out;
  for (const dialogCall& call : Dialogs) out.push_back(call.summary());
  return out;
}

// The dialogs are numbered as in Dialogs, so an index used in a test can be looked up directly.
// Long texts are clipped to keep a failure readable.
std::string consoleRun::report() const {
  std::ostringstream text;
  text << "exit " << Exit << (TimedOut ? " (timed out)" : "") << "\n";
  text << "stdout:\n" << clip(Stdout) << "\nstderr:\n" << clip(Stderr) << "\n";
  text << "dialogs:\n";
  for (size_t i = 0; i < Dialogs.size(); ++i) {
    const dialogCall& call = Dialogs[i];
    text << "  " << i << ": " << call.summary() << " -> " << call.Answer << " (exit " << call.Exit
         << ")";
    if (!call.Mismatch.empty()) text << " MISMATCH: " << call.Mismatch;
    text << "\n    text: " << clip(call.Text, 300) << "\n";
    if (!call.Textbox.empty()) text << "    view: " << clip(call.Textbox, 600) << "\n";
  }
  text << "action log:\n" << clip(LogContent) << "\n";
  text << "left in TMPDIR:";
  for (const std::string& name : TmpLeft) text << " " << name;
  text << "\n";
  return text.str();
}

void consoleTest::SetUp() {
  // Without root the tests on this fixture are skipped and not failed.
  if (::geteuid() != 0) GTEST_SKIP() << "flow tests need root for their mount namespaces";
}

namespace {

// A run set up but not yet started: its directories, and the exact command
// line and environment of the console inside its namespaces.
struct preparedRun {
  consoleRun Run;  // Root, TemporaryDirectory and SimulatorDirectory filled in
  // Control is where the fake whiptail finds its answers and leaves its record, VarLog stands in
  // for /var/log, and LogTarget is the file that a symbolic link in place of the log leads to.
  std::string Control, VarLog, LogTarget;
  std::vector<std::string> Argv, Environment;
  bool Ready = false;  // false: the run's directory could not be made
};

// What the launch saw: the console's end and output, and whether the
// machine's own log stayed as it was.
struct launchedRun {
  childResult Child;
  std::string LogTarget;  // fifoReader: what arrived while the console ran
  bool HostLogUnchanged = true;
};

// Simulator control commands of the run, before the program starts. They
// are no platform-tool calls, so they stay out of the simulator's call log.
void setUpSimulator(const consoleOptions& options, const std::string& simDir,
                    const std::string& home) {
  // Has to come first, since the commands below work on the directory that init fills.
  const childResult init =
      runBounded({SIM_EXE, "init", simDir, options.SimPreset},
                 {"PATH=/usr/bin:/bin", "HOME=" + home}, "", std::chrono::seconds(60));
  if (!init.SetupError.empty() || init.TimedOut || init.Exit != 0) {
    ADD_FAILURE() << "flowkit: simulator init failed (exit " << init.Exit
                  << "): " << init.SetupError << init.Stderr;
  }
  // The simulator's default is a real node's foreground mode; the tests of
  // the answer-at-once platform pin that one on purpose.
  std::vector<std::vector<std::string>> setup;
  // Put before the test's own commands, so that a test can still set the mode itself.
  if (options.Platform == platform::answerAtOnce) setup.push_back({"set", "foreground", "off"});
  setup.insert(setup.end(), options.SimSetup.begin(), options.SimSetup.end());
  // One process per command, in the order given. A command that fails is reported with its words,
  // and the following ones still run.
  for (const std::vector<std::string>& command : setup) {
    std::vector<std::string> argv = {SIM_EXE};
    argv.insert(argv.end(), command.begin(), command.end());
    const childResult set =
        runBounded(argv, {"PATH=/usr/bin:/bin", "HOME=" + home, "TARNFOLD_SIM_DIR=" + simDir}, "",
                   std::chrono::seconds(60));
    if (!set.SetupError.empty() || set.TimedOut || set.Exit != 0) {
      std::string words;
      for (const std::string& arg : command) words += " " + arg;
      ADD_FAILURE() << "flowkit: simulator set-up failed:" << words << " (exit " << set.Exit
                    << "): " << set.SetupError << set.Stderr;
    }
  }
}

// Makes the run's directory tree (tools, the fake whiptail's script, the
// log's starting state, the simulated cluster) and the console's command
// line and environment.
preparedRun prepareRun(const consoleOptions& options) {
  preparedRun prepared;
  consoleRun& run = prepared.Run;
  const std::string root = makeTempRoot();
  // Ready is still false here, which makes runConsole stop before it launches anything.
  if (root.empty()) {
    ADD_FAILURE() << "flowkit: cannot create a test directory: " << std::strerror(errno);
    return prepared;
  }
  prepared.Ready = true;
  run.Root = root;
  const std::string bin = root + "/bin", home = root + "/home";
  prepared.Control = root + "/whiptail";
  prepared.VarLog = root + "/varlog";
  prepared.LogTarget = root + "/log-target";
  const std::string& varLog = prepared.VarLog;
  // For a missing TMPDIR the path is named but not created. The read-only and small ones start as
  // ordinary directories that the prologue then mounts over.
  run.TemporaryDirectory =
      root + (options.TemporaryDirectory == temporaryDirectory::missing ? "/no-such-dir" : "/tmp");
  for (const std::string& dir : {bin, prepared.Control, varLog, home}) fs::create_directory(dir);
  if (options.TemporaryDirectory != temporaryDirectory::missing)
    fs::create_directory(run.TemporaryDirectory);

  // The fakes are linked in one by one, so that a fake left out is truly
  // absent from PATH; extra tools may replace them.
  const std::vector<std::string> fakes = options.WithWhiptail
                                             ? std::vector<std::string>{"whiptail", "stty"}
                                             : std::vector<std::string>{"stty"};
  for (const std::string& fake : fakes)
    fs::create_symlink(std::string(FAKE_BIN_DIR) + "/" + fake, bin + "/" + fake);
  for (const auto& [name, body] : options.ExtraTools) {
    std::error_code ignored;
    // The name may be a link to a shared fake. Without the removal writeFile would follow the link
    // and overwrite the fake for all tests.
    fs::remove(bin + "/" + name, ignored);
    writeFile(bin + "/" + name, "#!/bin/sh\n" + body + "\n", 0755);
  }

  std::string answers;
  for (const std::string& answer : options.Answers) answers += answer + "\n";
  writeFile(prepared.Control + "/answers", answers, 0644);

  // Goes with logPath::file. The other kinds create something of their own under this name and
  // need it free.
  if (options.PreexistingLog)
    writeFile(varLog + "/tarnfold.log", *options.PreexistingLog, options.PreexistingLogMode);
  switch (options.LogAt) {
    case logPath::file:
      break;
    case logPath::symlink:
      // The known content shows afterwards whether the console wrote through the link.
      writeFile(prepared.LogTarget, "target\n", 0644);
      fs::create_symlink(prepared.LogTarget, varLog + "/tarnfold.log");
      break;
    case logPath::fifo:
    case logPath::fifoReader:
      ::mkfifo((varLog + "/tarnfold.log").c_str(), 0600);
      break;
    case logPath::directory:
      fs::create_directory(varLog + "/tarnfold.log");
      break;
  }

  // The run's own directory comes first, so an extra tool hides the simulator's tool of the same
  // name, and both hide the system's.
  std::string consolePath = bin;
  if (options.WithSim) {
    run.SimulatorDirectory = root + "/sim";
    setUpSimulator(options, run.SimulatorDirectory, home);
    consolePath += std::string(":") + SIM_BIN_DIR;
  }
  consolePath += ":/usr/bin:/bin";

  std::string masks;
  std::vector<std::string> hidden = options.HiddenTools;
  // The machine's own whiptail is masked in every run. Otherwise a console whose fake was left out
  // would find it in /usr/bin and draw on a real terminal.
  hidden.push_back("whiptail");
  for (const std::string& tool : hidden)
    for (const std::string& copy : systemCopies(tool)) masks += copy + "\n";

  // The set-up works with the system's PATH. FLOWKIT_PATH takes its place just before the console
  // starts, so the prologue's mount and cp are not looked up among the fakes.
  prepared.Environment = {
      "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
      "FLOWKIT_PATH=" + consolePath,
      "FLOWKIT_VARLOG=" + varLog,
      std::string("FLOWKIT_VARLOG_RO=") + (options.VarLog == logDirectory::readOnly ? "1" : "0"),
      std::string("FLOWKIT_VARLOG_FULL=") + (options.VarLog == logDirectory::full ? "1" : "0"),
      std::string("FLOWKIT_TMP_RO=") +
          (options.TemporaryDirectory == temporaryDirectory::readOnly ? "1" : "0"),
      std::string("FLOWKIT_TMP_SMALL=") +
          (options.TemporaryDirectory == temporaryDirectory::small ? "1" : "0"),
      "FLOWKIT_MASK=" + masks,
      "FLOWKIT_HOSTNAME=" + options.Hostname,
      "TMPDIR=" + run.TemporaryDirectory,
      "HOME=" + home,
      "FAKE_WHIPTAIL_DIR=" + prepared.Control,
  };
  std::vector<std::string>& env = prepared.Environment;
  // As from any terminal; a test that needs it otherwise sets or unsets it.
  if (options.Environment.count("TERM") == 0) env.push_back("TERM=xterm");
  if (options.WithSim) {
    env.push_back("TARNFOLD_SIM_DIR=" + run.SimulatorDirectory);
    // Where the simulator keeps the files of the cluster file system that the
    // console looks at itself (the nodes' ssh known-hosts files).
    env.push_back("TARNFOLD_CLUSTER_FS=" + run.SimulatorDirectory + "/pve");
  }
  // The environment is built from nothing, so sanitizer settings have to be handed on by name. A
  // value set by the test comes first.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name);
        value != nullptr && options.Environment.count(name) == 0)
      env.push_back(std::string(name) + "=" + value);
  // TERM and the sanitizer names were left out above when a test sets them, so they are not listed
  // twice.
  for (const auto& [name, value] : options.Environment) env.push_back(name + "=" + value);

  // execve does not search PATH, so the full path is needed, here and for the second unshare
  // below.
  const std::string unshare = systemTool("unshare");
  std::vector<std::string>& argv = prepared.Argv;
  // Private propagation keeps the prologue's mounts from reaching the machine; they vanish with
  // the last process of the namespace.
  argv = {unshare, "--mount", "--propagation", "private"};
  if (!options.Hostname.empty()) argv.push_back("--uts");
  // The word "flowkit" becomes the shell's $0, and what follows, the console and its arguments, is
  // the "$@" that the prologue starts.
  for (const std::string& arg :
       {std::string("/bin/sh"), std::string("-c"), std::string(prologue), std::string("flowkit")})
    argv.push_back(arg);
  // The user namespace comes after the prologue, which needs real root for its mounts. The console
  // behind it sees itself as user and group 1000.
  if (options.NonRoot)
    for (const std::string& arg : {unshare, std::string("--user"), std::string("--map-user=1000"),
                                   std::string("--map-group=1000"), std::string("--")})
      argv.push_back(arg);
  argv.push_back(options.Program.empty() ? std::string(TARNFOLD_BIN) : options.Program);
  for (const std::string& arg : options.Args) argv.push_back(arg);
  return prepared;
}

// Runs the prepared console to its end or its deadline, with the machine's
// own log looked at before and after.
launchedRun launchRun(const preparedRun& prepared, const consoleOptions& options) {
  launchedRun launched;
  // Held open for reading (and writing, so the open does not wait) while the
  // console runs: a writer's open then succeeds at once.
  int fifoHolder = -1;
  if (options.LogAt == logPath::fifoReader)
    fifoHolder =
        ::open((prepared.VarLog + "/tarnfold.log").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // Looked at right before and right after the run, so a change made by another program in between
  // is reported as well.
  const hostLogState before = hostLog();
  launched.Child = runBounded(prepared.Argv, prepared.Environment, options.Stdin, options.Timeout,
                              options.Umask, options.WorkDir);
  launched.HostLogUnchanged = before == hostLog();
  if (fifoHolder >= 0) {
    char buf[4096];
    // This descriptor is itself a writer, so an empty pipe gives an error and not an end of file;
    // either ends the loop. Reading starts after the run, so what the console writes has to fit
    // the pipe's buffer.
    for (ssize_t n; (n = ::read(fifoHolder, buf, sizeof buf)) > 0;)
      launched.LogTarget.append(buf, static_cast<size_t>(n));
    ::close(fifoHolder);
  }
  return launched;
}

// Reads back what the run left (dialogs, the action log, TMPDIR, the
// simulator's calls) and records a failure for every broken guarantee.
consoleRun collectRun(preparedRun prepared, const launchedRun& launched,
                      const consoleOptions& options) {
  // Only Run is moved out; the paths in prepared are still needed below.
  consoleRun run = std::move(prepared.Run);
  const childResult& child = launched.Child;
  run.Exit = child.Exit;
  run.TimedOut = child.TimedOut;
  run.Stdout = child.Stdout;
  run.Stderr = child.Stderr;

  std::vector<std::string> problems;
  run.Dialogs = readCalls(prepared.Control + "/calls.jsonl", problems);

  // The variable has the same name as the enumeration. In front of "::" just types and namespaces
  // are looked up, so logPath::symlink below still means the enumeration.
  const std::string logPath = prepared.VarLog + "/tarnfold.log";
  struct stat st {};
  if (options.LogAt == logPath::symlink) run.LogTarget = readFile(prepared.LogTarget);
  if (options.LogAt == logPath::fifoReader) run.LogTarget = launched.LogTarget;
  // Other kinds are not read this way: opening a named pipe without a writer, for instance, would
  // wait.
  if (options.LogAt == logPath::file && ::lstat(logPath.c_str(), &st) == 0) {
    run.LogExists = true;
    run.LogMode = st.st_mode & 07777;
    run.LogContent = readFile(logPath);
  }
  // Holds what this run added. When the earlier content is no longer at the front, the whole file
  // is parsed instead.
  std::string ours = run.LogContent;
  if (options.PreexistingLog) {
    run.PreexistingKept =
        run.LogContent.compare(0, options.PreexistingLog->size(), *options.PreexistingLog) == 0;
    if (run.PreexistingKept) ours = run.LogContent.substr(options.PreexistingLog->size());
  }
  run.Log = parseLog(ours, &run.BadLogLines);
  // The command line is a chain of exec calls, so this is the console's process id. With a full
  // /var/log the shell stays as the parent and the console has another one.
  run.Pid = child.Pid;
  // The start and exit events name the console's process; the messages
  // tests compare leave that out (Log keeps it).
  const std::string ownPid = " (pid " + std::to_string(child.Pid) + ")";
  for (const logEntry& entry : run.Log) {
    std::string message = entry.Message;
    // With Pid 42, "x (pid 42)" becomes "x", while a message naming another process stays whole.
    if (message.size() > ownPid.size() &&
        message.compare(message.size() - ownPid.size(), ownPid.size(), ownPid) == 0)
      message.erase(message.size() - ownPid.size());
    run.ActionLog.push_back(message);
  }
  // getline accepts a last line without a line feed, so a cut-off event has to be looked for here.
  if (!ours.empty() && ours.back() != '\n') run.BadLogLines.push_back("(no final line feed)");
  // One event is one line, in every run.
  for (const std::string& line : run.BadLogLines)
    ADD_FAILURE() << "flowkit: a line of the action log that is no event: " << line;

  // With the error code, a directory that cannot be opened does not throw. A small TMPDIR was a
  // file system inside the namespace, so this finds the directory that lay under it.
  std::error_code ec;
  if (options.TemporaryDirectory != temporaryDirectory::missing)
    for (const auto& entry : fs::directory_iterator(run.TemporaryDirectory, ec)) {
      const std::string name = entry.path().filename().string();
      run.TmpLeft.push_back(name);
      // rfind with position 0 tests for a prefix.
      if (name.rfind("tarnfold-", 0) == 0) run.TmpDirsLeft = true;
    }
  if (options.WithSim) run.SimCalls = readSimCalls(run.SimulatorDirectory + "/calls.log");

  // Placed after the fields are filled, because the report is rendered here and kept as text.
  currentRuns().push_back({run.Root, run.report()});

  if (!child.SetupError.empty())
    ADD_FAILURE() << "flowkit: cannot start the console: " << child.SetupError;
  // unshare reports its own failures with its name first; the prologue with
  // status 199. Either way the console never ran.
  if (run.Stderr.rfind("unshare: ", 0) == 0 ||
      run.Stderr.find("flowkit setup: ") != std::string::npos)
    ADD_FAILURE() << "flowkit: the namespaces could not be set up: " << run.Stderr;
  if (child.TimedOut)
    ADD_FAILURE() << "flowkit: the console did not end within " << options.Timeout.count()
                  << " s and was killed\n"
                  << run.report();
  if (child.StrayHeldOutput)
    ADD_FAILURE() << "flowkit: the console ended but something it started kept its output open\n"
                  << run.report();
  for (const std::string& problem : problems) ADD_FAILURE() << "flowkit: " << problem;
  // A wrong dialog fails the test even when the test does not look at Mismatch itself.
  for (size_t i = 0; i < run.Dialogs.size(); ++i)
    if (!run.Dialogs[i].Mismatch.empty())
      ADD_FAILURE() << "flowkit: dialog " << i << " (" << run.Dialogs[i].summary()
                    << "): " << run.Dialogs[i].Mismatch << "\n"
                    << run.report();
  if (!launched.HostLogUnchanged)
    ADD_FAILURE() << "flowkit: the machine's own /var/log/tarnfold.log changed";
  return run;
}

}  // namespace

// The sequence behind every run. prepared is moved into collectRun last, after launchRun has read
// it.
consoleRun runConsole(const consoleOptions& options) {
  preparedRun prepared = prepareRun(options);
  // prepareRun has recorded the failure by now; the caller gets a run without dialogs or log.
  if (!prepared.Ready) return std::move(prepared.Run);
  const launchedRun launched = launchRun(prepared, options);
  return collectRun(std::move(prepared), launched, options);
}

// --- the demo run ---------------------------------------------------------------

demoRun::demoRun() {
  // A host name is what makes prepareRun ask for a UTS namespace, so demo runs do not depend on
  // the machine's name.
  Options.Hostname = "pve1";
  Options.WithSim = true;
}

demoRun demoRun::preset(std::string name) const { return set(&consoleOptions::SimPreset, name); }

demoRun demoRun::withoutSim() const { return set(&consoleOptions::WithSim, false); }

demoRun demoRun::answerAtOnce() const {
  return set(&consoleOptions::Platform, platform::answerAtOnce);
}

// Appended like any other simulator command, so it takes effect after those given before it.
demoRun demoRun::unshuffled() const { return sim({{"set", "shuffle", "off"}}); }

demoRun demoRun::instantTasks() const { return sim({{"set", "duration", "all", "0"}}); }

// Commands add up over several calls and run in the order of the calls. The object itself stays as
// it was, so a shared base can be extended in different ways.
demoRun demoRun::sim(std::vector<argv> commands) const {
  demoRun copy = *this;
  copy.Options.SimSetup.insert(copy.Options.SimSetup.end(), commands.begin(), commands.end());
  return copy;
}

demoRun demoRun::afterWarning() const { return answers({expectTitle(warningTitle, "ok")}); }

// Queues two answers, the warning's and the main menu's, so it belongs before the answers for what
// the entry opens.
demoRun demoRun::fromMainMenu(const std::string& tag) const {
  return afterWarning().answers({expectTitle(mainMenuTitle, "ok " + tag)});
}

// Appends to the queue; the order of the calls is the order in which dialogs are answered.
demoRun demoRun::answers(std::vector<std::string> more) const {
  demoRun copy = *this;
  copy.Options.Answers.insert(copy.Options.Answers.end(), more.begin(), more.end());
  return copy;
}

demoRun demoRun::input(std::string text) const { return set(&consoleOptions::Stdin, text); }

demoRun demoRun::terminal(std::string rowsCols) const {
  // Empty text removes the variable instead of setting it empty.
  if (!rowsCols.empty()) return env("FAKE_STTY_SIZE", std::move(rowsCols));
  demoRun copy = *this;
  copy.Options.Environment.erase("FAKE_STTY_SIZE");
  return copy;
}

demoRun demoRun::env(const std::string& name, std::string value) const {
  demoRun copy = *this;
  copy.Options.Environment[name] = std::move(value);
  return copy;
}

// body is shell text without the "#!" line, which prepareRun adds. A second tool of the same name
// replaces the first.
demoRun demoRun::tool(const std::string& name, std::string body) const {
  demoRun copy = *this;
  copy.Options.ExtraTools[name] = std::move(body);
  return copy;
}

// The wrapper stands before the simulator's pvesh in PATH. SIM_PVESH gives it the full path of
// that one, so it can pass a call on without calling itself.
demoRun demoRun::wrappedPvesh(std::string body) const {
  return tool("pvesh", std::move(body)).env("SIM_PVESH", std::string(SIM_BIN_DIR) + "/pvesh");
}

// Puts the driver program in the console's place; the namespaces, fakes and log stay the same.
demoRun demoRun::driver(argv args) const {
  demoRun copy = *this;
  copy.Options.Program = DRIVER_EXE;
  copy.Options.Args = std::move(args);
  copy.Options.Environment["DRIVER_NODE"] = "pve1";
  return copy;
}

demoRun demoRun::script(std::string text) const {
  demoRun copy = *this;
  copy.Script = std::move(text);
  return copy;
}

// Adds lines to run in the console's own process before it starts, for states such as an unset
// variable or a limit. Calls add up, and empty text changes nothing.
demoRun demoRun::shellFirst(std::string lines) const {
  if (lines.empty()) return *this;
  demoRun copy = *this;
  copy.ShellFirst += lines + "\n";
  return copy;
}

demoRun demoRun::expectingExit(int status) const {
  demoRun copy = *this;
  copy.ExpectedExit = status;
  return copy;
}

consoleOptions demoRun::options() const {
  consoleOptions options = Options;
  // With "unset TERM" and the argument --help this becomes sh -c "set -e; unset TERM; exec ..."
  // with the program as $0 and --help in "$@", apart from the line breaks. exec keeps the process
  // id, and set -e stops before the program when a line fails.
  if (!ShellFirst.empty()) {
    // sh -c SCRIPT PROGRAM ARGS...: the program is $0, its arguments "$@".
    argv args = {"-c", "set -e\n" + ShellFirst + "exec \"$0\" \"$@\"",
                 options.Program.empty() ? std::string(TARNFOLD_BIN) : options.Program};
    args.insert(args.end(), options.Args.begin(), options.Args.end());
    options.Program = "/bin/sh";
    options.Args = std::move(args);
  }
  // A script replaces the whole command, including one built from ShellFirst above. "scenario" is
  // its $0.
  if (!Script.empty()) {
    options.Program = "/bin/sh";
    options.Args = {"-c", Script, "scenario"};
  }
  if (!Script.empty() || !ShellFirst.empty()) {
    // Set only where unset, so that a test can still point one elsewhere.
    options.Environment.insert({{"SIM", SIM_EXE},
                                {"DRIVER", DRIVER_EXE},
                                {"DRIVER_NODE", "pve1"},
                                {"CONSOLE", TARNFOLD_BIN},
                                {"SIM_PVESH", std::string(SIM_BIN_DIR) + "/pvesh"}});
  }
  return options;
}

consoleRun demoRun::run() const {
  consoleRun result = runConsole(options());
  // An expected status is optional. EXPECT lets the run be returned after a mismatch, so the
  // caller's own checks still report.
  if (ExpectedExit) {
    EXPECT_EQ(result.Exit, *ExpectedExit) << result.report();
  }
  return result;
}

// Asks the simulator again and again until the task has ended, and gives "" when the bound passes
// first.
std::string finishedTaskStatus(const consoleRun& run, const std::string& upid,
                               std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Started directly and not as a tool of the run, with the run's simulator directory named on
    // the command line.
    const childResult listed = runBounded({SIM_EXE, "--dir", run.SimulatorDirectory, "tasks"},
                                          {"PATH=/usr/bin:/bin"}, "", std::chrono::seconds(30));
    std::istringstream lines(listed.Stdout);
    for (std::string line; std::getline(lines, line);) {
      nlohmann::json task = nlohmann::json::parse(line, nullptr, false);
      // A running task's status is RUNNING; an ended one has its end time.
      if (task.is_object() && task.value("upid", "") == upid && task.contains("endtime") &&
          task.contains("status") && task["status"].is_string())
        return task["status"].get<std::string>();
    }
    // Checked after a listing, so even a bound of zero looks once. The poll without descriptors
    // below is a pause of 200 ms.
    if (std::chrono::steady_clock::now() >= deadline) return "";
    ::poll(nullptr, 0, 200);
  }
}

// Builds a call in the word order that called() compares: pvesh("get", "/nodes", {}) gives pvesh
// get /nodes --output-format json.
argv pvesh(const std::string& method, const std::string& path, argv params) {
  argv call = {"pvesh", method, path};
  call.insert(call.end(), params.begin(), params.end());
  call.insert(call.end(), {"--output-format", "json"});
  return call;
}

// {"create", "/x"} gives "api: create /x".
std::string apiEvent(const argv& call) {
  std::string event = "api:";
  for (const std::string& arg : call) event += " " + arg;
  return event;
}

// Output that is not JSON gives null and does not throw, so a test can compare it and fail
// normally.
nlohmann::json driverAnswer(const consoleRun& run) {
  nlohmann::json answer = nlohmann::json::parse(run.Stdout, nullptr, false);
  return answer.is_discarded() ? nlohmann::json(nullptr) : answer;
}

// A file that is missing or cannot be opened reads as empty text; callers that must tell the two
// apart check for the file first.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Inside single quotes the shell leaves every character alone except the quote itself, which has
// to be closed, escaped and opened again: it's becomes 'it'\''s'. Empty text becomes '', which is
// still one argument.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Turns a rule into a complete simulator command that can be passed to sim().
std::vector<std::string> faultAdd(std::vector<std::string> rule) {
  rule.insert(rule.begin(), {"fault", "add"});
  return rule;
}

// The calls meant to change something: those of pvesh with a method other than get. Calls of other
// tools are left out, as are those without a method.
std::vector<std::vector<std::string>> requests(const consoleRun& run) {
  std::vector<std::vector<std::string>> out;
  for (const std::vector<std::string>& call : run.SimCalls)
    if (call.size() > 1 && call[0] == "pvesh" && call[1] != "get") out.push_back(call);
  return out;
}

// Leaves out the tool's name and everything from --output-format on, so pvesh get /nodes
// --output-format json becomes "get /nodes".
std::vector<std::string> callLines(const consoleRun& run) {
  std::vector<std::string> lines;
  for (const auto& call : run.SimCalls) {
    std::string line;
    for (size_t i = 1; i < call.size(); ++i) {
      if (call[i] == "--output-format") break;
      line += (i > 1 ? " " : "") + call[i];
    }
    lines.push_back(line);
  }
  return lines;
}

// Filters by the text "get " at the start of the line, so unlike requests() it also keeps the
// calls of other tools.
std::vector<std::string> requestLines(const consoleRun& run) {
  std::vector<std::string> out;
  for (const std::string& line : callLines(run))
    if (line.rfind("get ", 0) != 0) out.push_back(line);
  return out;
}

// The whole command has to be equal, tool name and output format included; pvesh() builds it in
// that form.
bool called(const consoleRun& run, const argv& call) {
  return std::find(run.SimCalls.begin(), run.SimCalls.end(), call) != run.SimCalls.end();
}

}  // namespace tarnfold::flowkit

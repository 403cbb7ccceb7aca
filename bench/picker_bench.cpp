// The guest picker on a cluster of 10,000 guests: the console's time from
// pvesh's answer to each of its dialogs, and whiptail's own time to start and
// draw the menu it is given.
//
// The console's part runs in process on the answer of resources_doc.h:
//   BM_AnswerToFilterBox   decode, filter and sort the answer, and decide that
//                          the list needs a filter: what happens before the
//                          input box is started;
//   BM_FilterToMenu/F      match filter F against the 10,000 guests and build
//                          the menu's items and its argument list (F empty:
//                          every guest, as the picker offered them before it
//                          asked for a filter);
// whiptail's part starts the real whiptail in a pseudo-terminal of 120x40
// with the same argument list and times it until its first screen is drawn
// (the last byte before the output goes quiet for a quarter of a second):
//   BM_WhiptailDrawsMenu/N  a menu of N guests.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "api/json.h"
#include "inventory/guest.h"
#include "inventory/pickers.h"
#include "os/process.h"
#include "os/runner.h"
#include "resources_doc.h"
#include "text/patterns.h"
#include "ui/dialogs.h"

namespace tarnfold {
namespace {

const std::string& document() { return bench::clusterResourcesDocument(); }

const terminalSizeResult terminal{40, 120};
const std::string prompt = "Select the VM or container to back up:";

std::vector<guest> decodeGuests(benchmark::State& state) {
  std::vector<resource> list;
  if (failure err = decodeJSON(document(), list)) {
    state.SkipWithError(err->Text.c_str());
    return {};
  }
  return guestsFrom(std::move(list), "");
}

// The menu's whole argument list, as menu() hands it to whiptail.
std::vector<std::string> menuArgs(const std::vector<guest>& gs, const std::string& text) {
  std::vector<std::string> items = guestMenuItems(gs);
  menuGeometry g = menuSize(text, items.size(), terminal);
  std::vector<std::string> args = {"--title",
                                   "Select guest",
                                   "--menu",
                                   text,
                                   std::to_string(g.Height),
                                   std::to_string(g.Width),
                                   std::to_string(g.ListHeight)};
  args.insert(args.end(), std::make_move_iterator(items.begin()),
              std::make_move_iterator(items.end()));
  return args;
}

void BM_AnswerToFilterBox(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<guest> gs = decodeGuests(state);
    if (gs.size() != static_cast<size_t>(bench::guests)) {
      state.SkipWithError("wrong guest count");
      break;
    }
    const int screen = menuSize(prompt, gs.size() * 2, terminal).ListHeight;
    benchmark::DoNotOptimize(screen);
    benchmark::DoNotOptimize(gs.data());
  }
}
BENCHMARK(BM_AnswerToFilterBox)->Unit(benchmark::kMillisecond);

const char* const filters[] = {"", "node3", "guest-0042"};

void BM_FilterToMenu(benchmark::State& state) {
  const std::vector<guest> all = decodeGuests(state);
  const std::string filter = filters[state.range(0)];
  size_t offered = 0, bytes = 0;
  for (auto _ : state) {
    std::vector<guest> matches = filterGuests(all, filter);
    std::vector<std::string> args = menuArgs(matches, prompt);
    offered = matches.size();
    bytes = 0;
    for (const std::string& a : args) bytes += a.size() + 1;
    benchmark::DoNotOptimize(args.data());
  }
  state.SetLabel("filter \"" + filter + "\"");
  state.counters["guests_offered"] = static_cast<double>(offered);
  state.counters["argv_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FilterToMenu)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// One whiptail run in a fresh pseudo-terminal; the seconds until its first
// screen was drawn, or a negative value when it could not be run.
double drawOnce(const std::string& whiptail, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"whiptail"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(terminal.Rows);
  size.ws_col = static_cast<unsigned short>(terminal.Cols);
  int master = -1;
  const auto start = std::chrono::steady_clock::now();
  // forkpty rather than posix_spawn: whiptail reads its keys from its
  // controlling terminal, which only a new session with the pseudo-terminal
  // gives it. The child only execs.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return -1;
  if (pid == 0) {
    ::execv(whiptail.c_str(), cargv.data());
    ::_exit(127);
  }
  uniqueFd ptyMaster(master);
  childProcess child(pid);

  auto lastOutput = start;
  // The buttons are part of the first screen, drawn after the list: the
  // screen is complete once they have come and the output goes quiet.
  // Without them the menu was not drawn (whiptail refused its arguments, say).
  bool drawn = false;
  std::string screen;
  char buf[65536];
  for (;;) {
    pollfd p{ptyMaster.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, 250);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (drawn) break;  // quiet after drawing
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) return -1;
      continue;
    }
    ssize_t n = ::read(ptyMaster.get(), buf, sizeof buf);
    if (n <= 0) return -1;  // whiptail ended without waiting for a key
    lastOutput = std::chrono::steady_clock::now();
    screen.append(buf, static_cast<size_t>(n));
    drawn = drawn || screen.find("Cancel") != std::string::npos;
  }
  // Esc closes the menu.
  const char esc = '\033';
  if (::write(ptyMaster.get(), &esc, 1) != 1) child.kill();
  if (!child.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(5))) {
    child.kill();
    child.wait();
  }
  return std::chrono::duration<double>(lastOutput - start).count();
}

void BM_WhiptailDrawsMenu(benchmark::State& state) {
  std::optional<std::string> whiptail = lookPath("whiptail");
  if (!whiptail) {
    state.SkipWithError("whiptail is not installed");
    return;
  }
  std::vector<guest> gs = decodeGuests(state);
  gs.resize(std::min(gs.size(), static_cast<size_t>(state.range(0))));
  const std::vector<std::string> args = menuArgs(gs, prompt);
  for (auto _ : state) {
    double seconds = drawOnce(*whiptail, args);
    if (seconds < 0) {
      state.SkipWithError("whiptail did not draw its menu");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["guests_offered"] = static_cast<double>(gs.size());
}
BENCHMARK(BM_WhiptailDrawsMenu)
    ->Arg(14)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnfold

int main(int argc, char** argv) {
  tarnfold::compilePatterns();
  // whiptail draws for the terminal type it is told; a benchmark run from a
  // script may have none.
  ::setenv("TERM", "xterm", 0);
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

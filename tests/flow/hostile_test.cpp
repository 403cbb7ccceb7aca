// Cluster data written by someone hostile, a hostile /var/log, and hang-ups:
// none of them may steer the console, corrupt its log or leave anything
// behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;

class hostileTest : public consoleTest {};

// The demo cluster on node pve1, every task instant, with the warning closed.
const demoRun hostileDemo = demoRun().unshuffled().instantTasks().input("\n").afterWarning();

std::vector<std::string> reply(const std::string& json, std::vector<std::string> call) {
  std::vector<std::string> rule = {"reply", json, "--"};
  rule.insert(rule.end(), call.begin(), call.end());
  return faultAdd(rule);
}

// The positional arguments of a box follow "--" right after the box option.
void expectSeparated(const dialogCall& call) {
  const auto box = std::find(call.Argv.begin(), call.Argv.end(), "--" + call.Kind);
  ASSERT_NE(box, call.Argv.end()) << call.summary();
  ASSERT_NE(box + 1, call.Argv.end()) << call.summary();
  EXPECT_EQ(*(box + 1), "--") << call.summary();
}

// --- option-like cluster text -----------------------------------------------------

// A pool named "-5" made whiptail exit with "-5: unknown option", and the pools
// menu silently did nothing.
TEST_F(hostileTest, PoolNamedLikeAnOptionIsOfferedAndTaken) {
  const consoleRun run =
      hostileDemo
          .answers({expectTitle(mainMenuTitle, "ok pools"),
                    expectTitle("Resource Pools", "ok start"), expectTitle("Select pool", "ok -5"),
                    expectTitle("Nothing to do", "ok")})
          .sim(
              {reply(R"([{"poolid":"-5","comment":"--default-item"}])", {"pvesh", "get", "/pools"}),
               reply(R"({"members":[]})", {"pvesh", "get", "/pools/-5"})})
          .run();

  ASSERT_GE(run.Dialogs.size(), 5u) << run.report();
  const dialogCall& picker = run.Dialogs[3];
  expectSeparated(picker);
  EXPECT_THAT(picker.Items, ElementsAre("-5", "0 guests - --default-item"));
  EXPECT_EQ(run.Dialogs[4].Text, "No guests in pool '-5' match this action.");
  for (const dialogCall& call : run.Dialogs) expectSeparated(call);
}

// A snapshot described as "--default-item" made the rollback picker show one
// snapshot's description next to another's name.
TEST_F(hostileTest, SnapshotDescribedAsAnOptionKeepsItsPlace) {
  const consoleRun run =
      hostileDemo
          .answers({expectTitle(mainMenuTitle, "ok vms"), "ok snapshots",
                    expectTitle("Select guest", "ok 100"), "ok rollback",
                    expectTitle("Select snapshot", "ok after"), expectTitle("Confirm", "no")})
          .sim({reply(R"([{"name":"before","description":"--default-item"},)"
                      R"({"name":"after","description":"-x"},{"name":"current"}])",
                      {"pvesh", "get", "/nodes/pve1/qemu/100/snapshot"})})
          .run();

  ASSERT_GE(run.Dialogs.size(), 7u) << run.report();
  const dialogCall& picker = run.Dialogs[5];
  ASSERT_EQ(picker.Title, "Select snapshot") << run.report();
  expectSeparated(picker);
  // Neither has a time, so they come by name.
  EXPECT_THAT(picker.Items, ElementsAre("after", "-x", "before", "--default-item"));
  EXPECT_THAT(run.Dialogs[6].Text, HasSubstr("'after'"));
  EXPECT_THAT(requests(run), IsEmpty());
}

// --- answers never offered ----------------------------------------------------------

// The pool picker returned whiptail's answer unchecked.
TEST_F(hostileTest, PoolPickerTakesOnlyAnOfferedPool) {
  const consoleRun run = hostileDemo
                             .answers({expectTitle(mainMenuTitle, "ok pools"),
                                       expectTitle("Resource Pools", "ok start"),
                                       expectTitle("Select pool", "ok nosuchpool")})
                             .run();
  EXPECT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, "menu \"Resource Pools\"", "menu \"Select pool\"",
                          "menu \"Select pool\"", "menu \"Resource Pools\"", mainMenu))
      << run.report();
  EXPECT_THAT(requests(run), IsEmpty());
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// whiptail's answer comes back trimmed; a pool whose ID has blanks at either
// end is still the one offered, not a neighbour without them.
TEST_F(hostileTest, PoolPickerGivesBackTheTagAsOffered) {
  const consoleRun run =
      hostileDemo
          .answers({expectTitle(mainMenuTitle, "ok pools"),
                    expectTitle("Resource Pools", "ok start"),
                    expectTitle("Select pool", "ok  lab "), expectTitle("Nothing to do", "ok")})
          .sim({reply(R"([{"poolid":" lab "}])", {"pvesh", "get", "/pools"}),
                reply(R"({"members":[]})", {"pvesh", "get", "/pools/ lab "})})
          .run();
  ASSERT_GE(run.Dialogs.size(), 5u) << run.report();
  EXPECT_EQ(run.Dialogs[4].Text, "No guests in pool ' lab ' match this action.");
}

// The archive picker numbers its entries from 1; "0" is no entry, and nor is
// one past the last.
TEST_F(hostileTest, ArchivePickerTakesOnlyAnOfferedNumber) {
  for (const char* answer : {"ok 0", "ok 99", "ok -1"}) {
    SCOPED_TRACE(answer);
    const consoleRun run =
        hostileDemo
            .answers({expectTitle(mainMenuTitle, "ok restore"), expectTitle("Enter ID", "ok 106"),
                      expectTitle("Select node", "ok pve1"),
                      expectTitle("Backup storage (pve1)", "ok local"),
                      expectTitle("Select backup", answer)})
            .run();
    ASSERT_GE(run.Dialogs.size(), 7u) << run.report();
    EXPECT_EQ(run.Dialogs[5].summary(), "menu \"Select backup\"");
    EXPECT_EQ(run.Dialogs[6].summary(), "menu \"Select backup\"") << "shown again";
    EXPECT_THAT(requests(run), IsEmpty());
  }
}

// --- NUL in cluster text --------------------------------------------------------------

struct nulCase {
  const char* Name;
  std::vector<std::string> Answers;  // after the warning
  std::vector<std::string> Call;     // the read whose answer holds the NUL
  std::string Reply;
  std::string Title;  // of the box that explains
  std::string Text;
  friend void PrintTo(const nulCase& c, std::ostream* os) { *os << c.Name; }
};

class nulRefusalTest : public hostileTest, public testing::WithParamInterface<nulCase> {};

// A NUL cut requests and confirmations short: a restore sent "--force 1" while
// the confirmation and the log ended before it. No record holding one is
// used, and the box names the record.
TEST_P(nulRefusalTest, RecordIsRefusedWithAMessage) {
  const nulCase& c = GetParam();
  std::vector<std::string> answers = c.Answers;
  answers.push_back(expectTitle(c.Title, "ok"));
  const consoleRun run = hostileDemo.answers(answers).sim({reply(c.Reply, c.Call)}).run();
  ASSERT_GE(run.Dialogs.size(), c.Answers.size() + 2) << run.report();
  const dialogCall& box = run.Dialogs[c.Answers.size() + 1];
  EXPECT_EQ(box.summary(), "msgbox \"" + c.Title + "\"") << run.report();
  EXPECT_EQ(box.Text, c.Text);
  EXPECT_THAT(requests(run), IsEmpty());
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
  for (const dialogCall& call : run.Dialogs) {
    for (const std::string& arg : call.Argv) {
      EXPECT_EQ(arg.find('\0'), std::string::npos);
    }
  }
}

const std::string nulRefused = " holds a NUL character (\\u0000) in ";

INSTANTIATE_TEST_SUITE_P(
    records, nulRefusalTest,
    testing::Values(
        nulCase{
            "GuestName",
            {expectTitle(mainMenuTitle, "ok vms"), "ok start"},
            {"pvesh", "get", "/cluster/resources"},
            R"([{"type":"qemu","vmid":100,"node":"pve1","name":"web\u0000 --force","status":"stopped"}])",
            "Error",
            "Could not list guests:\nrefused: resource 1" + nulRefused +
                "\"name\"; nothing of this answer is used"},
        nulCase{"PoolComment",
                {expectTitle(mainMenuTitle, "ok pools"), expectTitle("Resource Pools", "ok start")},
                {"pvesh", "get", "/pools"},
                R"([{"poolid":"dev"},{"poolid":"ops","comment":"a\u0000b"}])",
                "Error",
                "Could not list pools:\nrefused: pool 2" + nulRefused +
                    "\"comment\"; nothing of this answer is used"},
        nulCase{"StorageType",
                {expectTitle(mainMenuTitle, "ok backup"), expectTitle("Select guest", "ok 100")},
                {"pvesh", "get", "/nodes/pve1/storage"},
                R"([{"storage":"local","type":"dir\u0000x","avail":1}])",
                "Storage error",
                "Could not list backup storage on pve1:\nrefused: storage 1" + nulRefused +
                    "\"type\"; nothing of this answer is used"},
        nulCase{"SnapshotDescription",
                {expectTitle(mainMenuTitle, "ok vms"), "ok snapshots",
                 expectTitle("Select guest", "ok 100"), "ok rollback"},
                {"pvesh", "get", "/nodes/pve1/qemu/100/snapshot"},
                R"([{"name":"s1","description":"x\u0000y"}])",
                "Error",
                "Could not list snapshots:\nrefused: snapshot 1" + nulRefused +
                    "\"description\"; nothing of this answer is used"},
        nulCase{"ArchiveVolume",
                {expectTitle(mainMenuTitle, "ok restore"), expectTitle("Enter ID", "ok 106"),
                 expectTitle("Select node", "ok pve1"),
                 expectTitle("Backup storage (pve1)", "ok local")},
                {"pvesh", "get", "/nodes/pve1/storage/local/content"},
                R"([{"volid":"local:backup/vzdump-qemu-100.vma\u0000 --force 1","size":1}])",
                "Error",
                "Could not list backups on 'local':\nrefused: backup archive 1" + nulRefused +
                    "\"volid\"; nothing of this answer is used"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- the action log -------------------------------------------------------------------

// A pool ID with a line feed and a time stamp forged a whole event, and
// pvesh's standard error wrote raw escape sequences (OSC 52 sets the
// clipboard of whoever reads the log) into a root-owned file.
TEST_F(hostileTest, ClusterTextCannotForgeOrDriveTheLog) {
  const std::string forgedPool = "ops\\n2025-01-31T09:15:02+01:00 toolkit exited";
  const consoleRun run =
      hostileDemo
          .answers({expectTitle(mainMenuTitle, "ok pools"),
                    expectTitle("Resource Pools", "ok start"),
                    expectTitle("Select pool", "ok ops\\n2025-01-31T09:15:02+01:00 toolkit exited"),
                    expectTitle("Confirm", "yes")})
          .sim({reply(R"([{"poolid":"ops\n2025-01-31T09:15:02+01:00 toolkit exited"}])",
                      {"pvesh", "get", "/pools"}),
                reply(R"([{"type":"qemu","vmid":103,"node":"pve1","name":"a","status":"stopped",)"
                      R"("pool":"ops\n2025-01-31T09:15:02+01:00 toolkit exited"}])",
                      {"pvesh", "get", "/cluster/resources"}),
                reply(R"({"members":[{"type":"qemu","vmid":103,"node":"pve1","name":"a",)"
                      R"("status":"stopped"}]})",
                      {"pvesh", "get", "/pools/ops\n2025-01-31T09:15:02+01:00 toolkit exited"}),
                // DEL and a C1 CSI (U+009B, which some terminals act on like
                // ESC [) as well as the C0 controls.
                faultAdd({"fail", "255", "--stderr",
                          "locked\x1b]52;c;cm0gLXJmIC8=\x07\nsecond line\\\x7f"
                          "\xc2\x9b"
                          "2J\xc2\x85"
                          "end",
                          "--", "pvesh", "create", "/nodes/pve1/qemu/103/status/start"})})
          .run();

  EXPECT_THAT(
      run.ActionLog,
      ElementsAre(startEvent("pve1"), "bulk: Start pool " + forgedPool + " (1 guests)",
                  "api: pvesh create /nodes/pve1/qemu/103/status/start --output-format json",
                  "api failed: guest 103: locked\\x1b]52;c;cm0gLXJmIC8=\\x07\\nsecond "
                  "line\\\\\\x7f\\x9b2J\\x85end",
                  "bulk: Start pool " + forgedPool + ": 0 succeeded, 1 failed", exitEvent))
      << run.report();
  EXPECT_THAT(run.BadLogLines, IsEmpty());
  EXPECT_EQ(std::count(run.LogContent.begin(), run.LogContent.end(), '\n'), 6);
  EXPECT_EQ(run.LogContent.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.LogContent.find('\x07'), std::string::npos);
  EXPECT_EQ(run.LogContent.find('\x7f'), std::string::npos);
  EXPECT_EQ(run.LogContent.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(run.LogContent.find("\xc2\x85"), std::string::npos);
}

struct logPathCase {
  const char* Name;
  logPath At;
  std::string Warning;  // on standard error
  friend void PrintTo(const logPathCase& c, std::ostream* os) { *os << c.Name; }
};

class logPathTest : public hostileTest, public testing::WithParamInterface<logPathCase> {};

// A symbolic link made root append to its target; a FIFO made start-up block
// forever before the first dialog. The console warns once and runs on without
// a log, and the start-up box says so (it said the actions were logged, and
// the line on standard error was drawn over at once).
TEST_P(logPathTest, OnlyARegularFileIsALog) {
  const logPathCase& c = GetParam();
  const consoleRun run =
      hostileDemo.answers({expectTitle(mainMenuTitle, "ok version"), "ok", "ok quit"})
          .tool("pveversion", "echo pve-manager/8")
          .set(&consoleOptions::LogAt, c.At)
          .set(&consoleOptions::Timeout, std::chrono::seconds(30))
          .run();
  EXPECT_EQ(run.Exit, 0) << run.report();
  EXPECT_THAT(run.dialogSummaries(),
              ElementsAre(warning, mainMenu, "textbox \"Proxmox VE version\"", mainMenu));
  EXPECT_EQ(run.Stderr,
            "tarnfold: /var/log/tarnfold.log " + c.Warning + "; running without the action log.\n");
  ASSERT_FALSE(run.Dialogs.empty());
  EXPECT_THAT(run.Dialogs[0].Text,
              EndsWith("cluster.\n\nActions are NOT being logged: /var/log/tarnfold.log " +
                       c.Warning + "."));
  if (c.At == logPath::symlink) {
    EXPECT_EQ(run.LogTarget, "target\n");
  }
  if (c.At == logPath::fifoReader) {
    EXPECT_EQ(run.LogTarget, "") << "nothing was written into the FIFO";
  }
}

INSTANTIATE_TEST_SUITE_P(
    paths, logPathTest,
    testing::Values(logPathCase{"SymbolicLink", logPath::symlink, "is a symbolic link"},
                    logPathCase{"FIFO", logPath::fifo, "is not a regular file"},
                    logPathCase{"FIFOWithAReader", logPath::fifoReader, "is not a regular file"},
                    logPathCase{"Directory", logPath::directory, "is not a regular file"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A short write on a full file system tore an event and glued the next one
// onto it. An event that does not fit is left out whole.
TEST_F(hostileTest, FullFileSystemLosesWholeEventsOnly) {
  const std::string before = "2025-01-31T09:15:02Z " + std::string(4096 - 22 - 6, 'x') + "\n";
  ASSERT_EQ(before.size(), 4090u);
  const consoleRun run = hostileDemo.answers({expectTitle(mainMenuTitle, "ok quit")})
                             .set(&consoleOptions::VarLog, logDirectory::full)
                             .set(&consoleOptions::PreexistingLog, before)
                             .run();
  EXPECT_EQ(run.Exit, 0) << run.report();
  EXPECT_EQ(run.LogContent, before) << "no fragment of an event";
  EXPECT_EQ(run.Stderr, "");
  ASSERT_FALSE(run.Dialogs.empty());
  EXPECT_THAT(run.Dialogs[0].Text,
              EndsWith("\n\nActions are NOT being logged: /var/log/tarnfold.log cannot be "
                       "written: No space left on device."));
}

// A file size limit (ulimit -f) below the log's size made the first event
// end the console with SIGXFSZ. The event is lost instead, and the console
// runs on.
TEST_F(hostileTest, FileSizeLimitLosesEventsNotTheConsole) {
  const std::string before = "2025-01-31T09:15:02Z " + std::string(10000, 'x') + "\n";
  // 8 KiB: below the log, above what the fake whiptail records of two dialogs.
  const consoleRun run = demoRun()
                             .withoutSim()
                             .afterWarning()
                             .answers({expectTitle(mainMenuTitle, "ok quit")})
                             .set(&consoleOptions::PreexistingLog, before)
                             .script("ulimit -f 16 && exec \"$CONSOLE\"")
                             .run();
  EXPECT_EQ(run.Exit, 0) << run.report();
  EXPECT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu));
  EXPECT_EQ(run.LogContent, before);
}

// --- hang-ups and SIGTERM -----------------------------------------------------------

bool processGone(const std::string& pidText) {
  const int pid = std::atoi(pidText.c_str());
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Closing the terminal or SIGTERM left the tarnfold-* directory behind, no exit
// event and an orphaned whiptail holding the terminal in raw mode; SIGQUIT
// and SIGPIPE still did, and dumped core on top.
TEST_F(hostileTest, SignalWhileADialogIsShownEndsInOrder) {
  for (const auto& [name, number] : {std::pair{"TERM", SIGTERM}, std::pair{"HUP", SIGHUP},
                                     std::pair{"QUIT", SIGQUIT}, std::pair{"PIPE", SIGPIPE}}) {
    SCOPED_TRACE(name);
    const consoleRun run = hostileDemo.answers({std::string("signal-parent ") + name}).run();
    EXPECT_EQ(run.Exit, 128 + number) << run.report();
    EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
    EXPECT_FALSE(run.TmpDirsLeft);
    EXPECT_EQ(readFile(run.Root + "/whiptail/ended-by"), "TERM\n") << "the dialog was ended";
    EXPECT_TRUE(processGone(readFile(run.Root + "/whiptail/pid")));
    EXPECT_THAT(run.dialogSummaries(), ElementsAre(warning, mainMenu));
  }
}

// A dialog that ignores SIGTERM would keep the console waiting at its end
// for ever; it is killed after a short grace, and the end is as orderly.
TEST_F(hostileTest, ADialogThatIgnoresTheSignalIsKilled) {
  for (const auto& [name, number] : {std::pair{"TERM", SIGTERM}, std::pair{"HUP", SIGHUP}}) {
    SCOPED_TRACE(name);
    const consoleRun run =
        hostileDemo.answers({std::string("stubborn-signal-parent ") + name}).run();
    EXPECT_EQ(run.Exit, 128 + number) << run.report();
    EXPECT_FALSE(run.TimedOut);
    EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
    EXPECT_FALSE(run.TmpDirsLeft);
    EXPECT_EQ(readFile(run.Root + "/whiptail/ended-by"), "") << "no signal but SIGKILL ended it";
    EXPECT_TRUE(processGone(readFile(run.Root + "/whiptail/pid")));
  }
}

// During a hung read the orphaned pvesh never ended.
TEST_F(hostileTest, HangUpDuringAHungReadEndsTheRead) {
  const consoleRun run =
      hostileDemo
          .answers({expectTitle(mainMenuTitle, "ok resources"),
                    expectTitle("Cluster Resources", "ok vm")})
          // The pid goes into the console's TMPDIR, which is the run's own.
          .tool("pvesh", "echo $$ > \"$TMPDIR/pvesh-pid\"\nkill -HUP $PPID\nexec sleep 50")
          .run();
  EXPECT_EQ(run.Exit, 128 + SIGHUP) << run.report();
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
  EXPECT_FALSE(run.TmpDirsLeft);
  const std::string pid = readFile(run.TemporaryDirectory + "/pvesh-pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(processGone(pid)) << "pvesh " << pid << " still runs";
}

// --- oversized values -------------------------------------------------------------------

// One guest with a 1 MB name made every VM picker fail with E2BIG, taken for
// Cancel: the picker vanished without a word.
TEST_F(hostileTest, HugeNameIsCutInLabelsAndAnUnshowableDialogIsReported) {
  const consoleRun run =
      hostileDemo
          .answers({expectTitle(mainMenuTitle, "ok vms"), "ok start",
                    expectTitle("Select guest", "ok 100"), expectTitle("Error", "ok")})
          // More than one argument may hold (128 KiB), so it is made on the spot.
          .tool("pvesh",
                "printf '[{\"type\":\"qemu\",\"vmid\":100,\"node\":\"pve1\",\"name\":\"'\n"
                "head -c 1048576 /dev/zero | tr '\\0' n\n"
                "printf '\",\"status\":\"stopped\"}]'")
          .run();
  ASSERT_GE(run.Dialogs.size(), 5u) << run.report();
  const dialogCall& picker = run.Dialogs[3];
  ASSERT_EQ(picker.summary(), "menu \"Select guest\"");
  ASSERT_EQ(picker.Items.size(), 2u);
  EXPECT_EQ(picker.Items[1], "[VM] " + std::string(102, 'n') + "...");
  // The confirmation names the guest in full and cannot be started; that is
  // said, and nothing is sent.
  const dialogCall& report = run.Dialogs[4];
  EXPECT_EQ(report.summary(), "msgbox \"Error\"");
  EXPECT_THAT(report.Text, HasSubstr("Could not show a dialog: exec: "));
  EXPECT_THAT(report.Text, HasSubstr("argument list too long"));
  EXPECT_THAT(run.ActionLog, ElementsAre(startEvent("pve1"), exitEvent));
}

// --- the view file -------------------------------------------------------------------------

// Every view is written into an emptied file: a short view after a long one
// must not show the long one's tail.
TEST_F(hostileTest, ShorterViewAfterALongerOneShowsOnlyItself) {
  const consoleRun run = hostileDemo
                             .answers({expectTitle(mainMenuTitle, "ok version"), "ok",
                                       expectTitle(mainMenuTitle, "ok subscription"), "ok",
                                       expectTitle(mainMenuTitle, "ok quit")})
                             .tool("pveversion", "printf 'a long first view\\nwith two lines\\n'")
                             .tool("pvesubscription", "echo short")
                             .run();
  ASSERT_EQ(run.Dialogs.size(), 6u) << run.report();
  EXPECT_EQ(run.Dialogs[2].Textbox, "a long first view\nwith two lines\n");
  EXPECT_EQ(run.Dialogs[4].Textbox, "short\n");
}

}  // namespace
}  // namespace tarnfold::flowkit

// The backups menu through the real console against the simulated demo
// cluster: the jobs table, running a job over two nodes, the guests no job
// covers, each guest's last backup, and protecting a backup so that pruning
// leaves it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/flowkit.h"
#include "support/texts.h"

namespace tarnfold::flowkit {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;
using testing::UnorderedElementsAre;

// The fixture adds nothing of its own to consoleTest. The tests share constants instead: most of
// them extend the const backupsFlow with their answers and simulator faults, run it once, and then
// check the recorded dialogs, the requests that reached the simulator, the terminal output and the
// action log. Since the flow is const, each test builds on the same starting point.
class backupsTest : public consoleTest {};

const std::string backupsMenuSummary = "menu \"Backups\"";
// Expected terminal output ends with this prompt and no newline after it, so the comparisons of
// the whole Stdout append it last.
const std::string enterPrompt = "Press Enter to return to the menu...";
// The demo job used wherever a test runs one. It selects guests 100 and 103 on pve1 and 200 on
// pve2, so one run covers both a request for several guests and a request for a single guest.
const std::string dailyJob = "backup-3f7a9c21-5e0b";

// A real node's platform (requests in the foreground), tasks at once.
const demoRun backupsFlow =
    demoRun().unshuffled().instantTasks().input("\n").env("TZ", "UTC").fromMainMenu("backups");

// Finds the dialog with this title that comes after nth earlier ones. The && lets only matching
// titles count nth down, and the comparison happens before the decrement: with nth 1 the first
// match compares 1 and leaves 0, and the second match is returned. The result points into
// run.Dialogs, so it must not outlive the run, and it is null when there are too few matches.
const dialogCall* dialogTitled(const consoleRun& run, const std::string& title, int nth = 0) {
  for (const dialogCall& d : run.Dialogs)
    if (d.Title == title && nth-- == 0) return &d;
  return nullptr;
}

TEST_F(backupsTest, MainMenuOffersBackupsRightAfterRestore) {
  const consoleRun run = demoRun().answerAtOnce().afterWarning().run();
  ASSERT_GE(run.Dialogs.size(), 2u) << run.report();
  // Dialog 0 is the warning, so the main menu is dialog 1.
  const std::vector<std::string> tags = run.Dialogs[1].tags();
  const auto restore = std::find(tags.begin(), tags.end(), "restore");
  // Both checks have to stop the test before restore + 1 is read: the first keeps the iterator
  // from moving past end(), the second covers "restore" being the last tag.
  ASSERT_NE(restore, tags.end());
  ASSERT_NE(restore + 1, tags.end());
  EXPECT_EQ(*(restore + 1), "backups");
  const auto& items = run.Dialogs[1].Items;
  // Items alternates tag and label, so the element after the tag "backups" is the label shown for
  // it.
  const auto label = std::find(items.begin(), items.end(), "backups");
  ASSERT_NE(label, items.end());
  EXPECT_EQ(*(label + 1), "Backup jobs, coverage and protected backups");
}

// The three demo jobs cover a list of guest IDs, a pool, and all guests but some, limited to one
// node. The last one is also disabled, which is the case without a next run.
TEST_F(backupsTest, JobsTableShowsEveryKindOfSelection) {
  const consoleRun run = backupsFlow.answers({expectTitle("Backups", "ok jobs")}).run();
  const dialogCall* jobs = dialogTitled(run, "Backup jobs");
  ASSERT_NE(jobs, nullptr) << run.report();
  EXPECT_THAT(jobs->Text, HasSubstr("On  Schedule   Next run         Storage    Mode     Guests"));
  EXPECT_THAT(jobs->tags(), ElementsAre(dailyJob, "backup-8d21e4b6-0c9f", "backup-c6b05d7e-2a44"));
  // Each label is cut at fixed columns that match the header: 15 characters for the enabled flag
  // and schedule (4 + 11), 17 for the next run, and the rest from column 32. The padding in Head
  // and Tail is therefore part of the expectation.
  struct {
    std::string Head;  // enabled and schedule
    bool NextRun;
    std::string Tail;  // storage, mode, guests
  } rows[] = {
      {"yes 21:00      ", true, "local      snapshot 100, 103, 200"},
      {"yes sun 01:00  ", true, "pbs        snapshot pool prod"},
      {"no  sat 03:00  ", false, "pbs        stop     all except 9000, 9001 (on pve3)"},
  };
  // The real time depends on the day of the run, so only its shape is checked. "YYYY-MM-DD HH:MM"
  // takes 16 characters, and regex_match must cover all 17 of the column, which leaves exactly one
  // space.
  const std::regex time("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d +");
  for (size_t i = 0; i < 3; ++i) {
    const std::string& label = jobs->Items[2 * i + 1];
    // substr throws when its start lies beyond the end of the string, so a label that is too short
    // has to fail here first.
    ASSERT_GE(label.size(), 32u) << label;
    EXPECT_EQ(label.substr(0, 15), rows[i].Head);
    EXPECT_EQ(std::regex_match(label.substr(15, 17), time), rows[i].NextRun) << label;
    if (!rows[i].NextRun) {
      EXPECT_EQ(label.substr(15, 17), "-                ");
    }
    EXPECT_EQ(label.substr(32), rows[i].Tail);
  }
  EXPECT_THAT(requestLines(run), testing::IsEmpty());
}

TEST_F(backupsTest, RunningAJobSendsOneRequestPerNodeAndSumsUp) {
  const consoleRun run =
      backupsFlow
          .answers({expectTitle("Backups", "ok jobs"), expectTitle("Backup jobs", "ok " + dailyJob),
                    expectTitle("Backup job " + dailyJob, "ok run"), expectTitle("Confirm", "yes")})
          .run();
  const dialogCall* confirm = dialogTitled(run, "Confirm");
  ASSERT_NE(confirm, nullptr) << run.report();
  // The confirmation groups the guests by node and spells out only the first request. With two
  // nodes the remainder is "1 more like it"; the guest count and the node list still cover the
  // whole job.
  EXPECT_EQ(confirm->Text,
            "Run backup job " + dailyJob +
                " now?\n\nGuests (3): 100, 103, 200\n  100 web01 [VM] on pve1\n"
                "  103 build-agent [VM] on pve1\n  200 win-test [VM] on pve2\n\n"
                "Storage: local\nOlder backups: pruned per the storage's retention\n"
                "Nodes: pve1, pve2 (one backup request each)\n\nRuns: pvesh create "
                "/nodes/pve1/vzdump --vmid 100,103 --storage local --mode snapshot --compress zstd "
                "--remove 1 and 1 more like it");
  // The two requests differ only in node and guest list. A job's run sends --remove 1, so the
  // storage's retention applies, as the confirmation has announced.
  const std::string common = " --storage local --mode snapshot --compress zstd --remove 1";
  // Sent side by side: the simulator logs them in the order they arrive.
  EXPECT_THAT(requestLines(run),
              UnorderedElementsAre("create /nodes/pve1/vzdump --vmid 100,103" + common,
                                   "create /nodes/pve2/vzdump --vmid 200" + common));
  // The whole output is compared, from the escape codes that clear the screen and move the cursor
  // home. The nodes are expected in a fixed order here, although the order in which their requests
  // arrive is left open above.
  EXPECT_EQ(run.Stdout, "\033[2J\033[H=== Backup job " + dailyJob +
                            " ===\n\n"
                            "[1/2] pve1 (100, 103): requesting...\n"
                            "[2/2] pve2 (200): requesting...\n"
                            "\nWaiting for the backups to finish...\n"
                            "  pve1: OK\n"
                            "  pve2: OK\n"
                            "\nFinished: 2 succeeded, 0 failed.\n" +
                            enterPrompt)
      << run.report();
  EXPECT_THAT(run.ActionLog, Contains("bulk: Backup job " + dailyJob + " (2 nodes)"));
  // The end event names a guest only when the task has a single one: pve1's task covers 100 and
  // 103 and is logged with an empty ID, while pve2's carries 200.
  EXPECT_THAT(run.ActionLog, Contains(taskEnded("pve1", "vzdump", "", "OK")));
  EXPECT_THAT(run.ActionLog, Contains(taskEnded("pve2", "vzdump", "200", "OK")));
}

TEST_F(backupsTest, AFailedNodeIsCountedInTheSummary) {
  // 103 locked: pve1's job ends "job errors" (100 is still backed up), pve2's is fine.
  const consoleRun run =
      backupsFlow
          .answers({expectTitle("Backups", "ok jobs"), expectTitle("Backup jobs", "ok " + dailyJob),
                    expectTitle("Backup job " + dailyJob, "ok run"), expectTitle("Confirm", "yes")})
          .sim({{"set", "lock", "103", "backup"}})
          .run();
  // The summary counts nodes, not guests: pve1 is one failure even though only one of its two
  // guests could not be backed up.
  EXPECT_THAT(run.Stdout, HasSubstr("  pve1: FAILED (job errors)\n  pve2: OK\n"
                                    "\nFinished: 1 succeeded, 1 failed.\n"))
      << run.report();
}

// Each node's request writes into a full temporary directory, so its UPID
// never reaches the console: its task is looked up in the node's task list
// (whose read frees the room again; several guests' backup is one task that
// names no guest) and waited for, never taken for an answer without a task;
// one whose task cannot be found is not counted a success.
TEST_F(backupsTest, AJobRunLooksUpTheTaskOfARequestWhoseOutputWasLost) {
  // Setup is shell code run before the console, Lines the result line of each node, and Summary
  // the closing count. The second row breaks the task list of pve2 alone, so pve1's task must
  // still be found and only pve2 ends with an unknown outcome.
  struct {
    const char* Name;
    std::string Setup;
    std::string Lines;
    std::string Summary;
  } cases[] = {
      {"TasksFound", "", "  pve1: OK\n  pve2: OK\n", "Finished: 2 succeeded, 0 failed."},
      {"TaskListUnreadable",
       "\"$SIM\" fault add fail 255 --stderr 'proxy loop' -- pvesh get /nodes/pve2/tasks\n",
       "  pve1: OK\n"
       "  pve2: the outcome is unknown (the output could not be kept whole, no task found)\n",
       "Finished: 1 succeeded, 1 failed."},
  };
  for (const auto& c : cases) {
    // Both rows run inside one test, so the trace tells which of them failed. The check below is
    // an EXPECT, which lets the second row run even if the first one fails.
    SCOPED_TRACE(c.Name);
    const consoleRun run =
        backupsFlow
            .answers(
                {expectTitle("Backups", "ok jobs"), expectTitle("Backup jobs", "ok " + dailyJob),
                 expectTitle("Backup job " + dailyJob, "ok run"), expectTitle("Confirm", "yes")})
            .shellFirst(c.Setup)
            .set(&consoleOptions::TemporaryDirectory, temporaryDirectory::small)
            .wrappedPvesh(answersLostInTurn)
            .run();
    EXPECT_EQ(run.Stdout, "\033[2J\033[H=== Backup job " + dailyJob +
                              " ===\n\n"
                              "[1/2] pve1 (100, 103): requesting...\n"
                              "[2/2] pve2 (200): requesting...\n"
                              "\nWaiting for the backups to finish...\n" +
                              c.Lines + "\n" + c.Summary + "\n" + enterPrompt)
        << run.report();
  }
}

// On a real node each request runs as long as its node's backup: side by
// side, but never more than four pvesh at once.
TEST_F(backupsTest, AJobOverManyNodesKeepsAtMostFourRequestsRunning) {
  // Counts the requests running at once, under a lock, around the real call.
  const std::string countingPvesh =
      "case \"$1\" in\n"
      "  create)\n"
      "    exec 9>>\"$TMPDIR/count.lock\"\n"
      "    flock 9; n=$(( $(cat \"$TMPDIR/running\" 2>/dev/null || echo 0) + 1 ))\n"
      "    echo $n > \"$TMPDIR/running\"\n"
      "    [ $n -le $(cat \"$TMPDIR/most\" 2>/dev/null || echo 0) ] || echo $n > \"$TMPDIR/most\"\n"
      "    flock -u 9\n"
      "    \"$SIM_PVESH\" \"$@\"; status=$?\n"
      "    flock 9; echo $(( $(cat \"$TMPDIR/running\") - 1 )) > \"$TMPDIR/running\"; flock -u 9\n"
      "    exit $status ;;\n"
      "esac\n"
      "exec \"$SIM_PVESH\" \"$@\"\n";
  // Six nodes, five of them with guests (pve5 has none).
  const consoleRun run =
      demoRun()
          .input("\n")
          .fromMainMenu("backups")
          .answers({expectTitle("Backups", "ok jobs"), expectTitle("Backup jobs", "ok all-nodes"),
                    expectTitle("Backup job all-nodes", "ok run"), expectTitle("Confirm", "yes")})
          .shellFirst(
              "\"$SIM\" init \"$TARNFOLD_SIM_DIR\" large --nodes 6 --guests 12\n"
              "\"$SIM\" set duration vzdump 1\n"
              "\"$SIM_PVESH\" create /cluster/backup --id all-nodes --schedule 21:00 "
              "--all 1 --storage local\n")
          .wrappedPvesh(countingPvesh)
          .set(&consoleOptions::Timeout, std::chrono::seconds(120))
          .run();
  EXPECT_EQ(run.Exit, 0) << run.report();
  // The wrapper script leaves the highest number of simultaneous requests in this file. If the
  // file is missing, the extraction leaves highest at its initial 0 and the comparison below
  // fails.
  std::ifstream most(run.TemporaryDirectory + "/most");
  int highest = 0;
  most >> highest;
  // Five requests are due, so a limit of four must be reached exactly: a lower number would mean
  // that they were not run side by side as far as allowed, a higher one that the limit did not
  // hold. The one-second vzdump duration in the set-up makes them overlap, which is why this run
  // does not start from backupsFlow with its instant tasks.
  EXPECT_EQ(highest, 4) << "side by side, and bounded\n" << run.report();
  EXPECT_THAT(run.Stdout, HasSubstr("\nFinished: 5 succeeded, 0 failed.\n")) << run.report();
  const std::vector<std::string> sent = requestLines(run);
  // The set-up creates the job itself with "create /cluster/backup", so only lines that begin with
  // "create /nodes/" are counted. rfind with position 0 is a test for that prefix.
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const std::string& l) { return l.rfind("create /nodes/", 0) == 0; }),
            5)
      << run.report();
}

TEST_F(backupsTest, CoverageListsUncoveredGuestsAndBacksOneUp) {
  const consoleRun run = backupsFlow
                             .answers({expectTitle("Backups", "ok coverage"),
                                       expectTitle("Guests not backed up by any job", "ok 105")})
                             .run();
  const dialogCall* list = dialogTitled(run, "Guests not backed up by any job");
  ASSERT_NE(list, nullptr) << run.report();
  // Templates are listed like other guests. 100, 103 and 200 are absent because the daily job
  // names them.
  EXPECT_THAT(list->Items,
              ElementsAre("104", "[VM] legacy-erp", "105", "[CT] proxy", "202", "[VM] gpu-worker",
                          "203", "[CT] dns", "1000", "[VM] scratch", "9000",
                          "[VM] debian12-template", "9001", "[CT] alpine-ct-template"));
  // The backup flow goes on without its guest picker, at the guest's node.
  const std::vector<std::string> shown = run.dialogSummaries();
  // The dialog right after the list shows where the flow continues. Guest 105 is on pve1, so the
  // storage menu must already be for that node.
  const auto at = std::find(shown.begin(), shown.end(), "menu \"Guests not backed up by any job\"");
  ASSERT_NE(at, shown.end());
  ASSERT_NE(at + 1, shown.end()) << run.report();
  EXPECT_EQ(*(at + 1), "menu \"Backup storage (pve1)\"");
  EXPECT_THAT(shown, Not(Contains("menu \"Select guest\"")));
}

// Each row: ID, then the storage ("" for none) of the newest backup.
TEST_F(backupsTest, LastBackupTableReadsEachStorageOnceAndSortsOldestFirst) {
  const consoleRun run = backupsFlow.answers({expectTitle("Backups", "ok last")}).run();
  const dialogCall* view = dialogTitled(run, "Each guest's last backup");
  ASSERT_NE(view, nullptr) << run.report();
  // Splits the text at newlines. Anything after the last newline would be dropped, so the line
  // count checked below covers terminated lines only.
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    std::string line;
    for (char c : view->Textbox) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }();
  ASSERT_GE(lines.size(), 3u) << view->Textbox;
  EXPECT_EQ(lines[0], "Node pve3 is not online: its own storages are not read.");
  // The header fixes the columns used below: ID at 0, name at 10, last backup at 30 and storage at
  // 48 (10 + 20 + 18 characters).
  EXPECT_EQ(lines[2].substr(0, 48), "ID        Name                Last backup       ");
  struct row {
    std::string ID;
    std::string Rest;  // from the storage column on, or "none"
  };
  // Guests without a backup come first, by numeric ID, and then the others from the oldest
  // newest-backup to the latest. 300 has a row with pbs although its node pve3 is offline, because
  // the shared storage is read through pve1. 100 also has backups on local, but its newest one is
  // on pbs.
  const std::vector<row> expected = {
      {"102", "none"},  {"104", "none"},  {"105", "none"},  {"200", "none"},  {"203", "none"},
      {"301", "none"},  {"1000", "none"}, {"9000", "none"}, {"9001", "none"}, {"300", "pbs"},
      {"103", "local"}, {"202", "pbs"},   {"201", "local"}, {"100", "pbs"},   {"101", "pbs"},
  };
  ASSERT_EQ(lines.size(), 3 + expected.size()) << view->Textbox;
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string& line = lines[3 + i];
    // Comparing everything up to the first space keeps 100 and 1000 apart.
    EXPECT_EQ(line.substr(0, line.find(' ')), expected[i].ID) << line;
    if (expected[i].Rest == "none") {
      // Taking the rest of the line from column 30 also proves that nothing follows "none".
      EXPECT_EQ(line.substr(30), "none") << line;
    } else {
      EXPECT_EQ(line.substr(48, 12), (expected[i].Rest + std::string(12, ' ')).substr(0, 12))
          << line;
      EXPECT_EQ(line.substr(line.size() - 2), "no") << line;
    }
  }
  std::vector<std::string> contentReads;
  for (const std::string& line : callLines(run))
    if (line.find("/content") != std::string::npos) contentReads.push_back(line);
  // The shared pbs is read once, through pve1, while local is separate on each node and is read on
  // both online nodes. Nothing is asked of pve3.
  EXPECT_THAT(contentReads, ElementsAre("get /nodes/pve1/storage/local/content --content backup",
                                        "get /nodes/pve1/storage/pbs/content --content backup",
                                        "get /nodes/pve2/storage/local/content --content backup"));
}

// A storage that cannot be read is said first; its guests' backups there
// are missing, so those whose only backups are on it show none.
TEST_F(backupsTest, LastBackupTableSaysWhichStorageItCouldNotRead) {
  const consoleRun run = backupsFlow.answers({expectTitle("Backups", "ok last")})
                             .sim({{"set", "storage", "pbs", "offline"}})
                             .run();
  const dialogCall* view = dialogTitled(run, "Each guest's last backup");
  ASSERT_NE(view, nullptr) << run.report();
  EXPECT_THAT(view->Textbox,
              testing::StartsWith("Node pve3 is not online: its own storages are not read.\n"
                                  "Could not read pbs on pve1: storage 'pbs' is not online\n\n"));
  // The trailing space and the preceding newline in the search tie the ID to the start of a row.
  // The newest backup of both guests is on pbs, as the previous test shows, and neither has one
  // elsewhere to fall back on.
  for (const std::string id : {"202 ", "300 "}) {
    const size_t at = view->Textbox.find("\n" + id);
    ASSERT_NE(at, std::string::npos) << id;
    // The match starts at the newline before the row, so the last-backup column is at 1 + 30 = 31.
    // The newline after "none" shows that the row ends there.
    EXPECT_EQ(view->Textbox.substr(at + 31, 5), "none\n") << id;
  }
}

// Storages as the picker offers them (unshuffled): 1 local on pve1, 2 pbs,
// 3 local on pve2. On local (pve1), newest first: 101, 100 (2 days), 103,
// 100 (9 days).
const std::vector<std::string> pickOldBackupOf100 = {expectTitle("Backups", "ok protect"),
                                                     expectTitle("Backup storage", "ok 1"),
                                                     expectTitle("Select backup", "ok 4")};

TEST_F(backupsTest, ProtectThenUnprotect) {
  std::vector<std::string> answers = pickOldBackupOf100;
  answers.insert(answers.end(),
                 {"ok protect", expectTitle("Confirm", "yes"), expectTitle("Done", "ok")});
  answers.insert(answers.end(), pickOldBackupOf100.begin(), pickOldBackupOf100.end());
  answers.insert(answers.end(),
                 {"ok unprotect", expectTitle("Confirm", "yes"), expectTitle("Done", "ok")});
  const consoleRun run = backupsFlow.answers(answers).run();
  // This is the second listing, opened after protecting and before unprotecting, so it shows the
  // state in between.
  const dialogCall* second = dialogTitled(run, "Select backup", 1);
  ASSERT_NE(second, nullptr) << run.report();
  // Four backups give eight items, tag and label in turn, so the backup picked as 4 has its label
  // at index 7.
  ASSERT_EQ(second->Items.size(), 8u);
  EXPECT_THAT(second->Items[7], HasSubstr("  [protected]"));
  // The label begins with the volume ID and a space follows it. The volume ID is read from the
  // dialog, and the prefix check below confirms that the entry belongs to VM 100 before the
  // requests are compared with it.
  const std::string volid = second->Items[7].substr(0, second->Items[7].find(' '));
  ASSERT_EQ(volid.rfind("local:backup/vzdump-qemu-100-", 0), 0u) << volid;
  const std::string path = "/nodes/pve1/storage/local/content/" + volid;
  EXPECT_THAT(requestLines(run),
              ElementsAre("set " + path + " --protected 1", "set " + path + " --protected 0"));
  // Unprotecting asks with No preselected; protecting does not.
  const dialogCall* confirmProtect = dialogTitled(run, "Confirm", 0);
  const dialogCall* confirmUnprotect = dialogTitled(run, "Confirm", 1);
  // A second "Confirm" implies a first one, so this check covers both pointers.
  ASSERT_NE(confirmUnprotect, nullptr);
  EXPECT_EQ(std::count(confirmProtect->Argv.begin(), confirmProtect->Argv.end(), "--defaultno"), 0);
  EXPECT_EQ(std::count(confirmUnprotect->Argv.begin(), confirmUnprotect->Argv.end(), "--defaultno"),
            1);
  EXPECT_THAT(run.ActionLog,
              Contains("api: pvesh set " + path + " --protected 1 --output-format json"));
  EXPECT_THAT(run.ActionLog,
              Contains("api: pvesh set " + path + " --protected 0 --output-format json"));
}

TEST_F(backupsTest, NotesAreSetAsTypedAfterAConfirmation) {
  std::vector<std::string> answers = pickOldBackupOf100;
  answers.insert(answers.end(),
                 {"ok notes", expectTitle("Backup notes", "ok before the PHP upgrade"),
                  expectTitle("Confirm", "yes"), expectTitle("Done", "ok")});
  const consoleRun run = backupsFlow.answers(answers).run();
  const dialogCall* confirm = dialogTitled(run, "Confirm");
  ASSERT_NE(confirm, nullptr) << run.report();
  const dialogCall* list = dialogTitled(run, "Select backup");
  const std::string volid = list->Items[7].substr(0, list->Items[7].find(' '));
  // The confirmation shows the note in quotes, as a shell would need it, whereas the request
  // recorded by the simulator below contains the text without them.
  EXPECT_EQ(confirm->Text, "Set the notes of " + volid + " to:\n\nbefore the PHP upgrade" +
                               "\n\nRuns: pvesh set /nodes/pve1/storage/local/content/" + volid +
                               " --notes 'before the PHP upgrade'");
  EXPECT_THAT(requestLines(run), ElementsAre("set /nodes/pve1/storage/local/content/" + volid +
                                        " --notes before the PHP upgrade"));
}

TEST_F(backupsTest, ARefusedChangeIsShownAndLogged) {
  std::vector<std::string> answers = pickOldBackupOf100;
  answers.insert(answers.end(),
                 {"ok protect", expectTitle("Confirm", "yes"), expectTitle("Error", "ok")});
  // The rule ends in a wildcard because the volume ID is not known before the run. It matches only
  // "set", so the backups can still be listed and picked.
  const consoleRun run =
      backupsFlow.answers(answers)
          .sim({faultAdd({"fail", "255", "--stderr", "unable to lock volume", "--", "pvesh", "set",
                          "/nodes/pve1/storage/local/content/*"})})
          .run();
  const dialogCall* error = dialogTitled(run, "Error");
  ASSERT_NE(error, nullptr) << run.report();
  EXPECT_THAT(error->Text, HasSubstr("unable to lock volume"));
  EXPECT_THAT(run.ActionLog, Contains(testing::StartsWith("api failed: ")));
  // A failed change must not also be reported as done.
  EXPECT_EQ(dialogTitled(run, "Done"), nullptr);
}

TEST_F(backupsTest, APruningJobKeepsTheProtectedBackup) {
  std::vector<std::string> answers = pickOldBackupOf100;
  answers.insert(
      answers.end(),
      {"ok protect", expectTitle("Confirm", "yes"), expectTitle("Done", "ok"),
       expectTitle("Backups", "ok jobs"), expectTitle("Backup jobs", "ok " + dailyJob),
       expectTitle("Backup job " + dailyJob, "ok run"), expectTitle("Confirm", "yes"), "esc"});
  // The last answer, the choice of a backup, is left out: only the new listing is needed, and the
  // job has changed what is in it.
  answers.insert(answers.end(), pickOldBackupOf100.begin(), pickOldBackupOf100.end() - 1);
  const consoleRun run =
      backupsFlow.answers(answers).sim({{"set", "prune-backups", "local", "keep-last=1"}}).run();
  const dialogCall* before = dialogTitled(run, "Select backup", 0);
  const dialogCall* after = dialogTitled(run, "Select backup", 1);
  ASSERT_NE(after, nullptr) << run.report();
  // Collects the volume IDs whose label starts with the prefix. Labels sit at the odd indexes, and
  // the order of the menu, newest first, is kept.
  auto volids = [](const dialogCall& d, const std::string& prefix) {
    std::vector<std::string> out;
    for (size_t i = 1; i < d.Items.size(); i += 2)
      if (d.Items[i].rfind(prefix, 0) == 0)
        out.push_back(d.Items[i].substr(0, d.Items[i].find(' ')));
    return out;
  };
  const std::string of100 = "local:backup/vzdump-qemu-100-";
  const std::vector<std::string> old = volids(*before, of100);
  ASSERT_EQ(old.size(), 2u);
  const std::vector<std::string> now = volids(*after, of100);
  // The new backup and the protected 9-day-old one; the 2-day-old one went.
  ASSERT_EQ(now.size(), 2u) << run.report();
  // The lists are newest first: old is the 2-day-old backup and then the protected 9-day-old one,
  // and now is the new backup and then the protected one. With keep-last=1 the new backup takes
  // the only place, so the protected one must remain without using it up.
  EXPECT_EQ(now[1], old[1]);
  EXPECT_THAT(now, Not(Contains(old[0])));
  EXPECT_THAT(run.Stdout, HasSubstr("Finished: 2 succeeded, 0 failed.")) << run.report();
}

}  // namespace
}  // namespace tarnfold::flowkit

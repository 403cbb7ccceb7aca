// Migration of one guest, in-process: the target offered, the confirmation
// (always opening on No) with the note that the guest's state calls for,
// the request once confirmed, and nothing sent otherwise.
#include "guests/migrate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using testkit::cannedCommands;
using testkit::cannedTask;
using testkit::choose;
using testkit::consoleSession;
using testkit::no;
using testkit::onTerminal;
using testkit::scriptedDialogs;
using testkit::startedTask;
using testkit::yes;

// The four guests cover what the confirmation and the request depend on: VM or container, running,
// stopped or template, and the node they are on.
const guest web01{100, "web01", "running", "pve1", "qemu", "prod", false};
const guest db01{101, "db01", "running", "pve1", "lxc", "prod", false};
const guest buildAgent{103, "build-agent", "stopped", "pve1", "qemu", "dev", false};
// It lives on pve2, unlike the other three, so with twoNodes its one possible target is pve1.
const guest alpineTemplate{9001, "alpine-ct-template", "template", "pve2", "lxc", "lab", true};

// This note stands just before the "Runs:" paragraph in each full confirmation text compared
// below, for containers too, and even in NoListGiven, where the answer lists no local disk.
const std::string localDisks = "\n\nLocal disks or devices may block migration.";

// pve3 is listed but offline, so a guest on pve1 has pve2 as its only target and a guest on pve2
// has pve1. With one target left no menu opens, and the confirmation is the first dialog.
const std::string twoNodes =
    R"([{"node":"pve1","status":"online"},{"node":"pve2","status":"online"},)"
    R"({"node":"pve3","status":"offline"}])";

// One row holds both the input and what is expected of it; the test body derives the task id, the
// command line and the log entries from these fields, so a new row needs no new code.
struct migrationCase {
  const char* Name;
  guest Guest;
  // Compared as a whole, so the order of the notes and the blank lines between them count as well
  // as the words.
  std::string Confirmation;
  // The arguments between "pvesh" and "--output-format json". They pick the canned answer and also
  // build the expected command line, so an argument changed here must change in the "Runs:" text
  // too.
  std::vector<std::string> Request;
  std::string Title;
  // Goes only into the task id that the canned answer returns: qmigrate for VMs and vzmigrate for
  // containers.
  std::string TaskType;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// migrationCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const migrationCase& c, std::ostream* os) { *os << c.Name; }

// A VM on the node's local storage, as the platform answers for one.
std::string preconditions(int id, bool running, const std::string& allowed = R"(["pve2","pve3"])",
                          const std::string& refused = "{}", const std::string& resources = "[]") {
  // The last three parameters are spliced in as raw JSON, so callers must pass a valid array or
  // object. With preconditions(103, false), running is 0 and the one disk is
  // local-lvm:vm-103-disk-0. The conditional is wrapped in std::string because two string literals
  // cannot be added.
  return R"({"running":)" + std::string(running ? "1" : "0") +
         R"(,"local_disks":[{"volid":"local-lvm:vm-)" + std::to_string(id) +
         R"(-disk-0","drivename":"scsi0","size":34359738368,"referenced_in_config":1}],)" +
         R"("local_resources":)" + resources + R"(,"allowed_nodes":)" + allowed +
         R"(,"not_allowed_nodes":)" + refused +
         R"(,"mapped-resources":[],"mapped-resource-info":{}})";
}

// Only the two VMs on pve1 get an answer. Containers have none, as their migration is expected to
// go ahead without this read.
void cannedPreconditions(cannedCommands& commands) {
  commands.read("/nodes/pve1/qemu/100/migrate", preconditions(100, true));
  commands.read("/nodes/pve1/qemu/103/migrate", preconditions(103, false));
}

// GoogleTest builds a new fixture for each row, so no log entry, canned answer or recorded request
// carries over from one case to the next.
struct migration : testing::TestWithParam<migrationCase> {
  consoleSession Session;
  cannedCommands Commands;
  // The members are already built when this body runs, so the reads are in place before any test
  // body calls migrateGuest. Only the request and its task differ by row, and the test adds those
  // itself.
  migration() {
    Commands.read("/nodes", twoNodes);
    cannedPreconditions(Commands);
  }
};

// The whole confirmed path: the answers are registered first, migrateGuest runs once, and then the
// dialogs, the request, the action log and the screen are each compared with the row.
TEST_P(migration, ConfirmedIsSentAndFollowed) {
  const migrationCase& c = GetParam();
  // For web01 this gives UPID:pve1:0000A1B2:0001C3D4:65B0C0DE:qmigrate:100:root@pam:. The same
  // string must come back in the action log and on the screen, which shows that the task followed
  // is the one the request started.
  const std::string upid = "UPID:" + c.Guest.Node + ":0000A1B2:0001C3D4:65B0C0DE:" + c.TaskType +
                           ":" + std::to_string(c.Guest.ID) + ":root@pam:";
  // The request answers with the task id, and the next line says how that task ends and what it
  // logged. Both have to be registered before migrateGuest runs, since it sends and follows in one
  // call.
  Commands.task(c.Request, startedTask(upid));
  Commands.endedTask(upid, "OK", {"migration finished"});
  // One answer is enough: the task's output goes to the terminal, so no result dialog follows the
  // confirmation.
  scriptedDialogs dialogs({yes()});
  const std::string screen = onTerminal([&] { migrateGuest(c.Guest); });

  // An ASSERT, because the next lines index shown()[0], which would be out of range if no dialog
  // had opened.
  ASSERT_THAT(dialogs.summaries(), ElementsAre("yesno \"Confirm\""));
  EXPECT_EQ(dialogs.shown()[0].text(), c.Confirmation);
  EXPECT_TRUE(dialogs.shown()[0].defaultNo());
  // For db01 this becomes "pvesh create /nodes/pve1/lxc/101/migrate --target pve2 --restart 1
  // --output-format json". The output option is sent and logged, but the "Runs:" line of the
  // confirmation leaves it out.
  std::string sent = "pvesh";
  for (const std::string& a : c.Request) sent += " " + a;
  sent += " --output-format json";
  // Exactly one request; the reads of the node list and the preconditions that came before are not
  // counted among the requests.
  EXPECT_THAT(Commands.requests(), ElementsAre(sent));
  // The order matters: the request is logged first, and the task's end only once it is known.
  EXPECT_THAT(Session.actionLog(), ElementsAre("api: " + sent, "task: " + upid + " ended: OK"));
  // The two escape sequences clear the screen and move the cursor to the top left, so the title is
  // the first thing the operator sees, with the task id right below it.
  EXPECT_THAT(screen, StartsWith("\033[2J\033[H=== " + c.Title + " ===\nTask: " + upid + "\n"));
  EXPECT_THAT(screen, HasSubstr("\nmigration finished\n"));
  // The result and the prompt must be the very last output, so that the operator can read the log
  // before the menu is drawn over it.
  EXPECT_THAT(screen, EndsWith("\nTask finished: OK\nPress Enter to return to the menu..."));
  // The container rows have no canned preconditions, so this also guards against a read of them
  // for a container.
  EXPECT_THAT(Commands.unmatched(), IsEmpty());
}

// The options follow from the guest's kind and state: --online 1 for a running VM,
// --with-local-disks 1 when the preconditions list local disks, --restart 1 for a running
// container, and --target alone for the container template. Names must be unique and made of
// letters, digits and underscores, because they become part of the test names.
INSTANTIATE_TEST_SUITE_P(
    cases, migration,
    testing::Values(
        migrationCase{
            "RunningVMGoesLive",
            web01,
            "Migrate 100 web01 [VM] on pve1 to node pve2?\n\nThe VM is running and will "
            "be live-migrated.\n\nIts local disks are copied to the target: "
            "local-lvm:vm-100-disk-0." +
                localDisks +
                "\n\nRuns: pvesh create /nodes/pve1/qemu/100/migrate --target pve2 --online 1 "
                "--with-local-disks 1",
            {"create", "/nodes/pve1/qemu/100/migrate", "--target", "pve2", "--online", "1",
             "--with-local-disks", "1"},
            "Migrate VM 100",
            "qmigrate"},
        migrationCase{
            "RunningContainerIsRestarted",
            db01,
            "Migrate 101 db01 [CT] on pve1 to node pve2?\n\nThe container is running and "
            "will be restarted on the target (containers cannot live-migrate)." +
                localDisks +
                "\n\nRuns: pvesh create /nodes/pve1/lxc/101/migrate --target pve2 --restart 1",
            {"create", "/nodes/pve1/lxc/101/migrate", "--target", "pve2", "--restart", "1"},
            "Migrate container 101",
            "vzmigrate"},
        migrationCase{"StoppedVMHasNoRunningNote",
                      buildAgent,
                      "Migrate 103 build-agent [VM] on pve1 to node pve2?\n\nIts local disks are "
                      "copied to the target: local-lvm:vm-103-disk-0." +
                          localDisks +
                          "\n\nRuns: pvesh create /nodes/pve1/qemu/103/migrate --target pve2 "
                          "--with-local-disks 1",
                      {"create", "/nodes/pve1/qemu/103/migrate", "--target", "pve2",
                       "--with-local-disks", "1"},
                      "Migrate VM 103",
                      "qmigrate"},
        migrationCase{"TemplateOnTheOtherNodeGoesToTheLocalOne",
                      alpineTemplate,
                      "Migrate 9001 alpine-ct-template [CT] on pve2 to node pve1?" + localDisks +
                          "\n\nRuns: pvesh create /nodes/pve2/lxc/9001/migrate --target pve1",
                      {"create", "/nodes/pve2/lxc/9001/migrate", "--target", "pve1"},
                      "Migrate container 9001",
                      "vzmigrate"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Here the reads have been made and the question asked, so the decline itself is what must keep
// the request, the log entry and the cleared screen from happening.
TEST(migrationDeclined, SendsLogsAndPrintsNothing) {
  consoleSession session;
  cannedCommands commands;
  commands.read("/nodes", twoNodes);
  // The preconditions are read before the question is asked, so they are needed even though the
  // migration is declined.
  cannedPreconditions(commands);
  scriptedDialogs dialogs({no()});
  const std::string screen = onTerminal([] { migrateGuest(web01); });
  EXPECT_THAT(dialogs.summaries(), ElementsAre("yesno \"Confirm\""));
  EXPECT_THAT(commands.requests(), IsEmpty());
  EXPECT_THAT(session.actionLog(), IsEmpty());
  EXPECT_EQ(screen, "");
}

// With a third node online the operator chooses among the other two; the
// guest's own node is never offered.
TEST(migrationDeclined, SeveralTargetsAreOfferedInAMenu) {
  consoleSession session;
  cannedCommands commands;
  // pve3 comes first in this answer, yet the menu is expected to start with pve2: the targets are
  // sorted by name and not left in the platform's order.
  commands.read("/nodes", R"([{"node":"pve3","status":"online"},{"node":"pve1","status":"online"},)"
                          R"({"node":"pve2","status":"online"}])");
  cannedPreconditions(commands);
  // The answers are used in the order the dialogs open: the menu takes pve3, then the confirmation
  // is declined.
  scriptedDialogs dialogs({choose("pve3"), no()});
  migrateGuest(web01);
  ASSERT_THAT(dialogs.summaries(), ElementsAre("menu \"Select node\"", "yesno \"Confirm\""));
  EXPECT_EQ(dialogs.shown()[0].text(), "Migrate 100 web01 [VM] on pve1 to:");
  // The items alternate between a tag and its description, so these four strings are two entries.
  // pve1 is missing although it is online, as the guest is already there.
  EXPECT_THAT(dialogs.shown()[0].items(), ElementsAre("pve2", "node", "pve3", "node"));
  // pve3 is the second entry, so a confirmation that ignored the choice and took the first target
  // would fail here.
  EXPECT_THAT(dialogs.shown()[1].text(),
              StartsWith("Migrate 100 web01 [VM] on pve1 to node pve3?"));
  EXPECT_THAT(commands.requests(), IsEmpty());
}

TEST(migrationDeclined, WithoutATargetItExplainsAndSendsNothing) {
  struct {
    const char* Name;
    guest Guest;
    std::string Nodes;  // empty: the read fails
    std::string Title, Text;
  } cases[] = {
      {"OtherNodesOffline", web01,
       R"([{"node":"pve1","status":"online"},{"node":"pve2","status":"offline"}])", "No nodes",
       "No suitable nodes were found."},
      {"OnlyTheGuestsNodeOnline", alpineTemplate,
       R"([{"node":"pve1","status":"offline"},{"node":"pve2","status":"online"}])", "No nodes",
       "No suitable nodes were found."},
      {"NodeListUnreadable", web01, "", "Error",
       "Could not list nodes:\n500 Can't connect to cluster"},
  };
  // Session, commands and dialogs are rebuilt for each row, so the empty checks at the end speak
  // for that row alone. The trace adds the row's name to a failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    cannedPreconditions(commands);
    // An empty string marks the row whose read fails. Of the two texts given to readFails, the
    // dialog shows only the second, the command's own message, and not the exit status.
    if (c.Nodes.empty())
      commands.readFails("/nodes", "exit status 255", "500 Can't connect to cluster");
    else
      commands.read("/nodes", c.Nodes);
    // The answer is yes, so a confirmation opened by mistake would be accepted and would show up
    // as a sent request below.
    scriptedDialogs dialogs({yes()});
    migrateGuest(c.Guest);
    ASSERT_THAT(dialogs.summaries(), ElementsAre("msgbox \"" + c.Title + "\""));
    EXPECT_EQ(dialogs.shown()[0].text(), c.Text);
    EXPECT_THAT(commands.requests(), IsEmpty());
    EXPECT_THAT(session.actionLog(), IsEmpty());
  }
}

// Runs on pve2, so with twoNodes pve1 is an online target that its preconditions allow; the
// passed-through device alone is what stops it.
const guest gpuWorker{202, "gpu-worker", "running", "pve2", "qemu", "lab", false};

// With pve3 online too, a guest on pve1 has two candidates, so the preconditions and not the node
// status decide whether one or both are offered.
const std::string threeOnline =
    R"([{"node":"pve1","status":"online"},{"node":"pve2","status":"online"},)"
    R"({"node":"pve3","status":"online"}])";

// What the preconditions forbid is said before the confirmation, and nothing
// is sent.
TEST(migrationChecked, WhatCannotWorkIsRefusedBeforeAnyQuestion) {
  struct {
    const char* Name;
    guest Guest;
    std::string Answer;  // empty: the read fails
    std::string Title, Text;
  } cases[] = {
      {"PassedThroughPCIDevice", gpuWorker,
       preconditions(202, true, R"(["pve1","pve3"])", "{}", R"(["hostpci0"])"), "Cannot migrate",
       "202 gpu-worker [VM] on pve2 cannot be migrated: it uses local resources of pve2 "
       "(hostpci0), such as PCI or USB devices passed through from the host, which cannot move "
       "to another node."},
      {"EveryOnlineTargetRefused", buildAgent,
       preconditions(103, false, R"(["pve3"])",
                     R"({"pve2":{"unavailable_storages":["tank","fast"]}})"),
       "Cannot migrate",
       "103 build-agent [VM] on pve1 cannot be migrated to any online node:\n"
       "pve2: storages tank, fast are not available there"},
      {"PreconditionsUnreadable", buildAgent, "", "Error",
       "Could not read the migration preconditions of 103 build-agent [VM] on pve1:\n"
       "500 Can't connect to cluster"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    // pve3 is offline here. EveryOnlineTargetRefused allows pve3 alone, so its one online
    // candidate, pve2, is refused and nothing remains; the message gives the reason for pve2 only.
    commands.read("/nodes", twoNodes);
    const std::string path = c.Guest.path("/migrate");
    // A failed read must end in the error box. Going on without the answer would skip the checks
    // on devices and targets.
    if (c.Answer.empty())
      commands.readFails(path, "exit status 255", "500 Can't connect to cluster");
    else
      commands.read(path, c.Answer);
    scriptedDialogs dialogs({yes()});
    migrateGuest(c.Guest);
    // A single message box and no "Confirm": the refusal takes the place of the question and does
    // not merely precede it.
    ASSERT_THAT(dialogs.summaries(), ElementsAre("msgbox \"" + c.Title + "\""));
    EXPECT_EQ(dialogs.shown()[0].text(), c.Text);
    EXPECT_THAT(commands.requests(), IsEmpty());
    EXPECT_THAT(session.actionLog(), IsEmpty());
  }
}

// Only the targets the platform allows are offered; the others are named in
// the confirmation. A platform that gives no list leaves every online node.
TEST(migrationChecked, OffersOnlyTheAllowedTargets) {
  struct {
    const char* Name;
    std::string Answer;
    // The dialogs expected, in order. A menu appears only where more than one target is left.
    std::vector<std::string> Dialogs;
    std::vector<std::string> Offered;  // the node menu's tags, when there is one
    std::string Confirmation;
  } cases[] = {
      {"OneRefused",
       preconditions(103, false, R"(["pve2"])", R"({"pve3":{"unavailable_storages":["tank"]}})"),
       {"yesno \"Confirm\""},
       {},
       "Migrate 103 build-agent [VM] on pve1 to node pve2?\n\nIts local disks are copied to the "
       "target: local-lvm:vm-103-disk-0.\n\nNot offered: pve3: storage tank is not available "
       "there." +
           localDisks +
           "\n\nRuns: pvesh create /nodes/pve1/qemu/103/migrate --target pve2 --with-local-disks "
           "1"},
      {"NoListGiven",
       R"({"running":0,"local_disks":[],"local_resources":[]})",
       {"menu \"Select node\"", "yesno \"Confirm\""},
       {"pve2", "pve3"},
       "Migrate 103 build-agent [VM] on pve1 to node pve2?" + localDisks +
           "\n\nRuns: pvesh create /nodes/pve1/qemu/103/migrate --target pve2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    commands.read("/nodes", threeOnline);
    commands.read("/nodes/pve1/qemu/103/migrate", c.Answer);
    // The list is built from its end: the confirmation is declined in both rows, and
    // choose("pve2") goes in front only where a menu comes first. OneRefused gets {no},
    // NoListGiven gets {choose pve2, no}.
    std::vector<testkit::scriptedAnswer> answers = {no()};
    if (!c.Offered.empty()) answers.insert(answers.begin(), choose("pve2"));
    scriptedDialogs dialogs(answers);
    migrateGuest(buildAgent);
    ASSERT_EQ(dialogs.summaries(), c.Dialogs);
    // OneRefused opens no menu, so its first dialog is the confirmation, which has no tags to
    // compare.
    if (!c.Offered.empty()) {
      EXPECT_EQ(dialogs.shown()[0].tags(), c.Offered);
    }
    // back() finds the confirmation in both rows, whether it is the first dialog or the second.
    EXPECT_EQ(dialogs.shown().back().text(), c.Confirmation);
    EXPECT_THAT(commands.requests(), IsEmpty());
  }
}

// A refused request is shown under the migration title; nothing is followed.
TEST(migrationRefused, IsShownUnderTheTitle) {
  consoleSession session;
  cannedCommands commands;
  commands.read("/nodes", twoNodes);
  const std::vector<std::string> request = {
      "create", "/nodes/pve1/lxc/101/migrate", "--target", "pve2", "--restart", "1"};
  // The command prints no task id, only an error message, and exits with 255, so there is no task
  // to follow.
  commands.task(request, cannedTask{"", "CT 101 is locked (snapshot)\n", 255});
  // The first yes confirms the migration, the second closes the text box with the refusal.
  scriptedDialogs dialogs({yes(), yes()});
  const std::string screen = onTerminal([] { migrateGuest(db01); });
  ASSERT_THAT(dialogs.summaries(),
              ElementsAre("yesno \"Confirm\"", "textbox \"Migrate container 101\""));
  // The text box keeps the message's closing newline, while the log entry below has it removed so
  // that it stays on one line.
  EXPECT_EQ(dialogs.shown()[1].Textbox, "Request failed:\nCT 101 is locked (snapshot)\n");
  EXPECT_THAT(session.actionLog(),
              ElementsAre("api: pvesh create /nodes/pve1/lxc/101/migrate --target pve2 --restart "
                          "1 --output-format json",
                          "api failed: CT 101 is locked (snapshot)"));
  // The screen is cleared and the title printed only once a task has started, so a refused request
  // leaves the terminal untouched.
  EXPECT_EQ(screen, "");
}

}  // namespace
}  // namespace tarnfold

#include "ui/viewers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/scripted.h"
#include "text/jsonindent.h"

namespace tarnfold {
namespace {

failureInfo ranFailure(std::string text, std::string stderrText = "",
                       std::optional<int> exitCode = std::nullopt) {
  return failureInfo{
      .Text = std::move(text), .Ran = true, .Stderr = std::move(stderrText), .ExitCode = exitCode};
}

TEST(outputView, ComposesOutputAndFailure) {
  struct {
    runResult In;
    std::string Want;
  } cases[] = {
      {{"", std::nullopt}, "Command completed successfully; no output.\n"},
      {{" \n\t\n", std::nullopt}, "Command completed successfully; no output.\n"},
      {{"a\nb\n", std::nullopt}, "a\nb\n"},
      {{"one\ntwo\n", ranFailure("exit status 2", "", 2)},
       "one\ntwo\n\nCommand exited with status 2.\n"},
      {{"one\ntwo", ranFailure("exit status 2", "", 2)},
       "one\ntwo\nCommand exited with status 2.\n"},
      {{"partial\n", fail("timed out after 2m0s")}, "partial\n\ntimed out after 2m0s\n"},
      {{"", fail("exec: \"pveperf\": executable file not found in $PATH")},
       "\nexec: \"pveperf\": executable file not found in $PATH\n"},
      {{"x", ranFailure("signal: killed")}, "x\nsignal: killed\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(outputViewText(c.In), c.Want);
}

TEST(jsonView, ReindentsOrShowsTheProblem) {
  EXPECT_EQ(jsonViewText({"{\"a\":[1,2],\"b\":{}}", std::nullopt}),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}\n");
  // Trimmed stderr text wins over the error's own text, which is shown when stderr is empty.
  EXPECT_EQ(jsonViewText({"", ranFailure("exit status 2", "  no such path\n")}), "no such path\n");
  EXPECT_EQ(jsonViewText({"", ranFailure("exit status 2", "")}), "exit status 2\n");
  std::string bad = jsonViewText({"not json\n", std::nullopt});
  // rfind from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(bad.rfind("Could not format JSON:\n", 0), 0u) << bad;
  EXPECT_NE(bad.find("\n\nnot json\n"), std::string::npos) << bad;
}

using testkit::cannedCommands;
using testkit::consoleSession;
using testkit::onTerminal;
using testkit::scriptedDialogs;

// Only Enter ends the pause: a key pressed by mistake does not take the
// screen away, and nothing after the line feed is consumed.
TEST(waitEnter, ReadsUpToAndIncludingTheLineFeed) {
  const struct {
    const char* Name;
    std::string Input;
    std::string Left;  // what the next reader of the terminal gets
  } cases[] = {
      {"Enter", "\nnext", "next"},
      {"keys before Enter", "q \x1b\nnext", "next"},
      {"no Enter before the end of input", "abc", ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string screen = onTerminal(
        [] {
          waitEnter();
          std::string rest;
          char buf[256];
          for (ssize_t n; (n = ::read(STDIN_FILENO, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            rest.append(buf, static_cast<size_t>(n));
          }
          writeTerminal("[" + rest + "]");
        },
        c.Input);
    EXPECT_EQ(screen, "Press Enter to return to the menu...[" + c.Left + "]");
  }
}

// A JSON answer of `strings` strings, each holding escaped line feeds,
// backslashes and an "n" right after an escaped backslash, at shifting
// offsets, so that the view's pieces and buffers end at every place.
std::string escapeHeavyJSON(int strings) {
  std::string doc = "[";
  for (int i = 0; i < strings; ++i) {
    if (i > 0) doc += ',';
    doc += '"' + std::string(static_cast<size_t>(i % 37), 'x') + "C:\\\\new\\nline\\\\n" + '"';
  }
  return doc + "]";
}

// whiptail's text box breaks the line at every backslash followed by "n";
// the view keeps each such pair apart with an invisible word joiner, and
// changes nothing else, in a document far larger than one piece.
TEST(jsonViewFile, NoBackslashIsFollowedByAnN) {
  consoleSession session;
  cannedCommands commands;
  const std::string doc = escapeHeavyJSON(20000);
  commands.answer({"pvesh", "get", "/cluster/tasks"}, {doc, "", ""});
  scriptedDialogs dialogs({testkit::yes()});
  showJSON("Tasks", "pvesh", {"get", "/cluster/tasks"});
  ASSERT_THAT(dialogs.summaries(), testing::ElementsAre("textbox \"Tasks\""));
  const std::string view = dialogs.shown()[0].Textbox;
  ASSERT_GT(view.size(), 3u * 256 * 1024);
  EXPECT_EQ(view.find("\\n"), std::string::npos);
  std::string plain;
  const std::string joiner = "\xe2\x81\xa0";
  for (size_t at = 0; at < view.size();) {
    if (view.compare(at, joiner.size(), joiner) == 0) {
      EXPECT_EQ(view[at - 1], '\\');
      at += joiner.size();
    } else {
      plain += view[at++];
    }
  }
  result<std::string> reindented = reindentJSON(doc);
  ASSERT_TRUE(reindented.ok());
  EXPECT_TRUE(plain == *reindented + "\n") << "the view differs beyond the joiners";
}

// The view file cannot be written whole (a file size limit here; a full
// temporary file system on a node): the operator is told, and no cut view
// is shown as if it were the answer.
class viewFileLimited : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ASSERT_EQ(::sigaction(SIGXFSZ, &ign, &savedXFSZ_), 0);
  }
  void TearDown() override {
    liftLimit();
    ::sigaction(SIGXFSZ, &savedXFSZ_, nullptr);
  }
  // From now on no file grows past `bytes`.
  void limitFilesTo(rlim_t bytes) {
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  void liftLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  struct rlimit saved_ {};
  struct sigaction savedXFSZ_ {};
};

TEST_F(viewFileLimited, AViewThatCannotBeWrittenWholeIsNotShown) {
  const std::string doc = escapeHeavyJSON(20000);
  const struct {
    const char* Name;
    std::function<void()> Show;
  } cases[] = {
      {"JSON view",
       [] {
         showJSON("Tasks", "pvesh", {"get", "/cluster/tasks"});
       }},
      {"text view", [&] { displayText("Tasks", doc); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    consoleSession session;
    cannedCommands commands;
    commands.answer({"pvesh", "get", "/cluster/tasks"}, {doc, "", ""});
    scriptedDialogs dialogs({testkit::yes()});
    limitFilesTo(300 * 1024);
    c.Show();
    liftLimit();
    ASSERT_THAT(dialogs.summaries(), testing::ElementsAre("msgbox \"Error\""));
    EXPECT_EQ(dialogs.shown()[0].text(), "Could not write command output to the temporary file.");
  }
}

}  // namespace
}  // namespace tarnfold

// The two forms of a command as text: the one an admin can read and repeat
// (words a shell would change are quoted, control characters are escaped),
// and the one the action log records.
#include "text/commandtext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/logunescape.h"
#include "text/termsafe.h"

namespace tarnfold {
namespace {

// Single quotes go only around words that need them, so UTF-8 text and UPIDs stay bare. A quote
// inside a word closes the quoting, is written as \' and opens it again: it's becomes 'it'\''s'.
// An empty word must show as '' or it would vanish from the line.
TEST(commandText, QuotesWhatAShellWouldChange) {
  struct {
    std::vector<std::string> Words;
    std::string Want;
  } cases[] = {
      {{"pvesh", "create", "/nodes/pve1/qemu/100/status/start"},
       "pvesh create /nodes/pve1/qemu/100/status/start"},
      {{"pvesh", "create", "/nodes/pve1/vzdump", "--vmid", "100", "--compress", "0"},
       "pvesh create /nodes/pve1/vzdump --vmid 100 --compress 0"},
      {{"pvesh", "delete",
        "/nodes/pve1/tasks/UPID:pve1:00001234:0000ABCD:65B0C0DE:vzdump:100:root@pam:"},
       "pvesh delete /nodes/pve1/tasks/UPID:pve1:00001234:0000ABCD:65B0C0DE:vzdump:100:root@pam:"},
      {{"ssh", "-o", "ConnectTimeout=10", "root@10.0.0.2", "pct", "unlock", "101"},
       "ssh -o ConnectTimeout=10 root@10.0.0.2 pct unlock 101"},
      {{"pvesh", "create", "/nodes/pve1/qemu", "--archive", "local:backup/a b.vma"},
       "pvesh create /nodes/pve1/qemu --archive 'local:backup/a b.vma'"},
      {{"x", ""}, "x ''"},
      {{"x", "it's"}, "x 'it'\\''s'"},
      {{"x", "$HOME"}, "x '$HOME'"},
      {{"x", "a;b", "~root", "#c", "*"}, "x 'a;b' '~root' '#c' '*'"},
      {{"x", "line\nfeed"}, "x 'line\\x0afeed'"},
      {{"x", "\x1b[2J"}, "x '\\x1b[2J'"},
      {{"x", "caf\xc3\xa9"}, "x caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(commandText(c.Words), c.Want);
}

// The count is of further commands besides the one shown, so 1 reads "and 1 more"; left out, no
// count is mentioned.
TEST(runsNote, EndsTheConfirmationWithTheCommand) {
  EXPECT_EQ(runsNote("pvesh create /a"), "\n\nRuns: pvesh create /a");
  EXPECT_EQ(runsNote("pvesh create /a", 1), "\n\nRuns: pvesh create /a and 1 more like it");
  EXPECT_EQ(runsNote("pvesh create /a", 12), "\n\nRuns: pvesh create /a and 12 more like it");
}

struct quoteCase {
  const char* What;
  std::vector<std::string> Args;
  std::string Logged;  // the command line as it reads in the log
};

// The expected texts are what commandLineText and logSafe give together. Left bare, the arguments
// 'a and b' would read as the one word "a b", hence the quoting of quotes. A backslash brings no
// quotes but is doubled, so a typed \n cannot be mistaken for an escaped line feed.
TEST(commandLineText, QuotesOnlyWhatCouldReadAsSeveralArguments) {
  const quoteCase cases[] = {
      {"plain words",
       {"create", "/nodes/pve1/qemu/100/status/start", "--timeout", "60"},
       "create /nodes/pve1/qemu/100/status/start --timeout 60"},
      {"a blank", {"--description", "two words"}, "--description 'two words'"},
      {"blanks and shell text", {"two  words; $(x)"}, "'two  words; $(x)'"},
      {"an empty argument", {"a", "", "b"}, "a '' b"},
      {"a tab", {"a\tb"}, "'a\\x09b'"},
      {"a line feed that would forge an event",
       {"x\n2025-01-31T09:15:02Z toolkit exited"},
       "'x\\n2025-01-31T09:15:02Z toolkit exited'"},
      {"DEL", {"a\x7f"}, "'a\\x7f'"},
      {"a C1 control",
       {"a\xc2\x9b"
        "2J"},
       "'a\\x9b2J'"},
      {"a single quote", {"it's"}, R"('it'"'"'s')"},
      {"quotes that would join two arguments", {"'a", "b'"}, R"(''"'"'a' 'b'"'"'')"},
      {"a double quote", {"\"a"}, "'\"a'"},
      {"other UTF-8 is no reason", {"gäst-ü"}, "gäst-ü"},
      {"a backslash alone is no reason", {"a\\nb"}, "a\\\\nb"},
  };
  for (const quoteCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(logSafe(commandLineText(c.Args)), c.Logged);
  }
}

// Splits a logged command line back into words the way a shell reads quotes
// and blanks; the log's escapes are undone first.
std::vector<std::string> shellWords(const std::string& logged) {
  // Unescaping has to come before splitting, as the expected words hold the raw control bytes.
  const std::string line = logUnescape(logged);
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word at all: '' sets it while word stays empty, so two
  // empty arguments come back as two words.
  bool inWord = false;
  char quote = 0;
  for (char c : line) {
    // Inside quotes only the same kind of quote ends them; blanks and the other kind are plain
    // text. The logged 'it'"'"'s' is thus read as it, ' and s, joined to it's because no blank
    // lies between. A backslash has no special meaning here.
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  // The last word has no blank after it to end it.
  if (inWord) words.push_back(word);
  return words;
}

// Round trip: however an argument is quoted, splitting the logged line must give back the same
// arguments, in number and content. The cases are those most likely to split, merge or vanish:
// lone quotes, blanks, empty arguments, control bytes and a backslash at the end.
TEST(commandLineText, EveryArgumentReadsBackWhole) {
  const std::vector<std::vector<std::string>> vectors = {
      {"set", "/x", "--description", "a b c"},
      {"'", "''", "' '", " "},
      {"", ""},
      {"a\nb", "c\rd", "\x1b[31m", "\x01\x1f\x7f"},
      {"\xc2\x85", "x\xc2\x80y"},
      {"--opt=\"quoted value\"", "tail\\"},
  };
  for (const auto& args : vectors) {
    EXPECT_EQ(shellWords(logSafe(commandLineText(args))), args) << commandLineText(args);
  }
}

}  // namespace
}  // namespace tarnfold

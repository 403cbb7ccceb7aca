#include "text/commandtext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/termsafe.h"

namespace tarnfold {
namespace {

struct quoteCase {
  const char* What;
  std::vector<std::string> Args;
  std::string Logged;  // the command line as it reads in the log
};

TEST(commandLineText, quotesOnlyWhatCouldReadAsSeveralArguments) {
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
  const std::string line = logUnescape(logged);
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (char c : line) {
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
  if (inWord) words.push_back(word);
  return words;
}

TEST(commandLineText, everyArgumentReadsBackWhole) {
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

#include "text/commandtext.h"

#include "text/termsafe.h"

namespace tarnfold {

namespace {

// Characters no shell gives a meaning to anywhere in a word.
bool plainCharacter(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 text of a name, already made safe
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '@':
    case '%':
    case '+':
    case '=':
    case ':':
    case ',':
    case '.':
    case '/':
    case '_':
    case '-':
      return true;
    default:
      return false;
  }
}

std::string shellWord(const std::string& word) {
  const std::string safe = terminalSafe(word);
  bool plain = !safe.empty();
  for (unsigned char c : safe) plain = plain && plainCharacter(c);
  if (plain) return safe;
  std::string quoted = "'";
  for (char c : safe) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

bool needsQuotes(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b <= 0x20 || b == 0x7f || b == '\'' || b == '"') return true;
    // A C1 control as UTF-8 (U+0080-U+009F); the log shows it as \xHH.
    if (b == 0xc2 && i + 1 < s.size()) {
      const unsigned char next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace

std::string commandText(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += shellWord(word);
  }
  return out;
}

std::string runsNote(const std::string& command, std::size_t more) {
  std::string note = "\n\nRuns: " + command;
  if (more > 0) note += " and " + std::to_string(more) + " more like it";
  return note;
}

std::string quotedArgument(std::string_view argument) {
  if (!needsQuotes(argument)) return std::string(argument);
  std::string out = "'";
  for (char c : argument) {
    // Closed, given in double quotes and opened again: no backslash, which
    // the log would double.
    if (c == '\'')
      out += "'\"'\"'";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string commandLineText(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += quotedArgument(args[i]);
  }
  return out;
}

}  // namespace tarnfold

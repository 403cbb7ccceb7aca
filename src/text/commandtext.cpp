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

}  // namespace tarnfold

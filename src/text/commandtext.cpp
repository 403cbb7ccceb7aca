#include "text/commandtext.h"

namespace tarnfold {

namespace {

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

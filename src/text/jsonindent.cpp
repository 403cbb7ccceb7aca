#include "text/jsonindent.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "text/jsonsyntax.h"

namespace tarnfold {
namespace {

// The bytes that end a number or a literal.
bool endsScalar(char c) { return isJSONSpace(c) || c == ',' || c == '}' || c == ']'; }

void newLine(std::string& out, std::size_t depth) {
  out += '\n';
  out.append(2 * depth, ' ');
}

// The closing quote of the string whose opening quote is at `open`. The
// document is valid, so a quote ends the string exactly when an even number
// of backslashes stands before it.
std::size_t stringEnd(std::string_view document, std::size_t open) {
  std::size_t at = open + 1;
  for (;;) {
    const void* q = std::memchr(document.data() + at, '"', document.size() - at);
    const std::size_t quote =
        static_cast<std::size_t>(static_cast<const char*>(q) - document.data());
    std::size_t backslashes = 0;
    while (document[quote - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    at = quote + 1;
  }
}

// Re-indents a document already found valid, handing the text to `write`
// whenever at least `flushAt` bytes are made (and the rest at the end).
template <class Write>
bool reindentValid(std::string_view document, std::string& out, std::size_t flushAt,
                   Write&& write) {
  // The reader skips a UTF-8 byte order mark before the value; so do we.
  std::size_t i = document.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const std::size_t n = document.size();
  std::size_t depth = 0;

  // The document is valid, so every token can be told by its first byte and
  // only white space outside strings is dropped.
  while (i < n) {
    const char c = document[i];
    if (isJSONSpace(c)) {
      ++i;
      continue;
    }
    switch (c) {
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        std::size_t next = i + 1;
        while (next < n && isJSONSpace(document[next])) ++next;
        if (document[next] == close) {  // valid, so `next` is in range
          out += c;
          out += close;
          i = next + 1;
        } else {
          out += c;
          newLine(out, ++depth);
          i = next;
        }
        break;
      }
      case '}':
      case ']':
        newLine(out, --depth);
        out += c;
        ++i;
        break;
      case ',':
        out += ',';
        newLine(out, depth);
        ++i;
        break;
      case ':':
        out += ": ";
        ++i;
        break;
      case '"': {
        const std::size_t end = stringEnd(document, i);
        out.append(document.substr(i, end + 1 - i));
        i = end + 1;
        break;
      }
      default: {  // a number or a literal: runs to the next delimiter
        std::size_t end = i;
        while (end < n && !endsScalar(document[end])) ++end;
        out.append(document.substr(i, end - i));
        i = end;
        break;
      }
    }
    if (out.size() >= flushAt) {
      if (!write(std::string_view(out))) return false;
      out.clear();
    }
    if (depth == 0) break;  // the value is complete
  }
  out.append(document.substr(i));  // white space after the value, unchanged
  return write(std::string_view(out));
}

}  // namespace

result<std::string> reindentJSON(std::string_view document) {
  if (auto problem = findJSONSyntaxProblem(document)) return fail(problem->Description);
  std::string out;
  out.reserve(document.size() + document.size() / 2);
  reindentValid(document, out, std::numeric_limits<std::size_t>::max(),
                [](std::string_view) { return true; });
  return out;
}

reindentWritten reindentJSONTo(std::string_view document,
                               const std::function<bool(std::string_view piece)>& write) {
  if (auto problem = findJSONSyntaxProblem(document)) return {fail(problem->Description), false};
  // Pieces of about this size keep the writes few and the buffer small.
  constexpr std::size_t pieceBytes = 256 * 1024;
  std::string out;
  out.reserve(pieceBytes + 4096);
  return {std::nullopt, !reindentValid(document, out, pieceBytes, write)};
}

}  // namespace tarnfold

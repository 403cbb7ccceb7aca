#include "host/jsonindent.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "host/jsonsyntax.h"

namespace tarnfold {
namespace {

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes that end a number or a literal.
bool endsScalar(char c) { return isWhiteSpace(c) || c == ',' || c == '}' || c == ']'; }

void newLine(std::string& out, std::size_t depth) {
  out += '\n';
  out.append(2 * depth, ' ');
}

}  // namespace

reindentResult reindentJSON(std::string_view doc) {
  if (auto problem = findJSONSyntaxProblem(doc)) return {{}, fail(problem->Description)};

  // The reader skips a UTF-8 byte order mark before the value; so do we.
  std::size_t i = doc.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const std::size_t n = doc.size();
  std::string out;
  out.reserve(n + n / 2);
  std::size_t depth = 0;

  // The document is valid, so every token can be told by its first byte and
  // only white space outside strings is dropped.
  while (i < n) {
    const char c = doc[i];
    if (isWhiteSpace(c)) {
      ++i;
      continue;
    }
    switch (c) {
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        std::size_t next = i + 1;
        while (next < n && isWhiteSpace(doc[next])) ++next;
        if (doc[next] == close) {  // valid, so `next` is in range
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
        std::size_t end = i + 1;
        while (doc[end] != '"') end += doc[end] == '\\' ? 2 : 1;  // skip what \ escapes
        out.append(doc.substr(i, end + 1 - i));
        i = end + 1;
        break;
      }
      default: {  // a number or a literal: runs to the next delimiter
        std::size_t end = i;
        while (end < n && !endsScalar(doc[end])) ++end;
        out.append(doc.substr(i, end - i));
        i = end;
        break;
      }
    }
    if (depth == 0) break;  // the value is complete
  }
  out.append(doc.substr(i));  // white space after the value, unchanged
  return {std::move(out), std::nullopt};
}

}  // namespace tarnfold

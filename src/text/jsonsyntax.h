// The one strict check of a JSON document, shared by the API decoders and the
// JSON view, so that both accept exactly the same answers. The project's own
// reader decides; when it refuses a document, the description is in the words
// operators know from the platform's tools ("syntax error while parsing
// object key - unexpected '}'; expected string literal") wherever nlohmann's
// reader finds the fault too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnfold {

// White space between JSON tokens (RFC 8259): blank, tab, line feed and
// carriage return only. A \v or \f there is a syntax error, so the JSON code
// keeps to this narrower rule, not to the isSpace of text/textfmt.h.
constexpr bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct jsonSyntaxProblem {
  std::size_t Position = 0;  // 1-based byte position where reading stopped
  std::string Description;   // "parse error at line 1, column 3: ..."
};

// Nothing when the document is one valid JSON value. The document is only
// checked, never built.
std::optional<jsonSyntaxProblem> findJSONSyntaxProblem(std::string_view document);

}  // namespace tarnfold

#include "text/jsonsyntax.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "text/jsonreader.h"
#include "text/termsafe.h"

namespace tarnfold {

namespace {

using json = nlohmann::json;

// Accepts every event and keeps the description of the first syntax error.
struct firstProblem {
  std::optional<jsonSyntaxProblem> Found;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t position, const std::string&, const std::exception& ex) {
    // "[json.exception.parse_error.101] parse error at line 1, column 3: ...":
    // the bracketed identifier means nothing to the operator.
    std::string_view what = ex.what();
    if (what.starts_with("[json.exception.")) {
      if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    // Its "last read: '...'" quotes the answer's own bytes, which may be a
    // broken UTF-8 sequence or a C1 control such as CSI; the description
    // ends up in message boxes and views, so it is made safe like any other
    // cluster text there.
    Found = jsonSyntaxProblem{position, terminalSafe(what)};
    return false;
  }
};

std::optional<jsonSyntaxProblem> nlohmannProblem(std::string_view document) {
  firstProblem check;
  try {
    json::sax_parse(document.data(), document.data() + document.size(), &check);
  } catch (const std::exception& ex) {
    return jsonSyntaxProblem{0, ex.what()};
  }
  return check.Found;
}

// The reader's own refusal, in the same form as nlohmann's.
jsonSyntaxProblem readerProblem(std::string_view document, const detail::jsonReader& reader) {
  const std::size_t offset = std::min(reader.errorOffset(), document.size());
  const std::string_view before = document.substr(0, offset);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  const std::size_t column = lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;
  return {offset + 1, "parse error at line " + std::to_string(line) + ", column " +
                          std::to_string(column) + ": " + std::string(reader.errorReason())};
}

}  // namespace

std::optional<jsonSyntaxProblem> findJSONSyntaxProblem(std::string_view document) {
  detail::jsonReader reader(document);
  if (reader.skipValue() && reader.finish()) return std::nullopt;
  // Only a refused document is read a second time, for the words. nlohmann
  // takes a NUL byte for the end of the input and allows any depth, so where
  // it finds nothing wrong the reader's own reason stands.
  if (auto problem = nlohmannProblem(document)) return problem;
  return readerProblem(document, reader);
}

}  // namespace tarnfold

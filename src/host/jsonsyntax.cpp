/*
 * Checks that a text is one valid JSON value without building a tree from it. The library's event
 * parser drives a handler that lets each value pass and stores only the error that stops the
 * parse. An empty result therefore means valid, which reindentJSON relies on when it walks the
 * text without bounds checks of its own.
 */
#include "host/jsonsyntax.h"

#include <exception>
#include <nlohmann/json.hpp>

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
    // Matches any identifier of the library, so a number too large for a double, reported as
    // out_of_range, loses its prefix too.
    if (what.starts_with("[json.exception.")) {
      if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    Found = jsonSyntaxProblem{position, std::string(what)};
    // False stops the parser, so Found keeps this first problem.
    return false;
  }
};

}  // namespace

std::optional<jsonSyntaxProblem> findJSONSyntaxProblem(std::string_view doc) {
  firstProblem check;
  try {
    json::sax_parse(doc.data(), doc.data() + doc.size(), &check);
  } catch (const std::exception& ex) {
    // An exception that bypassed the handler counts as a problem too, at position 0 and with its
    // prefix kept.
    return jsonSyntaxProblem{0, ex.what()};
  }
  return check.Found;
}

}  // namespace tarnfold

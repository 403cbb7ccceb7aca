#include "api/json.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnfold {

jsonValue::jsonValue() = default;
jsonValue::jsonValue(const jsonValue&) = default;
jsonValue::jsonValue(jsonValue&&) noexcept = default;
jsonValue& jsonValue::operator=(const jsonValue&) = default;
jsonValue& jsonValue::operator=(jsonValue&&) noexcept = default;
jsonValue::~jsonValue() = default;

namespace {

using json = nlohmann::json;

bool onlyWhiteSpace(std::string_view doc) {
  return doc.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// "[json.exception.parse_error.101] parse error at line 1, column 17: syntax
// error while parsing value - unexpected end of input; ..." becomes "invalid
// JSON at byte 17: syntax error while parsing value - unexpected end of ...".
std::string syntaxErrorText(std::size_t position, const std::exception& ex) {
  std::string_view what = ex.what();
  if (what.starts_with("[json.exception.")) {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  if (what.starts_with("parse error")) {
    if (auto colon = what.find(": "); colon != std::string_view::npos)
      what.remove_prefix(colon + 2);
  }
  return "invalid JSON at byte " + std::to_string(position) + ": " + std::string(what);
}

failure emptyAnswer() { return fail("empty answer: expected a JSON value"); }

// Runs the reader over exactly one JSON value; the handler's own failures and
// the reader's syntax errors both end in handler.Err.
template <class Handler>
failure parseWith(std::string_view doc, Handler& handler) {
  if (onlyWhiteSpace(doc)) return emptyAnswer();
  try {
    json::sax_parse(doc.data(), doc.data() + doc.size(), &handler);
  } catch (const std::exception& ex) {
    // sax_parse reports through the handler; this is the allocator running out
    // or a reader fault, and must not cross the module boundary.
    return fail(std::string("cannot decode JSON: ") + ex.what());
  }
  return std::move(handler.Err);
}

// The words for a value that arrived where another kind was expected.
constexpr std::string_view aString = "a string";
constexpr std::string_view aNumber = "a number";
constexpr std::string_view aBoolean = "a boolean";
constexpr std::string_view aNull = "null";
constexpr std::string_view anObject = "an object";
constexpr std::string_view anArray = "an array";

constexpr std::string_view expectedWord(fieldKind kind) {
  return kind == fieldKind::text ? aString : aNumber;
}

// Decodes a record or a list of records straight from the parser's events.
// Nothing but the target is built: values under keys the record does not
// declare are skipped by counting nesting depth.
class recordHandler {
 public:
  failure Err;

  recordHandler(const detail::recordShape& shape, void* target, void* (*append)(void*))
      : Shape(shape), Target(target), Append(append) {}

  bool null() {
    if (Where == at::value) {
      Shape.Keys[Field].Reset(Record);
      Where = at::member;
      return true;
    }
    return scalar(aNull);
  }
  bool boolean(bool) { return scalar(aBoolean); }
  bool number_integer(json::number_integer_t value) {
    if (Where != at::value) return scalar(aNumber);
    // A negative integer arrives here and a non-negative one as unsigned, so
    // zero here was written "-0", which its rendering would lose.
    if (value == 0) return number(0.0, "-0");
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return number(static_cast<double>(value), std::string_view(text, end - text));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    if (Where != at::value) return scalar(aNumber);
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return number(static_cast<double>(value), std::string_view(text, end - text));
  }
  bool number_float(json::number_float_t value, const std::string& literal) {
    if (Where != at::value) return scalar(aNumber);
    return number(value, literal);
  }
  bool string(std::string& value) {
    if (Where != at::value) return scalar(aString);
    if (Shape.Keys[Field].Kind != fieldKind::text) return wrongField(aString);
    Shape.Keys[Field].SetText(Record, value);
    Where = at::member;
    return true;
  }
  bool binary(json::binary_t&) { return scalar(anObject); }  // not produced by JSON text

  bool start_object(std::size_t) {
    switch (Where) {
      case at::top:
        if (Append != nullptr) return failTop("array", anObject);
        Record = Target;
        Where = at::member;
        return true;
      case at::element:
        ++Element;
        Record = Append(Target);
        Where = at::member;
        return true;
      case at::value:
      case at::skipNext:
        return open(anObject);
      case at::skipping:
        ++SkipDepth;
        return true;
      default:
        return true;  // the parser allows no object anywhere else
    }
  }
  bool key(std::string& name) {
    if (Where == at::skipping) return true;
    Field = find(name);
    Where = Field == Shape.Count ? at::skipNext : at::value;
    return true;
  }
  bool end_object() {
    if (Where == at::skipping) return close();
    Where = Append != nullptr ? at::element : at::done;
    return true;
  }
  bool start_array(std::size_t) {
    switch (Where) {
      case at::top:
        if (Append == nullptr) return failTop("object", anArray);
        Where = at::element;
        return true;
      case at::element:
        return wrongElement(anArray);
      case at::value:
      case at::skipNext:
        return open(anArray);
      case at::skipping:
        ++SkipDepth;
        return true;
      default:
        return true;
    }
  }
  bool end_array() {
    if (Where == at::skipping) return close();
    Where = at::done;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const std::exception& ex) {
    Err = fail(syntaxErrorText(position, ex));
    return false;
  }

 private:
  // Where the next event falls. skipNext means "the value of an undeclared
  // key follows", which the value events and open() fold into skipping.
  enum class at { top, element, member, value, skipNext, skipping, done };

  std::size_t find(std::string_view name) const {
    for (std::size_t i = 0; i < Shape.Count; ++i)
      if (Shape.Keys[i].Name == name) return i;
    return Shape.Count;
  }

  bool number(double value, std::string_view literal) {
    switch (Shape.Keys[Field].Kind) {
      case fieldKind::number:
        Shape.Keys[Field].SetNumber(Record, value);
        break;
      case fieldKind::numberText:
        Shape.Keys[Field].SetText(Record, literal);
        break;
      case fieldKind::text:
        return wrongField(aNumber);
    }
    Where = at::member;
    return true;
  }

  // A scalar anywhere but under a declared key.
  bool scalar(std::string_view got) {
    switch (Where) {
      case at::top:
        return failTop(Append != nullptr ? "array" : "object", got);
      case at::element:
        return wrongElement(got);
      case at::value:
        return wrongField(got);
      case at::skipNext:
        Where = at::member;
        return true;
      default:
        return true;  // inside a skipped value
    }
  }

  // An object or array under a key: declared keys hold only scalars.
  bool open(std::string_view got) {
    if (Where == at::skipNext) {
      Where = at::skipping;
      SkipDepth = 1;
      return true;
    }
    return wrongField(got);
  }
  bool close() {
    if (--SkipDepth == 0) Where = at::member;
    return true;
  }

  bool failTop(std::string_view expected, std::string_view got) {
    Err = fail("expected a JSON " + std::string(expected) + ", got " + std::string(got));
    return false;
  }
  bool wrongElement(std::string_view got) {
    Err = fail("cannot decode element " + std::to_string(Element + 1) +
               ": expected an object, got " + std::string(got));
    return false;
  }
  bool wrongField(std::string_view got) {
    std::string text = "cannot decode key \"" + std::string(Shape.Keys[Field].Name) + "\"";
    if (Append != nullptr) text += " of element " + std::to_string(Element);
    text += ": expected " + std::string(expectedWord(Shape.Keys[Field].Kind)) + ", got " +
            std::string(got);
    Err = fail(std::move(text));
    return false;
  }

  const detail::recordShape& Shape;
  void* Target;               // the record, or the list
  void* (*Append)(void*);     // null for a record target
  void* Record = nullptr;     // the record being filled
  std::size_t Field = 0;      // index of the key whose value comes next
  std::size_t Element = 0;    // list elements begun so far
  std::size_t SkipDepth = 0;  // open containers inside a skipped value
  at Where = at::top;
};

// Keeps the last value of a name given more than once, at the place of its
// first appearance, as for the top-level map.
void dropDuplicateMembers(std::vector<std::pair<std::string, jsonValue>>& members) {
  const std::size_t n = members.size();
  std::vector<bool> dropped(n, false);
  bool any = false;
  auto take = [&](std::size_t first, std::size_t later) {
    members[first].second = std::move(members[later].second);
    dropped[later] = any = true;
  };
  if (n <= 16) {
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (!dropped[j] && members[j].first == members[i].first) {
          take(j, i);
          break;
        }
  } else {
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto [it, added] = first.try_emplace(members[i].first, i);
      if (!added) take(it->second, i);
    }
  }
  if (!any) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!dropped[i]) {
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
  members.resize(kept);
}

// Builds nested jsonValues for a key/value map target. Open containers are
// held by pointer: only the innermost one grows, so the outer ones stay put.
class mapHandler {
 public:
  failure Err;
  jsonValue Root;

  bool null() { return add(jsonValue{}); }
  bool boolean(bool b) {
    jsonValue v;
    v.Kind = jsonValue::kind::boolean;
    v.Bool = b;
    return add(std::move(v));
  }
  bool number_integer(json::number_integer_t n) { return add(number(static_cast<double>(n))); }
  bool number_unsigned(json::number_unsigned_t n) { return add(number(static_cast<double>(n))); }
  bool number_float(json::number_float_t n, const std::string&) { return add(number(n)); }
  bool string(std::string& s) {
    jsonValue v;
    v.Kind = jsonValue::kind::text;
    v.Text = std::move(s);
    return add(std::move(v));
  }
  bool binary(json::binary_t&) { return add(jsonValue{}); }  // not produced by JSON text
  bool start_object(std::size_t) { return openContainer(jsonValue::kind::object); }
  bool key(std::string& name) {
    Open.back()->Members.emplace_back(std::move(name), jsonValue{});
    return true;
  }
  bool end_object() {
    dropDuplicateMembers(Open.back()->Members);
    Open.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return openContainer(jsonValue::kind::array); }
  bool end_array() {
    Open.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const std::exception& ex) {
    Err = fail(syntaxErrorText(position, ex));
    return false;
  }

 private:
  static jsonValue number(double n) {
    jsonValue v;
    v.Kind = jsonValue::kind::number;
    v.Number = n;
    return v;
  }

  // Places `v` where the next value goes and returns where it now lives.
  jsonValue* place(jsonValue&& v) {
    if (Open.empty()) {
      Root = std::move(v);
      return &Root;
    }
    jsonValue* parent = Open.back();
    if (parent->Kind == jsonValue::kind::array) return &parent->Items.emplace_back(std::move(v));
    return &(parent->Members.back().second = std::move(v));
  }

  bool add(jsonValue&& v) {
    if (Open.empty()) return notAnObject(v.Kind);
    place(std::move(v));
    return true;
  }
  bool openContainer(jsonValue::kind kind) {
    if (Open.empty() && kind != jsonValue::kind::object) return notAnObject(kind);
    jsonValue v;
    v.Kind = kind;
    Open.push_back(place(std::move(v)));
    return true;
  }
  bool notAnObject(jsonValue::kind kind) {
    static constexpr std::string_view names[] = {aNull,   aBoolean, aNumber,
                                                 aString, anArray,  anObject};
    Err = fail("expected a JSON object, got " + std::string(names[static_cast<int>(kind)]));
    return false;
  }

  std::vector<jsonValue*> Open;
};

}  // namespace

namespace detail {

failure decodeRecordJSON(std::string_view doc, const recordShape& shape, void* rec) {
  recordHandler handler(shape, rec, nullptr);
  return parseWith(doc, handler);
}

failure decodeListJSON(std::string_view doc, const recordShape& shape, void* list,
                       void* (*append)(void* list)) {
  recordHandler handler(shape, list, append);
  return parseWith(doc, handler);
}

}  // namespace detail

failure decodeJSON(std::string_view doc, jsonMap& out) {
  mapHandler handler;
  if (failure err = parseWith(doc, handler)) return err;
  jsonMap decoded;
  for (auto& [name, value] : handler.Root.Members)
    decoded.insert_or_assign(std::move(name), std::move(value));
  out = std::move(decoded);
  return std::nullopt;
}

}  // namespace tarnfold

#include "api/json.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/jsonreader.h"
#include "text/jsonsyntax.h"

namespace tarnfold {

jsonValue::jsonValue() = default;
jsonValue::jsonValue(const jsonValue&) = default;
jsonValue::jsonValue(jsonValue&&) noexcept = default;
jsonValue& jsonValue::operator=(const jsonValue&) = default;
jsonValue& jsonValue::operator=(jsonValue&&) noexcept = default;
jsonValue::~jsonValue() = default;

namespace {

using detail::jsonReader;
using kind = jsonReader::kind;

bool onlyWhiteSpace(std::string_view document) {
  return std::all_of(document.begin(), document.end(), isJSONSpace);
}

failure emptyAnswer() { return fail("empty answer: expected a JSON value"); }

// nlohmann reads the document only to find the words for a document our
// reader has already refused: its descriptions are the ones operators know
// ("syntax error while parsing object key - unexpected '}'; expected string
// literal"), and a broken answer is rare enough that reading it twice costs
// nothing that matters.
failure syntaxError(std::string_view document, const jsonReader& reader) {
  if (auto problem = findJSONSyntaxProblem(document)) {
    // "parse error at line 1, column 17: syntax error while parsing value -
    // unexpected end of input; ..." becomes "invalid JSON at byte 17: syntax
    // error while parsing value - unexpected end of input; ...".
    std::string_view what = problem->Description;
    if (what.starts_with("parse error")) {
      if (auto colon = what.find(": "); colon != std::string_view::npos)
        what.remove_prefix(colon + 2);
    }
    return fail("invalid JSON at byte " + std::to_string(problem->Position) + ": " +
                std::string(what));
  }
  // Refusals of our own, such as nesting beyond the limit.
  return fail("invalid JSON at byte " + std::to_string(reader.errorOffset() + 1) + ": " +
              std::string(reader.errorReason()));
}

// A value of the wrong kind is reported as such only when the document as a
// whole is valid JSON: a truncated answer ("{"data":[...") is broken, not of
// the wrong kind, whatever its first bytes say.
failure kindRefusal(std::string_view document, std::string text) {
  jsonReader whole(document);
  if (!whole.skipValue() || !whole.finish()) return syntaxError(document, whole);
  return fail(std::move(text));
}

// The words for a value that arrived where another kind was expected.
constexpr std::string_view aString = "a string";
constexpr std::string_view aNumber = "a number";
constexpr std::string_view aBoolean = "a boolean";
constexpr std::string_view aNull = "null";
constexpr std::string_view anObject = "an object";
constexpr std::string_view anArray = "an array";

constexpr std::string_view kindWord(kind k) {
  switch (k) {
    case kind::object:
      return anObject;
    case kind::array:
      return anArray;
    case kind::string:
      return aString;
    case kind::number:
      return aNumber;
    case kind::boolean:
      return aBoolean;
    case kind::null:
      break;
  }
  return aNull;
}

constexpr std::string_view expectedWord(fieldKind k) {
  return k == fieldKind::text ? aString : aNumber;
}

// Reads a scalar that is about to be refused for its kind, so that a syntax
// error inside it is reported as such: the refusal comes only after a value
// that is at least valid JSON. Containers are refused at their bracket.
bool readScalar(jsonReader& reader, kind k) {
  std::string_view text;
  bool flag;
  switch (k) {
    case kind::string:
      return reader.readString(text);
    case kind::number:
      return reader.readNumber(text);
    case kind::boolean:
      return reader.readBoolean(flag);
    case kind::null:
      return reader.readNull();
    case kind::object:
    case kind::array:
      break;
  }
  return true;
}

// Finds a record's declared key by name. Records declare a handful of keys
// and answers repeat each of them thousands of times, among as many keys
// that are not declared, so the names get a collision-free slot each: one
// look-up and one comparison per member.
class keyIndex {
 public:
  static constexpr std::size_t none = static_cast<std::size_t>(-1);

  explicit keyIndex(const detail::recordShape& shape) : shape_(shape) {
    if (shape.Count >= slots / 2) return;  // too full to be worth it: linear search
    for (std::uint32_t attempt = 0; attempt < 256 && !perfect_; ++attempt) {
      multiplier_ = 0x9E3779B1u * (2 * attempt + 1);
      keyOfSlot_.fill(empty);
      perfect_ = true;
      for (std::size_t i = 0; i < shape.Count && perfect_; ++i) {
        std::uint8_t& slot = keyOfSlot_[slotOf(shape.Keys[i].Name)];
        if (slot != empty) perfect_ = false;
        slot = static_cast<std::uint8_t>(i);
      }
    }
  }

  std::size_t find(std::string_view name) const {
    if (name.empty()) return none;  // declared names never are
    if (perfect_) {
      const std::uint8_t i = keyOfSlot_[slotOf(name)];
      return i != empty && sameName(shape_.Keys[i].Name, name) ? i : none;
    }
    for (std::size_t i = 0; i < shape_.Count; ++i)
      if (shape_.Keys[i].Name == name) return i;
    return none;
  }

 private:
  static constexpr std::size_t slotBits = 6, slots = std::size_t{1} << slotBits;
  static constexpr std::uint8_t empty = 0xFF;

  // Length, first, middle and last byte tell most key names apart; names
  // that agree in all four fall back to the linear search.
  std::size_t slotOf(std::string_view name) const {
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(name[i]));
    };
    const std::uint32_t features = static_cast<std::uint32_t>(name.size()) << 24 | byte(0) << 16 |
                                   byte(name.size() / 2) << 8 | byte(name.size() - 1);
    return (features * multiplier_) >> (32 - slotBits);
  }

  // Names are short; a call to memcmp costs more than comparing them here.
  static bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

  const detail::recordShape& shape_;
  std::array<std::uint8_t, slots> keyOfSlot_{};
  std::uint32_t multiplier_ = 0;
  bool perfect_ = false;
};

// Decodes a record or a list of records in one pass over the document.
// Nothing but the target is built: values under keys the record does not
// declare are checked and skipped.
class recordDecoder {
 public:
  recordDecoder(std::string_view document, const detail::recordShape& shape, void* target,
                void* (*append)(void*))
      : document_(document),
        reader_(document),
        shape_(shape),
        keys_(shape),
        target_(target),
        append_(append) {}

  failure run() {
    if (onlyWhiteSpace(document_)) return emptyAnswer();
    kind k;
    if (!reader_.peek(k)) return syntax();
    if (append_ == nullptr) {
      if (k != kind::object) return wrongTop("object", k);
      if (failure error = record(target_)) return error;
    } else {
      if (k != kind::array) return wrongTop("array", k);
      reader_.enterArray();
      while (reader_.nextElement()) {
        ++element_;
        if (!reader_.peek(k)) return syntax();
        if (k != kind::object) {
          if (!readScalar(reader_, k)) return syntax();
          return kindRefusal(document_, "cannot decode element " + std::to_string(element_) +
                                            ": expected an object, got " +
                                            std::string(kindWord(k)));
        }
        if (failure error = record(append_(target_))) return error;
      }
      if (reader_.failed()) return syntax();
    }
    if (!reader_.finish()) return syntax();
    return std::nullopt;
  }

 private:
  failure record(void* target) {
    if (!reader_.enterObject()) return syntax();
    std::string_view name;
    while (reader_.nextMember(name)) {
      const std::size_t field = keys_.find(name);
      if (field == keyIndex::none) {
        if (!reader_.skipValue()) return syntax();
        continue;
      }
      const detail::keyBinding& key = shape_.Keys[field];
      kind k;
      if (!reader_.peek(k)) return syntax();
      switch (k) {
        case kind::string: {
          std::string_view text;
          if (!reader_.readString(text)) return syntax();
          if (key.Kind != fieldKind::text) return wrongField(field, aString);
          key.SetText(target, text);
          break;
        }
        case kind::number: {
          std::string_view literal;
          double value = 0;
          if (!reader_.readNumber(literal, key.Kind == fieldKind::number ? &value : nullptr))
            return syntax();
          if (key.Kind == fieldKind::text) return wrongField(field, aNumber);
          if (key.Kind == fieldKind::number)
            key.SetNumber(target, value);
          else
            key.SetText(target, literal);
          break;
        }
        case kind::null:
          if (!reader_.readNull()) return syntax();
          key.Reset(target);
          break;
        case kind::boolean:
          if (!readScalar(reader_, k)) return syntax();
          return wrongField(field, aBoolean);
        case kind::object:
        case kind::array:
          return wrongField(field, kindWord(k));
      }
    }
    if (reader_.failed()) return syntax();
    return std::nullopt;
  }

  failure syntax() const { return syntaxError(document_, reader_); }

  failure wrongTop(std::string_view expected, kind got) {
    if (!readScalar(reader_, got)) return syntax();
    return kindRefusal(document_, "expected a JSON " + std::string(expected) + ", got " +
                                      std::string(kindWord(got)));
  }

  failure wrongField(std::size_t field, std::string_view got) const {
    std::string text = "cannot decode key \"" + std::string(shape_.Keys[field].Name) + "\"";
    if (append_ != nullptr) text += " of element " + std::to_string(element_);
    text += ": expected " + std::string(expectedWord(shape_.Keys[field].Kind)) + ", got " +
            std::string(got);
    return kindRefusal(document_, std::move(text));
  }

  std::string_view document_;
  jsonReader reader_;
  const detail::recordShape& shape_;
  keyIndex keys_;
  void* target_;             // the record, or the list
  void* (*append_)(void*);   // null for a record target
  std::size_t element_ = 0;  // list elements begun so far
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

// Builds nested jsonValues for a key/value map target. It recurses once per
// level of nesting, which the reader bounds.
class mapDecoder {
 public:
  explicit mapDecoder(std::string_view document) : document_(document), reader_(document) {}

  failure run(jsonValue& root) {
    if (onlyWhiteSpace(document_)) return emptyAnswer();
    kind k;
    if (!reader_.peek(k)) return syntax();
    if (k != kind::object) {
      if (!readScalar(reader_, k)) return syntax();
      return kindRefusal(document_, "expected a JSON object, got " + std::string(kindWord(k)));
    }
    if (!value(root) || !reader_.finish()) return syntax();
    return std::nullopt;
  }

 private:
  bool value(jsonValue& v) {
    kind k;
    if (!reader_.peek(k)) return false;
    switch (k) {
      case kind::object: {
        if (!reader_.enterObject()) return false;
        v.Kind = jsonValue::kind::object;
        std::string_view name;
        while (reader_.nextMember(name)) {
          v.Members.emplace_back(std::string(name), jsonValue{});
          if (!value(v.Members.back().second)) return false;
        }
        if (reader_.failed()) return false;
        dropDuplicateMembers(v.Members);
        return true;
      }
      case kind::array:
        if (!reader_.enterArray()) return false;
        v.Kind = jsonValue::kind::array;
        while (reader_.nextElement())
          if (!value(v.Items.emplace_back())) return false;
        return !reader_.failed();
      case kind::string: {
        std::string_view text;
        if (!reader_.readString(text)) return false;
        v.Kind = jsonValue::kind::text;
        v.Text.assign(text);
        return true;
      }
      case kind::number: {
        std::string_view literal;
        v.Kind = jsonValue::kind::number;
        return reader_.readNumber(literal, &v.Number);
      }
      case kind::boolean:
        v.Kind = jsonValue::kind::boolean;
        return reader_.readBoolean(v.Bool);
      case kind::null:
        return reader_.readNull();
    }
    return false;
  }

  failure syntax() const { return syntaxError(document_, reader_); }

  std::string_view document_;
  jsonReader reader_;
};

// Only running out of memory throws here; it must not cross the module
// boundary.
template <class Decode>
failure guarded(Decode&& decode) {
  try {
    return decode();
  } catch (const std::exception& ex) {
    return fail(std::string("cannot decode JSON: ") + ex.what());
  }
}

}  // namespace

namespace detail {

failure decodeRecordJSON(std::string_view document, const recordShape& shape, void* record) {
  return guarded([&] { return recordDecoder(document, shape, record, nullptr).run(); });
}

std::size_t likelyRecords(std::string_view document) {
  // No record the API sends is shorter than this; pools, the shortest, are
  // about twice as long.
  constexpr std::size_t shortestRecord = 16;
  // memchr, not a byte loop: this runs before every list decode.
  std::size_t braces = 0;
  const char* p = document.data();
  const char* const end = p + document.size();
  while (const void* hit = std::memchr(p, '{', static_cast<std::size_t>(end - p))) {
    ++braces;
    p = static_cast<const char*>(hit) + 1;
  }
  return std::min(braces, document.size() / shortestRecord);
}

failure decodeListJSON(std::string_view document, const recordShape& shape, void* list,
                       void* (*append)(void* list)) {
  return guarded([&] { return recordDecoder(document, shape, list, append).run(); });
}

}  // namespace detail

failure decodeJSON(std::string_view document, jsonMap& out) {
  return guarded([&]() -> failure {
    jsonValue root;
    if (failure error = mapDecoder(document).run(root)) return error;
    jsonMap decoded;
    for (auto& [name, value] : root.Members)
      decoded.insert_or_assign(std::move(name), std::move(value));
    out = std::move(decoded);
    return std::nullopt;
  });
}

}  // namespace tarnfold

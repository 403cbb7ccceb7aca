// Decoding of API answers into the program's records, lists and key/value
// maps. A record declares its JSON keys once, next to its definition:
//
//   struct taskStatus { std::string Status; std::string ExitStatus; };
//   template <> inline constexpr auto jsonKeys<taskStatus> = std::array{
//       textKey("status", &taskStatus::Status),
//       textKey("exitstatus", &taskStatus::ExitStatus)};
//
// Rules: keys a record does not declare are ignored; an absent key or null
// leaves the field empty; a value of the wrong kind fails the whole decode;
// lists keep their order; a number held as text keeps the literal text of the
// JSON number as written. Anything but exactly one JSON value fails, with a
// message saying where the input went wrong.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tarnfold {

enum class fieldKind { text, number, numberText };

template <class R>
struct jsonKey {
  std::string_view Name;
  fieldKind Kind;
  std::string R::*Text = nullptr;  // text and numberText
  double R::*Number = nullptr;     // number
};

template <class R>
constexpr jsonKey<R> textKey(std::string_view name, std::string R::*m) {
  return {name, fieldKind::text, m, nullptr};
}
template <class R>
constexpr jsonKey<R> numberKey(std::string_view name, double R::*m) {
  return {name, fieldKind::number, nullptr, m};
}
template <class R>
constexpr jsonKey<R> numberTextKey(std::string_view name, std::string R::*m) {
  return {name, fieldKind::numberText, m, nullptr};
}

namespace detail {
// The value of jsonKeys for a type that declares none; decodeJSON refuses it at
// compile time, so a forgotten declaration cannot decode silently to nothing.
template <class R>
struct noJSONKeysDeclared {};
}  // namespace detail

// Specialised for every record the API is read into, as shown above; the
// specialisation's type is a std::array of jsonKey<R>. Key names must be
// distinct.
template <class R>
inline constexpr auto jsonKeys = detail::noJSONKeysDeclared<R>{};

// A JSON value of any kind, for key/value map targets.
struct jsonValue {
  enum class kind { null, boolean, number, text, array, object };
  kind Kind = kind::null;
  bool Bool = false;
  double Number = 0;
  std::string Text;
  std::vector<jsonValue> Items;                            // array
  std::vector<std::pair<std::string, jsonValue>> Members;  // object, input order

  // Defined in json.cpp, where jsonValue is complete: the members hold
  // jsonValue itself, and clang with libstdc++ cannot instantiate their special
  // members inside the class.
  jsonValue();
  jsonValue(const jsonValue&);
  jsonValue(jsonValue&&) noexcept;
  jsonValue& operator=(const jsonValue&);
  jsonValue& operator=(jsonValue&&) noexcept;
  ~jsonValue();
};

using jsonMap = std::map<std::string, jsonValue>;

// Each decode leaves `out` unchanged when it fails. Error texts name the key
// and, for lists, the element (counted from 1) that did not fit; syntax errors
// give the byte position (counted from 1; one past the end for a truncated
// document).
failure decodeJSON(std::string_view document, jsonMap& out);

template <class R>
failure decodeJSON(std::string_view document, R& out);
template <class R>
failure decodeJSON(std::string_view document, std::vector<R>& out);

// Cluster text ends up in dialogs, log events and argument vectors, all of
// which stop at a NUL: a value holding one would be shown and logged as one
// thing and sent as another. The first text field of `list` that holds a NUL
// fails the whole list, with a message naming `record` (e.g. "pool"), the
// element (counted from 1) and the key.
template <class R>
failure refuseNUL(const std::vector<R>& list, std::string_view record);

}  // namespace tarnfold

#include "api/json_impl.h"

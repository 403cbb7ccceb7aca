// The template half of api/json.h: a thin layer that erases the record's type
// so that one parser in json.cpp serves every record. It turns jsonKeys<R>
// into a table of names and kinds, each with setters that reach its field
// through the declared member pointer. Include api/json.h, not this file.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/json.h"

namespace tarnfold {
namespace detail {

// What the parser knows of one declared key: its name and kind, and how to
// store a value in its field of the record at `record`. Only the setter of the
// key's kind is set.
struct keyBinding {
  std::string_view Name;
  fieldKind Kind;
  void (*SetText)(void* record, std::string_view value);  // text, numberText
  void (*SetNumber)(void* record, double value);          // number
  void (*Reset)(void* record);  // null: the field as a fresh record has it
};

struct recordShape {
  const keyBinding* Keys;
  std::size_t Count;
};

failure decodeRecordJSON(std::string_view document, const recordShape& shape, void* record);
// How many records a list in `document` probably holds: every record is an
// object, so the count of '{' bytes, but no more than the document has room
// for (braces inside strings count too; the room is only reserved, and pages
// never written cost nothing). Reserving that many up front saves the growth
// steps, which in a fresh process cost more than the decoding itself (each
// step touches new pages and moves every record).
std::size_t likelyRecords(std::string_view document);

// `append` adds a fresh record to the list at `list` and returns it.
failure decodeListJSON(std::string_view document, const recordShape& shape, void* list,
                       void* (*append)(void* list));

template <class R>
inline constexpr bool declaresKeys =
    !std::is_same_v<std::remove_cv_t<decltype(jsonKeys<R>)>, noJSONKeysDeclared<R>>;

template <class R>
constexpr std::size_t keyCount() {
  static_assert(declaresKeys<R>,
                "this record declares no JSON keys: specialise jsonKeys<R> next to it");
  return std::tuple_size_v<std::remove_cv_t<decltype(jsonKeys<R>)>>;
}

template <class R>
constexpr bool keysWellFormed() {
  const auto& keys = jsonKeys<R>;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].Name.empty()) return false;
    if (keys[i].Kind == fieldKind::number ? keys[i].Number == nullptr : keys[i].Text == nullptr)
      return false;
    for (std::size_t j = 0; j < i; ++j)
      if (keys[j].Name == keys[i].Name) return false;
  }
  return true;
}

template <class R>
const R& freshRecord() {
  static const R fresh{};
  return fresh;
}

// Each key gets setters of its own with its member pointer a constant, so no
// code ever applies the null member pointer of the other kind.
template <class R, std::size_t I>
constexpr keyBinding keyBindingAt() {
  constexpr auto& k = jsonKeys<R>[I];
  if constexpr (k.Kind == fieldKind::number) {
    return {k.Name, k.Kind, nullptr,
            [](void* record, double value) {
              static_cast<R*>(record)->*(jsonKeys<R>[I].Number) = value;
            },
            [](void* record) {
              constexpr auto field = jsonKeys<R>[I].Number;
              static_cast<R*>(record)->*field = freshRecord<R>().*field;
            }};
  } else {
    return {k.Name, k.Kind,
            [](void* record, std::string_view value) {
              (static_cast<R*>(record)->*(jsonKeys<R>[I].Text)).assign(value);
            },
            nullptr,
            [](void* record) {
              constexpr auto field = jsonKeys<R>[I].Text;
              static_cast<R*>(record)->*field = freshRecord<R>().*field;
            }};
  }
}

template <class R, std::size_t... I>
constexpr std::array<keyBinding, sizeof...(I)> keyBindings(std::index_sequence<I...>) {
  return {keyBindingAt<R, I>()...};
}

template <class R>
inline constexpr auto recordKeyBindings = keyBindings<R>(std::make_index_sequence<keyCount<R>()>{});

template <class R>
struct recordBinding {
  static_assert(std::is_default_constructible_v<R>, "a decoded record starts as R{}");
  static_assert(keysWellFormed<R>(),
                "jsonKeys<R>: every key needs a distinct, non-empty name and a field of its kind");

  static constexpr recordShape shape{recordKeyBindings<R>.data(), recordKeyBindings<R>.size()};

  static void* append(void* list) { return &static_cast<std::vector<R>*>(list)->emplace_back(); }
};

}  // namespace detail

template <class R>
failure decodeJSON(std::string_view document, R& out) {
  using binding = detail::recordBinding<R>;
  R decoded{};
  failure error = detail::decodeRecordJSON(document, binding::shape, &decoded);
  if (!error) out = std::move(decoded);
  return error;
}

template <class R>
failure decodeJSON(std::string_view document, std::vector<R>& out) {
  using binding = detail::recordBinding<R>;
  std::vector<R> decoded;
  try {
    decoded.reserve(detail::likelyRecords(document));
  } catch (const std::bad_alloc&) {
    // Only a hint: without the room the list grows as it is decoded.
  }
  failure error = detail::decodeListJSON(document, binding::shape, &decoded, &binding::append);
  if (!error) out = std::move(decoded);
  return error;
}

template <class R>
failure refuseNUL(const std::vector<R>& list, std::string_view record) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (const jsonKey<R>& key : jsonKeys<R>) {
      if (key.Text == nullptr || (list[i].*key.Text).find('\0') == std::string::npos) continue;
      return fail("refused: " + std::string(record) + " " + std::to_string(i + 1) +
                  " holds a NUL character (\\u0000) in \"" + std::string(key.Name) +
                  "\"; nothing of this answer is used");
    }
  }
  return std::nullopt;
}

}  // namespace tarnfold

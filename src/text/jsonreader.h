// A strict, single-pass pull reader of one JSON document (RFC 8259) for the
// API decoders. The caller walks the document with enterObject/nextMember,
// enterArray/nextElement and the read* calls, consuming exactly one value
// after every member or element; values it has no use for are skipped with
// skipValue, which checks them as strictly as the rest but builds nothing.
//
// It accepts what RFC 8259 accepts and nothing else, plus a UTF-8 byte order
// mark as the very first bytes; a number beyond the range of a double is
// refused. Containers may nest maxDepth deep: the map decoder recurses once
// per level, and hostile input must not exhaust the stack.
//
// After the first error every call returns false and the reader keeps the
// error's byte offset and a short reason.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnfold::detail {

class jsonReader {
 public:
  static constexpr std::size_t maxDepth = 512;

  enum class kind { object, array, string, number, boolean, null };

  explicit jsonReader(std::string_view document);

  // The kind of the next value, told by its first byte; nothing is consumed.
  bool peek(kind& next);

  // The next value must be an object; its members follow through nextMember.
  bool enterObject();
  // True with the member's name when another member follows: its value is
  // next. False after the closing brace, or at an error (see failed()). The
  // name stays valid until the next string is read.
  bool nextMember(std::string_view& name);

  bool enterArray();
  // True when another element follows; false after the closing bracket or at
  // an error.
  bool nextElement();

  // The next value must be of the call's kind. A string comes back unescaped;
  // like a name it stays valid until the next string is read.
  bool readString(std::string_view& text);
  // The literal as written; with `value` also its double (a value too small
  // for a double is zero, as strtod has it).
  bool readNumber(std::string_view& literal, double* value = nullptr);
  bool readBoolean(bool& value);
  bool readNull();

  // Checks and passes over the next value, containers included.
  bool skipValue();

  // After the value: nothing but white space may follow.
  bool finish();

  bool failed() const { return failed_; }
  // Counted from 0; the document's size when it ended too early.
  std::size_t errorOffset() const { return errorAt_; }
  std::string_view errorReason() const { return reason_; }

 private:
  bool fail(const char* at, std::string_view reason);
  bool failUnexpected(const char* at, std::string_view expected);
  void skipWhiteSpace();
  bool open(char bracket);
  bool close();
  template <bool Unescape>
  bool scanString(std::string_view* text);
  bool scanEscape(std::string* out);
  bool scanUTF8();
  bool scanNumber(std::string_view& literal, double* value);
  bool scanLiteral(std::string_view word);
  bool scanName(std::string_view* name);

  const char* const begin_;
  const char* const end_;
  const char* cursor_;
  std::size_t depth_ = 0;
  bool atFirst_ = false;  // just inside a container: no comma before the next item
  bool failed_ = false;
  std::size_t errorAt_ = 0;
  std::string reason_;
  std::string scratch_;  // an unescaped string
};

}  // namespace tarnfold::detail

// Compact JSON text written value by value: no white space, members in the
// order they are written, strings escaped as RFC 8259 requires (the quote,
// the backslash and every control character below U+0020; everything else,
// UTF-8 included, as it is) and numbers in their natural text form
// (formatNumber). The caller writes a well-formed sequence: a key before
// every value inside an object, and every container ended.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnfold {

class jsonWriter {
 public:
  void writeNull();
  void writeBoolean(bool value);
  void writeNumber(double value);
  void writeString(std::string_view value);
  void beginArray();
  void endArray();
  void beginObject();
  // The name of the member whose value is written next.
  void writeKey(std::string_view name);
  void endObject();

  const std::string& text() const { return text_; }

 private:
  // The comma before every value of a container but its first.
  void separate();

  std::string text_;
  std::vector<bool> containerHasValue_;
  bool afterKey_ = false;
};

}  // namespace tarnfold

/*
 * Appends each value straight to one growing text, with a stack of flags, one per open container,
 * deciding where commas go. Values, container starts and keys all pass through separate() before
 * they write; a key also sets afterKey_, so its value follows the colon directly. The nesting is
 * not checked here: brackets come out in the order the caller asks for them.
 */
#include "text/jsonwriter.h"

#include <cstdio>

#include "text/textfmt.h"

namespace tarnfold {

namespace {

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
        // and pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

// For {"a":1,"b":2} the key a finds the flag false and sets it, the value 1 only clears afterKey_,
// and the key b finds the flag true and writes the comma.
void jsonWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (containerHasValue_.empty()) return;
  if (containerHasValue_.back()) text_ += ',';
  containerHasValue_.back() = true;
}

void jsonWriter::writeNull() {
  separate();
  text_ += "null";
}

void jsonWriter::writeBoolean(bool value) {
  separate();
  text_ += value ? "true" : "false";
}

void jsonWriter::writeNumber(double value) {
  separate();
  text_ += formatNumber(value);
}

void jsonWriter::writeString(std::string_view value) {
  separate();
  appendQuoted(text_, value);
}

void jsonWriter::beginArray() {
  separate();
  text_ += '[';
  // Pushed after separate(), which has to mark the parent's flag and not this new one.
  containerHasValue_.push_back(false);
}

void jsonWriter::endArray() {
  text_ += ']';
  if (!containerHasValue_.empty()) containerHasValue_.pop_back();
}

void jsonWriter::beginObject() {
  separate();
  text_ += '{';
  containerHasValue_.push_back(false);
}

void jsonWriter::writeKey(std::string_view name) {
  separate();
  appendQuoted(text_, name);
  text_ += ':';
  afterKey_ = true;
}

void jsonWriter::endObject() {
  text_ += '}';
  if (!containerHasValue_.empty()) containerHasValue_.pop_back();
}

}  // namespace tarnfold

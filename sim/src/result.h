// A result carries either a value or the text of what went wrong. Fallible
// operations of the simulator return one; no exception crosses a module.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace sim {

struct errorText {
  std::string Text;
};

template <class T>
class result {
 public:
  result(T value) : value_(std::move(value)) {}
  result(errorText error) : error_(std::move(error)) {}

  bool ok() const { return value_.has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const std::string& error() const { return error_.Text; }

 private:
  std::optional<T> value_;
  errorText error_;
};

// For operations that produce nothing but may fail.
using attempt = result<bool>;
inline attempt succeeded() { return attempt(true); }

}  // namespace sim

// Result carries either a value or the text of what went wrong. Fallible
// operations of the simulator return one; no exception crosses a module.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace sim {

struct Error {
  std::string text;
};

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return value_.has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const std::string& error() const { return error_.text; }

 private:
  std::optional<T> value_;
  Error error_;
};

// For operations that produce nothing but may fail.
using Status = Result<bool>;
inline Status okStatus() { return Status(true); }

}  // namespace sim

// Failures are values. A fallible operation that produces something returns a
// `result<T>`: the value, or the `failureInfo` that says why it could not be
// made. One that produces nothing returns a `failure`, which is empty on
// success. Callers turn the text into a message box or into a line of the
// view that would have shown the result; nothing here throws.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tarnfold {

// What went wrong. The record's name leaves `error`, `failure` and `problem`
// to the accessor, to "a failureInfo or nothing" and to the variables that
// hold them (a JSON syntax problem among them).
struct failureInfo {
  std::string Text{};    // what went wrong, ready to show
  bool Ran = false;      // a child process ran and ended unsuccessfully
  std::string Stderr{};  // its standard error, where it was captured apart
  // The child's own exit code, when it exited by itself with a non-zero one
  // (not for a signal, a time-out or a start failure).
  std::optional<int> ExitCode{};
};

// What went wrong, or nothing for success.
using failure = std::optional<failureInfo>;

inline failureInfo fail(std::string text) { return failureInfo{.Text = std::move(text)}; }

namespace detail {
// Reading the value of a failed result (or the failure of a good one) is a
// fault of the caller, not a failure to report: it ends the program at once
// rather than read what is not there.
[[noreturn]] inline void resultMisused(const char* what) {
  std::fputs(what, stderr);
  std::fputs("\n", stderr);
  std::abort();
}
}  // namespace detail

template <class T>
class [[nodiscard]] result {
 public:
  result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  result(failureInfo p) : state_(std::in_place_index<1>, std::move(p)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return *valuePointer(); }
  const T& value() const& { return *valuePointer(); }
  T&& value() && { return std::move(*valuePointer()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*valuePointer()); }
  T* operator->() { return valuePointer(); }
  const T* operator->() const { return valuePointer(); }

  const failureInfo& error() const {
    const failureInfo* p = std::get_if<1>(&state_);
    if (p == nullptr) detail::resultMisused("result: error() of a result that holds a value");
    return *p;
  }

 private:
  T* valuePointer() {
    T* v = std::get_if<0>(&state_);
    if (v == nullptr) detail::resultMisused("result: value() of a result that holds a failure");
    return v;
  }
  const T* valuePointer() const {
    const T* v = std::get_if<0>(&state_);
    if (v == nullptr) detail::resultMisused("result: value() of a result that holds a failure");
    return v;
  }

  std::variant<T, failureInfo> state_;
};

}  // namespace tarnfold

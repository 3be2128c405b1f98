// What a step below the commands returns: its value, or one message saying
// what went wrong (a line fit for stderr, without the tool's name). The
// commands turn a message into a tool_error; nothing below them throws.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace otptool {

// The message of a failed step: `return failure{"is a directory"};`.
struct failure {
  std::string message;
};

template <typename T>
class [[nodiscard]] result {
 public:
  result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a result
  result(failure f) : error_(std::move(f.message)) {}

  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // What went wrong; "" when there is a value.
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

// A step that gives nothing back but may fail.
template <>
class [[nodiscard]] result<void> {
 public:
  result() = default;
  result(failure f) : error_(std::move(f.message)), failed_(true) {}

  explicit operator bool() const { return !failed_; }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool failed_ = false;
};

}  // namespace otptool

#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vx::core {

// The outcome of one operation that can fail: a value, or an error text that reaches the operator
// or the caller unchanged (German where the operator reads it). The one value-or-error type of the
// bridge: host ports, commands and hosted services answer with it.
template <class T>
class Result {
 public:
  static Result success(T value) { return Result(std::move(value), {}); }
  static Result failure(std::string error) { return Result(std::nullopt, std::move(error)); }
  bool ok() const { return value_.has_value(); }
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  const std::string& error() const { return error_; }

 private:
  Result(std::optional<T> value, std::string error) : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

template <>
class Result<void> {
 public:
  static Result success() { return Result(true, {}); }
  static Result failure(std::string error) { return Result(false, std::move(error)); }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  Result(bool ok, std::string error) : ok_(ok), error_(std::move(error)) {}
  bool ok_;
  std::string error_;
};

}  // namespace vx::core

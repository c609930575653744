#pragma once
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zelvor {

// A finished English message for the user.
struct Failure {
  std::string message;
};

// A value or the message saying why there is none.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : error_(std::move(failure.message)) {}
  explicit operator bool() const { return value_.has_value(); }
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  const T* operator->() const { return &*value_; }
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

using Done = Result<std::monostate>;
inline Done done() { return Done(std::monostate{}); }

}  // namespace zelvor

#pragma once
// Errors travel as values: an Error carries the text the system shows for it.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace folio {

struct Error {
  std::string message;
};

// The outcome of an operation that yields nothing: no value on success, else the error.
using Status = std::optional<Error>;

inline Status fail(std::string message) { return Error{std::move(message)}; }

// The outcome of an operation that yields a T: the value or the error, never both.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }
  // The error as a Status, for passing an error up from an operation that yields nothing.
  Status status() const { return ok() ? Status{} : Status{error()}; }

 private:
  std::variant<T, Error> v_;
};

}  // namespace folio

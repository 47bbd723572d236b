#pragma once
// Errors travel as values: an Error carries the text the system shows for it and a code that
// says what kind of failure it is, so that callers decide by the code, never by the text.
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace folio {

// The project's own failures, for the errors that no system call reports.
enum class Errc {
  alreadyExists = 1,  // a name that is taken, and may not be replaced
  badRequest,         // a request that cannot be carried out as sent (a malformed form, a bad name)
  tooLarge,           // a request beyond a size limit
  refused,            // a request that is not allowed
  noSocket,           // the system would not open a socket of the address family asked for
};

const std::error_category& projectCategory();

inline std::error_code make_error_code(Errc e) {
  return {static_cast<int>(e), projectCategory()};
}

struct Error {
  std::string message;
  // An errno in the generic category for a system error, an Errc for the project's own
  // failures; empty (value 0) when nothing more is known than the text.
  std::error_code code{};
};

// The outcome of an operation that yields nothing: no value on success, else the error.
using Status = std::optional<Error>;

inline Status fail(std::string message, std::error_code code = {}) {
  return Error{std::move(message), code};
}

// A system error: its text, and errno err as the code.
inline Error systemError(std::string message, int err) {
  return Error{std::move(message), std::error_code(err, std::generic_category())};
}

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

template <>
struct std::is_error_code_enum<folio::Errc> : std::true_type {};

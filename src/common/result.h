#pragma once
// The outcome of an operation that can fail: a value, or an error with a kind
// the caller can act on and a message for whoever logs or shows it.
#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quillon {

enum class ErrorKind {
  Failed,      // anything without a kind of its own
  NotFound,    // no such window, file or entry
  Exists,      // already there
  NoAnswer,    // the other side did not answer in time
  AccessLost,  // the screen set-up changed: open the duplication again
  Refused,     // a server answered with a refusing status (in `code`)
  Invalid,     // the arguments cannot work
};

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string message;
  long code = 0;  // the refusing status for Refused
};

inline Error make_error(ErrorKind kind, std::string message, long code = 0) {
  return Error{kind, std::move(message), code};
}
inline Error make_error(std::string message) { return Error{ErrorKind::Failed, std::move(message), 0}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  T& value() & { return checked(std::get_if<0>(&v_)); }
  const T& value() const& { return checked(std::get_if<0>(&v_)); }
  T&& value() && { return std::move(checked(std::get_if<0>(&v_))); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only when !ok().
  const Error& error() const { return checked(std::get_if<1>(&v_)); }
  ErrorKind kind() const { return error().kind; }
  const std::string& message() const { return error().message; }

 private:
  template <class U>
  static U& checked(U* p) {
    assert(p != nullptr);
    return *p;
  }

  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Only when !ok().
  const Error& error() const {
    assert(error_.has_value());
    return *error_;
  }
  ErrorKind kind() const { return error().kind; }
  const std::string& message() const { return error().message; }

 private:
  std::optional<Error> error_;
};

}  // namespace quillon

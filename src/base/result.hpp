// Value-or-error results. Expected failures travel as values; library
// exceptions are caught where the library is called and turned into Errors.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace trel::base {

// Kinds that callers test for through a chain of wrapped errors.
enum class ErrorKind {
  kGeneric,
  kNotExist,  // a file or entry that is not there
  kTimeout,   // a deadline passed
  kClosed,    // the other side or our own Close ended the stream
  kCanceled,  // stopped on request
};

// An error: a short lower-case text that already includes the text of the
// wrapped cause ("ssh sw1: connection refused"), the cause itself kept
// attached so that its kind and errno can still be asked for.
class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kGeneric, int sys_errno = 0)
      : text_(std::move(text)), kind_(kind), errno_(sys_errno) {}

  // "context: cause" with the cause attached (the cause's text at the end).
  [[nodiscard]] static Error Wrap(std::string_view context, const Error& cause) {
    Error e(fmt::format("{}: {}", context, cause.text()));
    e.cause_ = std::make_shared<Error>(cause);
    return e;
  }
  // A text made by the caller that already holds the cause's text somewhere.
  [[nodiscard]] static Error WithCause(std::string text, const Error& cause) {
    Error e(std::move(text));
    e.cause_ = std::make_shared<Error>(cause);
    return e;
  }
  // "op path: no such file or directory" from an errno value, with the kind
  // set for ENOENT so callers can test for a missing file.
  [[nodiscard]] static Error FromErrno(std::string_view context, int err);

  const std::string& text() const { return text_; }
  const char* what() const { return text_.c_str(); }
  ErrorKind kind() const { return kind_; }
  int sys_errno() const { return errno_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps is of the kind.
  bool Is(ErrorKind k) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->kind_ == k) return true;
    }
    return false;
  }
  // The first errno found along the chain, or 0.
  int Errno() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->errno_ != 0) return e->errno_;
    }
    return 0;
  }

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::kGeneric;
  int errno_ = 0;
  std::shared_ptr<const Error> cause_;
};

// Errorf("parse {}: {}", name, cause.text()) for errors built from a format.
template <typename... Args>
[[nodiscard]] Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// The errno text in lower case, as every message shows it ("no such file
// or directory").
std::string ErrnoText(int err);

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success or an error, for operations without a value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : err_(std::move(error)), failed_(true) {}  // NOLINT: implicit by design
  static Status Ok() { return {}; }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return err_; }

 private:
  Error err_;
  bool failed_ = false;
};

}  // namespace trel::base

// Propagates the error of a Result or Status expression out of the caller.
#define TREL_CONCAT_INNER(a, b) a##b
#define TREL_CONCAT(a, b) TREL_CONCAT_INNER(a, b)
#define TREL_RETURN_IF_ERROR(expr)                                   \
  do {                                                               \
    auto&& trel_status_ = (expr);                                    \
    if (!trel_status_.ok()) return trel_status_.error();             \
  } while (0)
#define TREL_ASSIGN_OR_RETURN(lhs, expr)                             \
  auto&& TREL_CONCAT(trel_result_, __LINE__) = (expr);               \
  if (!TREL_CONCAT(trel_result_, __LINE__).ok())                     \
    return TREL_CONCAT(trel_result_, __LINE__).error();              \
  lhs = std::move(*TREL_CONCAT(trel_result_, __LINE__))

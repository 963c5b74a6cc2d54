// Errors as values: every fallible function of the program returns result<T> (or status).
// An error carries the text that the user sees, optionally the error it wraps, and a kind for
// the few errors that code must tell apart; code never compares error texts. Results are
// [[nodiscard]]: a result dropped unread is a compile error.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace glimro {

// What an error is, where code must know it: everything else is `other`.
enum class errorKind {
  other,
  serverClosed,  // the server was shut down or closed: the normal end of serving
  cancelled,     // the call's context ended before it finished
  busy,          // the program has no room for the call now; it may be tried again
};

struct error {
  std::string Message;
  // The underlying error when this one wraps another (whose text ends this one's Message);
  // null otherwise.
  std::shared_ptr<const error> Cause;
  errorKind Kind = errorKind::other;

  error() = default;
  explicit error(std::string message, errorKind kind = errorKind::other)
      : Message(std::move(message)), Kind(kind) {}

  // Wraps `cause`: the text is prefix followed by the cause's text, and the cause stays
  // attached. The wrapper keeps the cause's kind.
  static error wrap(std::string_view prefix, error cause) {
    error e(std::string(prefix) + cause.Message, cause.Kind);
    e.Cause = std::make_shared<const error>(std::move(cause));
    return e;
  }

  bool is(errorKind kind) const { return Kind == kind; }
};

// std::expected that must not be dropped unread.
template <typename T>
class [[nodiscard]] result : public std::expected<T, error> {
 public:
  using std::expected<T, error>::expected;
  result(const std::expected<T, error>& e) : std::expected<T, error>(e) {}
  result(std::expected<T, error>&& e) : std::expected<T, error>(std::move(e)) {}
};

// A function that can only fail returns status: an empty success or an error.
using status = result<void>;

// The ways a function fails; every failure is returned through one of them. The text is
// the one the user sees; message constants are std::string_view.
inline std::unexpected<error> fail(std::string_view message) {
  return std::unexpected<error>(error(std::string(message)));
}

// An error of a kind that callers tell apart.
inline std::unexpected<error> fail(errorKind kind, std::string_view message) {
  return std::unexpected<error>(error(std::string(message), kind));
}

// An error made already: one passed on from a call, or one that wraps its cause.
inline std::unexpected<error> fail(error e) { return std::unexpected<error>(std::move(e)); }

// In a function that returns result<T> or status: runs `call`, a status, and returns its
// error from the function when it failed.
#define GLIMRO_RETURN_IF_ERROR(call)                           \
  do {                                                         \
    if (::glimro::status glimroCalled = (call); !glimroCalled) \
      return ::glimro::fail(std::move(glimroCalled.error()));  \
  } while (false)

}  // namespace glimro

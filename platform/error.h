// Errors as values: every fallible function of the program returns std::expected<T, error>.
// An error carries the text that the user sees, and optionally the error it wraps.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace glimro {

struct error {
  std::string Message;
  // The underlying error when this one wraps another ("…：%w"); null otherwise.
  std::shared_ptr<const error> Cause;

  error() = default;
  explicit error(std::string message) : Message(std::move(message)) {}

  // Wraps `cause`: the text is prefix followed by the cause's text, and the cause stays attached.
  static error wrap(std::string_view prefix, error cause) {
    error e(std::string(prefix) + cause.Message);
    e.Cause = std::make_shared<const error>(std::move(cause));
    return e;
  }
};

template <typename T>
using result = std::expected<T, error>;

// A function that can only fail returns status: an empty success or an error.
using status = std::expected<void, error>;

inline std::unexpected<error> fail(std::string message) {
  return std::unexpected<error>(error(std::move(message)));
}

}  // namespace glimro

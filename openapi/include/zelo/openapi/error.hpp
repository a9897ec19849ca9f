#pragma once
// Errors travel up as values; only the front end prints them and picks the exit code.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace zelo::openapi {

// The platform rejected a request: its error code and message.
struct ZeloApiError {
  std::int64_t code = 0;
  std::string msg;
};

// One failure: either a ZeloApiError or a plain error that is only its message.
class Error {
 public:
  static Error plain(std::string message) { return Error(std::move(message), std::nullopt); }
  static Error api(ZeloApiError e) {
    std::string message = "Zelo API error " + std::to_string(e.code) + ": " + e.msg;
    return Error(std::move(message), std::move(e));
  }

  // Display form.
  const std::string& message() const { return message_; }
  // Present only for a platform rejection.
  const std::optional<ZeloApiError>& api_error() const { return api_; }

 private:
  Error(std::string message, std::optional<ZeloApiError> api) : message_(std::move(message)), api_(std::move(api)) {}
  std::string message_;
  std::optional<ZeloApiError> api_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error::plain(std::move(message))); }

}  // namespace zelo::openapi

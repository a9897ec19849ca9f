/*
 * Sends one request up to four times, waiting through the injected Sleeper between attempts, and
 * passes the final response to handle_response. Timeouts, connection failures and statuses 429,
 * 500, 502, 503 and 504 are retried on every attempt but the last. A numeric Retry-After header
 * sets the wait after a retryable status. Otherwise the wait doubles from 500 ms up to a 4 s cap.
 */
#include "zelo/openapi/retry.hpp"

#include <cstdint>
#include <limits>

#include "zelo/openapi/response.hpp"

namespace zelo::openapi {

namespace {

constexpr int kMaxAttempts = 4;

// 429, 500, 502, 503 and 504.
bool is_retryable_status(int status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Timeouts and unreachable servers.
bool is_transient(const TransportFailure& failure) {
  return failure.kind == TransportFailure::Kind::timeout || failure.kind == TransportFailure::Kind::connect;
}

std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  // Only a whole number of seconds, with an optional '+', is accepted. Any other form returns
  // nullopt, so the backoff applies instead.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // The check runs before multiplying, so a value that would pass the uint64 maximum returns
    // nullopt instead of wrapping.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::chrono::milliseconds backoff_delay(int attempt) {
  // Attempts 0, 1 and 2 give 500, 1000 and 2000 ms; attempt 3 and above stay at 4000 ms.
  return std::chrono::milliseconds(attempt >= 3 ? 4000 : 500 << attempt);
}

std::chrono::milliseconds retry_delay(const std::optional<std::string>& retry_after, int attempt) {
  if (retry_after) {
    if (std::optional<std::uint64_t> seconds = parse_seconds(*retry_after)) {
      // No upper limit is applied; only the millisecond count saturates.
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max() / 1000);
      // A seconds value too large to count in milliseconds saturates to the largest delay instead
      // of overflowing the conversion.
      if (*seconds > kMax) return std::chrono::milliseconds::max();
      return std::chrono::seconds(static_cast<std::int64_t>(*seconds));
    }
  }
  return backoff_delay(attempt);
}

Result<JsonResult> send_with_retry(HttpTransport& transport, Sleeper& sleeper, const HttpRequest& request) {
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt == kMaxAttempts - 1;
    // A response that will be retried, or a client error, is judged by its status alone.
    BodyWanted body_wanted = [last](int status) {
      // On the last attempt a 5xx body is read, so handle_response can include it in the error.
      if (!last && is_retryable_status(status)) return false;
      return !(status >= 400 && status <= 499 && status != 429);
    };
    auto outcome = transport.send(request, body_wanted);
    if (!outcome) {
      // On the last attempt, even a timeout is returned as its mapped message.
      if (!last && is_transient(outcome.error())) {
        sleeper.sleep(backoff_delay(attempt));
        continue;
      }
      return std::unexpected(map_transport_error(outcome.error()));
    }
    if (!last && is_retryable_status(outcome->status)) {
      sleeper.sleep(retry_delay(outcome->retry_after, attempt));
      continue;
    }
    return handle_response(*outcome);
  }
}

}  // namespace zelo::openapi

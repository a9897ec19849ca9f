#pragma once
// The simulated platform behind one port: OpenAPI requests, admin switches, and the
// messages for the message service. Single-threaded: the server calls it from one thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "account.hpp"
#include "captures.hpp"
#include "exchange.hpp"
#include "target.hpp"
#include "zelo/json/json.hpp"

namespace zelo::sim {

// Milliseconds since the Unix epoch.
using Clock = std::function<std::uint64_t()>;

// Admin endpoints live under this path prefix; everything else is the OpenAPI.
inline constexpr std::string_view kAdminPrefix = "/_sim/";

// The next `remaining` OpenAPI requests are answered with `status` and `body`.
struct HttpFault {
  unsigned status = 503;
  std::uint64_t remaining = 0;
  std::optional<std::string> retry_after;
  std::string body;
};

// The next `remaining` OpenAPI requests are answered late, or not at all.
struct DelayFault {
  Delay delay;
  std::uint64_t remaining = 0;
};

class Simulator {
 public:
  // `fixture` must have passed parse_fixture.
  Simulator(json::Value fixture, Clock clock);

  Response handle(const Request& request);

  // The message service takes the whole key, without "Bearer ".
  bool accepts_ws_key(const std::optional<std::string>& authorization) const;

  // The next periodic message: the ticker device goes offline, comes back online,
  // then the fixture's raw event; and so on.
  std::string tick();

  // WebSocket clients: those connected now, and every handshake accepted so far
  // (which lets a test see a reconnection).
  void ws_opened() {
    ++ws_clients_;
    ++ws_connections_;
  }
  void ws_closed() { --ws_clients_; }
  std::size_t ws_clients() const { return ws_clients_; }

  const std::string& api_key() const { return api_key_; }
  const Account& account() const { return account_; }

  // The longest delay the admin switch accepts: an hour.
  static constexpr std::uint64_t kMaxDelayMs = 3'600'000;

  // The most property changes one flood request sends.
  static constexpr std::uint64_t kMaxFlood = 1'000'000;

  // Only the newest requests are kept.
  static constexpr std::size_t kMaxRecorded = 1000;

 private:
  Response handle_api(const Request& request, const Target& target);
  Response handle_admin(const Request& request, const Target& target);
  void record(const Request& request, const Target& target, unsigned status, bool authorized);
  void reset();

  // Admin endpoints (admin.cpp).
  Response admin_status();
  Response admin_requests();
  Response admin_clear_requests();
  Response admin_http_fault(const Request& request);
  Response admin_delay(const Request& request);
  Response admin_captures(const Request& request);
  Response admin_ws_close(const Request& request);
  Response admin_event(const Request& request);
  Response admin_tick();
  Response admin_reset();
  Response admin_device_add(const Request& request);
  Response admin_device_remove(const Request& request);
  Response admin_device_rename(const Request& request);
  Response admin_flood(const Request& request);

  json::Value fixture_;
  std::string api_key_;
  Clock clock_;
  Account account_;
  CaptureBook captures_;
  std::optional<HttpFault> fault_;
  std::optional<DelayFault> delay_;
  std::deque<json::Value> recorded_;
  std::uint64_t ticks_ = 0;
  std::size_t ws_clients_ = 0;
  std::uint64_t ws_connections_ = 0;
};

}  // namespace zelo::sim

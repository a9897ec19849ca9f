#pragma once
// The message-queue client: settings, build, connect and stop.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "zelo/common/proxy.hpp"
#include "zelo/mq/error.hpp"
#include "zelo/mq/event.hpp"
#include "zelo/mq/event_channel.hpp"

namespace zelo::mq {

class MqClient;

namespace detail {
struct ClientAccess;  // the library's own view of a client
}

// Keepalive of the connection (MqClientBuilder::keepalive): a ping goes out every
// `ping_interval`; a read that has waited `idle_limit` without a byte from the service
// is a read error, after which the task reconnects as after any other.
struct Keepalive {
  std::chrono::milliseconds ping_interval{30'000};
  std::chrono::milliseconds idle_limit{75'000};
};

// Settings before build(). Every option is optional.
class MqClientBuilder {
 public:
  // The whole API key; read from ZELO_API_KEY at build() when not set.
  MqClientBuilder& api_key(std::string key);
  // The WebSocket URL ("wss://…" or "ws://…"); derived from the key's data centre when not set.
  MqClientBuilder& uri(std::string uri);
  // Only events of these devices are delivered; not set: every device.
  MqClientBuilder& device_ids(std::vector<std::string> ids);
  // CA bundle (PEM file) that wss servers are verified against; nullopt: the system's
  // trusted roots. When not set, the file named by SSL_CERT_FILE at build(), or else
  // the system's trusted roots.
  MqClientBuilder& ca_file(std::optional<std::string> path);
  // Proxies for the connection, in place of those of the environment (HTTPS_PROXY for
  // wss, HTTP_PROXY for ws, ALL_PROXY, NO_PROXY; see ProxySettings), which build()
  // reads when this is not set. A set proxy is reached with an HTTP CONNECT tunnel;
  // an empty ProxySettings connects directly.
  MqClientBuilder& proxies(ProxySettings settings);
  // Pings the service and ends a connection that stays silent (see Keepalive). Off
  // when not set: nothing is sent after the handshake and a silent connection stays open.
  MqClientBuilder& keepalive(Keepalive settings = {});
  // The longest a connection attempt may take, from the TCP connection through the proxy
  // tunnel and TLS to the upgrade answer; a late one fails and is retried as any failed
  // attempt. Off when not set: an attempt has no time limit of its own (name resolution
  // never has one).
  MqClientBuilder& handshake_timeout(std::chrono::milliseconds limit);
  // Marks each connection the task opens, the first included, in the event channel: the
  // receiver reports RecvStatus::Connected before the events that came through it. Off
  // when not set: the channel carries events only.
  MqClientBuilder& report_connections(bool on = true);
  // Ends the connection task when the service refuses the key at the upgrade (HTTP 401
  // or 403); the receiver's end() then reports StreamEnd::Kind::Refused, so that the
  // caller can decide when to try again. Off when not set: such an attempt fails and is
  // retried after the reconnect delay like any other, for as long as the client runs.
  MqClientBuilder& end_on_refusal(bool on = true);

  // Resolves key, URL and device filter. Errors are of kind Config (also for a keepalive
  // interval or a handshake time-out that is not positive). No network activity.
  std::expected<MqClient, MqError> build() const;

 private:
  std::optional<std::string> api_key_;
  std::optional<std::string> uri_;
  std::optional<std::vector<std::string>> device_ids_;
  std::optional<std::optional<std::string>> ca_file_;
  std::optional<ProxySettings> proxies_;
  std::optional<Keepalive> keepalive_;
  std::optional<std::chrono::milliseconds> handshake_timeout_;
  bool report_connections_ = false;
  bool end_on_refusal_ = false;
};

class MqClient {
 public:
  static MqClientBuilder builder() { return {}; }

  // A client owns its connection task: destroying it (or assigning over it) stops the
  // task as stop() does. Keep the client while you want events; the receiver, the
  // executor and the client may go in any order.
  MqClient(MqClient&&) noexcept = default;
  MqClient& operator=(MqClient&& other) noexcept;
  MqClient(const MqClient&) = delete;
  MqClient& operator=(const MqClient&) = delete;
  ~MqClient();

  const std::string& uri() const noexcept { return uri_; }
  const std::string& api_key() const noexcept { return api_key_; }
  const DeviceFilter& device_filter() const noexcept { return device_filter_; }

  // Creates the event channel and starts the connection task on `executor`; the
  // caller's io_context runs the task and destroying it cancels the task. Returns
  // the channel's receiving end, or an error of kind Connection when the handshake
  // request cannot be built or the proxy URL is unusable. Call at most once.
  // The task reconnects after failures and ends only on stop(), a fatal close code
  // (1002, 1003, 1008, 1011), a server-error message, a dropped receiver, or a refused
  // key with end_on_refusal(); once the receiver reports Closed, its end() says which.
  std::expected<EventReceiver, MqError> connect(const boost::asio::any_io_executor& executor);

  // Asks the connection task to end; it does so at once while it waits for room in a
  // full channel, else at its next check (before an attempt, after a pause, on the
  // next inbound message), and the channel then closes. Any thread.
  void stop() noexcept;

 private:
  friend class MqClientBuilder;
  friend struct detail::ClientAccess;
  // What a connection does beyond reading events; everything off by default.
  struct ConnectionOptions {
    std::optional<Keepalive> keepalive;
    std::optional<std::chrono::milliseconds> handshake_timeout;
    bool report_connections = false;
    bool end_on_refusal = false;
  };
  MqClient(std::string uri, std::string api_key, DeviceFilter filter, std::optional<std::string> ca_file,
           ProxySettings proxies, ConnectionOptions options);

  std::string uri_;
  std::string api_key_;
  DeviceFilter device_filter_;
  std::optional<std::string> ca_file_;
  ProxySettings proxies_;
  ConnectionOptions options_;
  // The run flag shared with the connection task: false after build, true after
  // connect, false again after stop() or when the task ends by itself.
  std::shared_ptr<std::atomic<bool>> running_;
  // The channel of the task connect() started, whose wait for room stop() ends.
  std::weak_ptr<detail::ChannelState> channel_;
};

}  // namespace zelo::mq

/*
 * Builds an MqClient from builder options or the process environment, then starts one connection
 * task for each connect() call, feeding a fresh event channel. build() resolves the key and URL
 * before checking the time intervals, and returns the first problem it meets. connect() turns the
 * stored URI and key into a handshake request, makes the Beast connector unless one is supplied,
 * and hands the channel's sender to the task. The tasks share the client's running_ flag, and the
 * client holds only a weak handle on the channel, so stop() can clear the flag and wake a task
 * waiting for room without keeping the channel alive.
 */
#include "zelo/mq/client.hpp"

#include <utility>

#include "channel_access.hpp"
#include "client_access.hpp"
#include "connection.hpp"
#include "connection_task.hpp"
#include "handshake_request.hpp"
#include "proxy_endpoint.hpp"
#include "zelo/common/api_key.hpp"
#include "zelo/common/environment.hpp"

namespace zelo::mq {

namespace {

// The message service of the key's data centre, or build()'s message.
std::expected<std::string, std::string> url_for_api_key(std::string_view api_key) {
  // Both error messages name the supported codes from kDataCentreCodes.
  const std::string supported = "Supported: " + std::string(kDataCentreCodes) + ".";
  // No code also when the two bytes after the marker are not whole ASCII characters.
  std::optional<std::string> code = data_centre_code(api_key);
  if (!code) {
    return std::unexpected("Cannot determine data center from API key prefix. " + supported + " Pass uri explicitly.");
  }
  const DataCentre* centre = find_data_centre(*code);
  if (centre == nullptr) return std::unexpected("Unsupported API key prefix '" + *code + "'. " + supported);
  return std::string(centre->message_service_origin);
}

}  // namespace

MqClientBuilder& MqClientBuilder::api_key(std::string key) {
  api_key_ = std::move(key);
  return *this;
}

MqClientBuilder& MqClientBuilder::uri(std::string uri) {
  uri_ = std::move(uri);
  return *this;
}

MqClientBuilder& MqClientBuilder::device_ids(std::vector<std::string> ids) {
  device_ids_ = std::move(ids);
  return *this;
}

MqClientBuilder& MqClientBuilder::ca_file(std::optional<std::string> path) {
  ca_file_ = std::move(path);
  return *this;
}

MqClientBuilder& MqClientBuilder::proxies(ProxySettings settings) {
  proxies_ = std::move(settings);
  return *this;
}

MqClientBuilder& MqClientBuilder::keepalive(Keepalive settings) {
  keepalive_ = settings;
  return *this;
}

MqClientBuilder& MqClientBuilder::handshake_timeout(std::chrono::milliseconds limit) {
  handshake_timeout_ = limit;
  return *this;
}

MqClientBuilder& MqClientBuilder::report_connections(bool on) {
  report_connections_ = on;
  return *this;
}

MqClientBuilder& MqClientBuilder::end_on_refusal(bool on) {
  end_on_refusal_ = on;
  return *this;
}

std::expected<MqClient, MqError> MqClientBuilder::build() const {
  // Options not set are read from the process environment.
  const EnvironmentReader env = process_environment();
  // A key given to api_key() wins even when empty; ZELO_API_KEY is read only when api_key() was
  // never called.
  std::optional<std::string> key = api_key_ ? api_key_ : usable_variable(env, "ZELO_API_KEY");
  if (!key) return std::unexpected(MqError{MqError::Kind::Config, "Missing API key. Set ZELO_API_KEY or call .api_key()"});

  std::string url;
  // An explicit uri skips the data-centre lookup, so a key without a known prefix is then
  // accepted.
  if (uri_) {
    url = *uri_;
  } else {
    auto resolved = url_for_api_key(*key);
    if (!resolved) return std::unexpected(MqError{MqError::Kind::Config, std::move(resolved.error())});
    url = std::move(*resolved);
  }

  DeviceFilter filter;
  // Once device_ids() is called, the filter is built from that list, even an empty one; otherwise
  // it stays default-constructed.
  if (device_ids_) filter.emplace(device_ids_->begin(), device_ids_->end());

  std::optional<std::string> ca_file = ca_file_ ? *ca_file_ : usable_variable(env, "SSL_CERT_FILE", VariableContent::bytes);
  ProxySettings proxies = proxies_ ? *proxies_ : proxy_settings_from(env);

  using namespace std::chrono_literals;
  // Checked only when keepalive() was called, e.g. a 0 ms idle limit is refused; a missing key or
  // unknown prefix is reported before this.
  if (keepalive_ && (keepalive_->ping_interval <= 0ms || keepalive_->idle_limit <= 0ms)) {
    return std::unexpected(MqError{MqError::Kind::Config, "Keepalive intervals must be positive"});
  }
  if (handshake_timeout_ && *handshake_timeout_ <= 0ms) {
    return std::unexpected(MqError{MqError::Kind::Config, "The handshake time-out must be positive"});
  }
  // Field order matches ConnectionOptions: keepalive, handshake time-out, report_connections,
  // end_on_refusal.
  MqClient::ConnectionOptions options{keepalive_, handshake_timeout_, report_connections_, end_on_refusal_};
  return MqClient(std::move(url), std::move(*key), std::move(filter), std::move(ca_file), std::move(proxies), options);
}

MqClient::MqClient(std::string uri, std::string api_key, DeviceFilter filter, std::optional<std::string> ca_file,
                   ProxySettings proxies, ConnectionOptions options)
    : uri_(std::move(uri)),
      api_key_(std::move(api_key)),
      device_filter_(std::move(filter)),
      ca_file_(std::move(ca_file)),
      proxies_(std::move(proxies)),
      options_(options),
      running_(std::make_shared<std::atomic<bool>>(false)) {}

std::expected<EventReceiver, MqError> MqClient::connect(const boost::asio::any_io_executor& executor) {
  return detail::ClientAccess::connect(*this, executor, {});
}

std::expected<EventReceiver, MqError> detail::ClientAccess::connect(MqClient& client,
                                                                    const boost::asio::any_io_executor& executor,
                                                                    ConnectSeams seams) {
  // A URI that cannot become a request fails here as a Connection error, not in build().
  auto request = build_handshake_request(client.uri_, client.api_key_);
  if (!request) {
    return std::unexpected(MqError{MqError::Kind::Connection, "Failed to build request: " + request.error()});
  }
  // The proxy is chosen and parsed only when no connector was supplied, so a supplied connector
  // also skips proxy validation.
  if (!seams.connector) {
    auto proxy = parse_proxy_url(proxy_for(client.proxies_, request->tls ? "wss" : "ws", request->host));
    if (!proxy) return std::unexpected(MqError{MqError::Kind::Connection, "Invalid proxy: " + proxy.error()});
    ConnectionLimits limits{client.options_.keepalive, client.options_.handshake_timeout};
    seams.connector = make_beast_connector(TlsTrust{client.ca_file_}, std::move(*proxy), kConnectReplyTime, limits);
  }
  if (!seams.delay) seams.delay = make_timer_delay();

  // Each connect() makes a new channel and overwrites channel_, so stop() wakes only the latest
  // channel's room wait, while every task started by this client shares running_.
  auto [sender, receiver] = make_event_channel(kChannelCapacity);
  client.channel_ = ChannelAccess::channel(sender);
  // Set before the task starts, so the task never begins by seeing the flag false.
  client.running_->exchange(true);
  TaskInputs inputs{std::move(*request), client.running_, std::move(sender), client.device_filter_,
                    client.options_.report_connections, client.options_.end_on_refusal};
  // The keepalive's pings go out beside the task's reads: both then run on one strand.
  const bool strand = client.options_.keepalive.has_value();
  start_connection_task(executor, std::move(inputs), std::move(seams), strand);
  return std::move(receiver);
}

// stop() first ends the tasks of this client. Moving running_ and channel_ leaves `other` with a
// null flag and an empty weak handle, so its later stop() or destructor leaves the tasks it handed
// over running.
MqClient& MqClient::operator=(MqClient&& other) noexcept {
  if (this != &other) {
    stop();
    uri_ = std::move(other.uri_);
    api_key_ = std::move(other.api_key_);
    device_filter_ = std::move(other.device_filter_);
    ca_file_ = std::move(other.ca_file_);
    proxies_ = std::move(other.proxies_);
    options_ = other.options_;
    running_ = std::move(other.running_);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

MqClient::~MqClient() { stop(); }

void MqClient::stop() noexcept {
  // running_ is null after the client was moved from.
  if (running_) running_->exchange(false);
  // After the flag: the task looks at it once woken, and also after it starts
  // watching for room, which a wake before then does not reach.
  detail::ChannelAccess::end_room_wait(channel_);
}

}  // namespace zelo::mq

#include "zelo/mq/client.hpp"

#include <cstdlib>
#include <utility>

#include "connection.hpp"
#include "connection_task.hpp"
#include "endpoint.hpp"
#include "handshake_request.hpp"
#include "zelo/json/json.hpp"

namespace zelo::mq {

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

std::expected<MqClient, MqError> MqClientBuilder::build() const {
  std::string key;
  if (api_key_) {
    key = *api_key_;
  } else {
    const char* env = std::getenv("ZELO_API_KEY");
    if (env == nullptr || *env == '\0' || !json::is_valid_utf8(env)) {
      return std::unexpected(MqError{MqError::Kind::Config, "Missing API key. Set ZELO_API_KEY or call .api_key()"});
    }
    key = env;
  }

  std::string url;
  if (uri_) {
    url = *uri_;
  } else {
    auto resolved = url_for_api_key(key);
    if (!resolved) return std::unexpected(MqError{MqError::Kind::Config, std::move(resolved.error())});
    url = std::move(*resolved);
  }

  DeviceFilter filter;
  if (device_ids_) filter.emplace(device_ids_->begin(), device_ids_->end());

  return MqClient(std::move(url), std::move(key), std::move(filter));
}

MqClient::MqClient(std::string uri, std::string api_key, DeviceFilter filter)
    : uri_(std::move(uri)),
      api_key_(std::move(api_key)),
      device_filter_(std::move(filter)),
      running_(std::make_shared<std::atomic<bool>>(false)) {}

std::expected<EventReceiver, MqError> MqClient::connect(const boost::asio::any_io_executor& executor) {
  return connect(executor, detail::ConnectSeams{make_beast_connector(TlsTrust::from_environment()),
                                                make_timer_delay()});
}

std::expected<EventReceiver, MqError> MqClient::connect(const boost::asio::any_io_executor& executor,
                                                        const detail::ConnectSeams& seams) {
  auto request = build_handshake_request(uri_, api_key_);
  if (!request) {
    return std::unexpected(MqError{MqError::Kind::Connection, "Failed to build request: " + request.error()});
  }
  auto [sender, receiver] = make_event_channel();
  running_->exchange(true);
  start_connection_task(executor, TaskInputs{std::move(*request), running_, std::move(sender), device_filter_}, seams);
  return std::move(receiver);
}

void MqClient::stop() noexcept {
  if (running_) running_->exchange(false);
}

}  // namespace zelo::mq

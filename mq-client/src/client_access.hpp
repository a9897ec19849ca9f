#pragma once
// What the library itself (and its tests) may see of a client beyond its public face:
// the run flag, the settings build() resolved, and connect() with other seams.

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "connection.hpp"
#include "zelo/mq/client.hpp"

namespace zelo::mq::detail {

struct ClientAccess {
  static const std::shared_ptr<std::atomic<bool>>& running(const MqClient& client) { return client.running_; }
  static const std::optional<std::string>& ca_file(const MqClient& client) { return client.ca_file_; }
  static const ProxySettings& proxies(const MqClient& client) { return client.proxies_; }

  // connect() with these seams; a null connector or delay means the real one.
  static std::expected<EventReceiver, MqError> connect(MqClient& client, const boost::asio::any_io_executor& executor,
                                                       ConnectSeams seams);
};

}  // namespace zelo::mq::detail

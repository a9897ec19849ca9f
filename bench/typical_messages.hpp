#pragma once
// Typical property messages of the message service: two status items, the device
// id and the values varying from one message to the next.

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

inline std::vector<std::string> typical_messages(std::size_t count) {
  std::vector<std::string> messages;
  messages.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string id = std::to_string(1000 + i % 64);
    std::string time = std::to_string(1700000000000 + i);
    messages.push_back(R"({"eventType":"devicePropertyChange","data":{"devId":"bf3e7a91c4d2e8f6a0)" + id +
                       R"(","status":[{"code":"switch_led","value":true,"time":)" + time +
                       R"(},{"code":"bright_value","value":)" + std::to_string(i % 1000) + R"(,"time":)" + time +
                       R"(}]}})");
  }
  return messages;
}

}  // namespace bench

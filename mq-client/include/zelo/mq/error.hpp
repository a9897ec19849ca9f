#pragma once
// The library's one error type: a kind and a message.

#include <string>
#include <string_view>

namespace zelo::mq {

struct MqError {
  enum class Kind { Config, Connection };

  Kind kind;
  std::string message;

  // The kind's prefix followed by the message, e.g. "Configuration error: Missing API key. …".
  std::string display() const {
    std::string_view prefix = kind == Kind::Config ? "Configuration error: " : "Connection error: ";
    std::string text;
    text.reserve(prefix.size() + message.size());
    text.append(prefix).append(message);
    return text;
  }
};

}  // namespace zelo::mq

#pragma once
// The message service's origin per data centre, and the URL a key resolves to.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelo::mq {

// "wss://…" origin of the message service for an upper-case data-centre code.
std::optional<std::string_view> message_service_origin(std::string_view code);

// The message-service URL for the key's data centre, or the build() message on failure.
std::expected<std::string, std::string> url_for_api_key(std::string_view api_key);

}  // namespace zelo::mq

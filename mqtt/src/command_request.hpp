#pragma once
// What a checked command asks of the platform, and what came of it. The request is
// sent off the loop; the outcome goes back to the bridge.

#include <string>

#include "platform.hpp"
#include "zelo/json/json.hpp"

namespace zelo::mqtt {

struct CommandRequest {
  enum class Kind {
    Control,  // send `properties` as one control request
    Read,     // read the device again (a /get)
  };
  Kind kind = Kind::Control;
  std::string device_id;
  json::Value properties;
};

struct CommandOutcome {
  CommandRequest request;
  Result<json::Value> result;
};

// Sends the request through `platform`: one request, never repeated here.
CommandOutcome send_command_request(Platform& platform, CommandRequest request);

}  // namespace zelo::mqtt

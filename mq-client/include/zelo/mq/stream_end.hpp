#pragma once
// Why the connection task ended: EventReceiver::end() once the channel has closed.

#include <string>

namespace zelo::mq {

struct StreamEnd {
  enum class Kind {
    // MqClient::stop() was called, the client was destroyed or assigned over, or the
    // receiver was dropped.
    Stopped,
    // The service closed the connection with code 1002, 1003, 1008 or 1011 (or a code
    // not allowed on the wire, which counts as 1002).
    Closed,
    // The service sent a server-error message ({"success":false,"errorCode":…,…}).
    ServerError,
    // The service refused the key at the upgrade (HTTP 401 or 403). Only a client built
    // with MqClientBuilder::end_on_refusal() ends on that; others retry it.
    Refused,
  };

  Kind kind;
  // One line for a log, e.g. "the service closed the connection with code 1011
  // (internal error): db down" or "the service reported an error: TOKEN_EXPIRED: token
  // expired". What the service sent (close reason, error code and message, HTTP reason
  // phrase) is cut to 200 bytes each (marked with "…"), its line breaks and tabs
  // become spaces, and other control characters, bidirectional formatting characters
  // and ill-formed UTF-8 become U+FFFD.
  std::string text;

  friend bool operator==(const StreamEnd&, const StreamEnd&) = default;
};

}  // namespace zelo::mq

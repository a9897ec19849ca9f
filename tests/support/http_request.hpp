#pragma once
// One HTTP/1.1 request to a test server on 127.0.0.1, on a fresh connection, without
// any proxy, waiting at most five seconds.

#include <cstdint>
#include <string>
#include <string_view>

namespace zelo::testing {

struct HttpAnswer {
  int status = 0;     // 0 when there was no answer
  std::string body;
  std::string error;  // why there was no answer
};

// A POST with a body says it is application/json; `authorization`, when not empty,
// goes in that header.
HttpAnswer http_request(std::uint16_t port, std::string_view method, std::string_view target,
                        std::string_view authorization = "", std::string_view body = "");

}  // namespace zelo::testing

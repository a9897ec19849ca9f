// Builds a client from an explicit key and URL, and prints its URL.
#include <cstdio>

#include "zelo/mq/mq.hpp"

int main() {
  auto client = zelo::mq::MqClient::builder().api_key("zl-eu-example").proxies({}).build();
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().display().c_str());
    return 1;
  }
  std::printf("%s\n", client->uri().c_str());
  return 0;
}

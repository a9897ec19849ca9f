// Feeds arbitrary bytes through what the connection task does with a text message:
// parse, the server-error test, and decoding with and without a device filter. The
// copying and the moving decoder must agree, and a filter may only drop events.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "zelo/json/json.hpp"
#include "zelo/mq/decode.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

const std::string* device_of(const zelo::mq::MqEvent& event) {
  if (const auto* p = std::get_if<zelo::mq::DevicePropertyChange>(&event)) return &p->dev_id;
  if (const auto* o = std::get_if<zelo::mq::OnlineStatusChange>(&event)) return &o->dev_id;
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = zelo::json::parse(text);
  if (!message) return 0;
  (void)zelo::mq::is_server_error(*message);

  const zelo::mq::DeviceFilter none;
  const zelo::mq::DeviceFilter only_d1 = std::unordered_set<std::string>{"d1"};
  auto copied = zelo::mq::parse_event(*message, none);
  auto filtered = zelo::mq::parse_event(*message, only_d1);
  auto moved = zelo::mq::parse_event(zelo::json::Value(*message), none);

  if (copied != moved) fail("copying and moving decoders disagree");
  zelo::json::Document document;
  if (!document.read(text)) fail("a document could not read what the tree reader read");
  if (zelo::mq::is_server_error(document.root()) != zelo::mq::is_server_error(*message)) {
    fail("document and tree disagree on a server error");
  }
  if (zelo::mq::parse_event(document.root(), only_d1) != filtered) fail("document and tree decoders disagree");
  if (filtered && filtered != copied) fail("the filter changed an event");
  if (filtered && copied) {
    const std::string* device = device_of(*filtered);
    if (device != nullptr && *device != "d1") fail("the filter let another device pass");
  }
  return 0;
}

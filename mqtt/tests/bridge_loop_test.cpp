// The loop itself: a failure escaping a handler is logged and the loop goes on.

#include "bridge_loop.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>

#include <boost/asio/post.hpp>

#include "fakes.hpp"
#include "sample_account.hpp"

namespace zelo::mqtt {
namespace {

using testing::FakeMqttClient;
using testing::FakePlatform;
using testing::PlatformView;

std::string read_all(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  return text;
}

TEST(BridgeLoop, AnExceptionEscapingAHandlerIsLoggedAndTheLoopGoesOn) {
  boost::asio::io_context io;
  FakeMqttClient mqtt;
  FakePlatform platform;
  platform.account = testing::sample_account();
  // The account read fails at once: the request thread has nothing to log, so every line
  // of the file is the loop's.
  platform.fail_devices = true;
  std::FILE* log_file = std::tmpfile();
  Logger log(LogLevel::Info, log_file);
  Bridge bridge({}, mqtt, platform, log);
  RequestPool pool(
      1, [&]() -> Result<std::unique_ptr<Platform>> { return std::make_unique<PlatformView>(platform); },
      [&io](RequestPool::Completion done) { boost::asio::post(io, std::move(done)); });
  auto [sender, receiver] = mq::make_event_channel();
  LoopHooks hooks;
  hooks.connect_stream = [&receiver]() -> std::expected<mq::EventReceiver, std::string> {
    return std::move(receiver);
  };
  BridgeLoop loop(io, bridge, mqtt, pool, log, std::nullopt, std::chrono::seconds(300), std::move(hooks));
  loop.start();

  bool after = false;
  boost::asio::post(io, [] { throw std::bad_alloc(); });
  boost::asio::post(io, [&] {
    after = true;
    io.stop();
  });
  EXPECT_EQ(loop.run(), 0);
  EXPECT_TRUE(after) << "the handler after the failing one ran";
  EXPECT_NE(read_all(log_file).find("error unexpected failure on the loop: std::bad_alloc; going on"), std::string::npos);
  pool.abandon();
}

}  // namespace
}  // namespace zelo::mqtt

#pragma once
// A runtime like the subscribe command's (an io_context on worker threads) and a
// scripted server; clients connect with the Beast connector and a recording delay.

#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "client_access.hpp"
#include "connection.hpp"
#include "support/recording_delay.hpp"
#include "support/scripted_ws_server.hpp"
#include "test_events.hpp"
#include "zelo/mq/client.hpp"

namespace zelo::mq::testing {

using namespace zelo::testing;  // the shared helpers

class ConnectionFixture : public ::testing::Test {
 protected:
  static constexpr auto kBound = std::chrono::seconds(10);

  void SetUp() override {
    // A handler that throws fails the test instead of ending the process.
    for (int i = 0; i < 2; ++i) {
      workers_.emplace_back([this] {
        try {
          io_.run();
        } catch (const std::exception& e) {
          ADD_FAILURE() << "a handler threw: " << e.what();
        }
      });
    }
  }

  void TearDown() override {
    work_.reset();
    io_.stop();
    for (auto& t : workers_) t.join();
  }

  ScriptedWsServer& server() {
    if (!server_) server_ = std::make_unique<ScriptedWsServer>();
    return *server_;
  }

  // A client for `url`; direct unless proxies are given, whatever the environment says.
  MqClient client_for(const std::string& url, const std::string& key = "zl-eu-test-key",
                      ProxySettings proxies = {}) {
    auto client = MqClient::builder().api_key(key).uri(url).proxies(std::move(proxies)).build();
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }

  // Connects with the real connector (trust and proxy as build() resolved them) and the
  // recording delay.
  EventReceiver connect(MqClient& client) {
    auto receiver = detail::ClientAccess::connect(client, io_.get_executor(), detail::ConnectSeams{nullptr, delay_});
    EXPECT_TRUE(receiver.has_value());
    return std::move(*receiver);
  }

  static bool is_running(const MqClient& client) { return detail::ClientAccess::running(client)->load(); }

  // Every event up to the end of the channel; a failure if it does not end in time.
  static std::vector<MqEvent> drain(EventReceiver& receiver) {
    std::vector<MqEvent> events;
    for (;;) {
      Received got = receiver.recv_for(kBound);
      if (got.status == RecvStatus::Event) {
        events.push_back(std::move(*got.event));
        continue;
      }
      EXPECT_EQ(got.status, RecvStatus::Closed) << "the channel did not end";
      return events;
    }
  }

  boost::asio::io_context io_;
  std::shared_ptr<RecordingDelay> delay_ = std::make_shared<RecordingDelay>();
  std::unique_ptr<ScriptedWsServer> server_;  // outlives the runtime's threads

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  std::vector<std::thread> workers_;
};

}  // namespace zelo::mq::testing

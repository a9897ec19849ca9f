/*
 * Runs each notification command through CommandWire against a fake server. Each command must send
 * one POST to its own self-send path, with a JSON body built from its positional arguments, and
 * the server's reply must come back unchanged as the command's result.
 */
#include "commands/notifications.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_wire.hpp"

namespace zelo::cli {
namespace {

using testing::CommandWire;

TEST(NotificationsWire, EachCommandPostsItsSelfSendBody) {
  struct Case {
    CommandRunner runner;
    std::vector<std::string> args;
    const char* path;
    std::string body;
  };
  const std::string long_text(5000, 'x');
  // sms and voice send their first argument as "message". mail and push send two arguments as
  // "subject" and "content". Extra arguments are ignored. Newlines, quotes, backslashes and tabs
  // are JSON-escaped, and empty or 5000-character texts are sent as given.
  const Case cases[] = {
      {run_sms, {"line one\n\"quoted\" \\ ü", "ignored"}, "/v1.0/end-user/services/sms/self-send",
       R"({"message":"line one\n\"quoted\" \\ ü"})"},
      {run_sms, {long_text}, "/v1.0/end-user/services/sms/self-send", R"({"message":")" + long_text + R"("})"},
      {run_voice, {""}, "/v1.0/end-user/services/voice/self-send", R"({"message":""})"},
      {run_mail, {"Report", "All fine"}, "/v1.0/end-user/services/mail/self-send",
       R"({"subject":"Report","content":"All fine"})"},
      {run_push, {"", "tab\there", "ignored"}, "/v1.0/end-user/services/push/self-send",
       R"({"subject":"","content":"tab\there"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CommandWire wire;
    wire.server.enqueue(testing::Reply::success(R"({"sent":true})"));

    auto result = wire.run(c.runner, c.args);

    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(json::to_compact(*result), R"({"sent":true})");
    auto request = wire.only_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.body, c.body);
  }
}

}  // namespace
}  // namespace zelo::cli

// The account queries: one GET each, the result passed through unchanged.
#include <gtest/gtest.h>

#include <sstream>

#include "main/run.hpp"
#include "support/fake_http_server.hpp"
#include "support/recording_sleeper.hpp"

namespace zelo::cli {
namespace {

using testing::FakeHttpServer;
using openapi::testing::RecordingSleeper;
using testing::Reply;

class QueriesTest : public ::testing::Test {
 protected:
  // Runs the front end in process with an environment that answers only the key and base URL
  // names, the URL pointing at the fake server. Standard output is copied out only when a pointer
  // is given, and standard error is discarded.
  int run_command_line(std::vector<std::string> args, std::string* out = nullptr) {
    Environment env = [this](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "ZELO_API_KEY") return "zl-EUkey";
      if (std::string_view(name) == "ZELO_BASE_URL") return server.base_url();
      return std::nullopt;
    };
    std::ostringstream o, e;
    int code = run(args, env, {o, e}, sleeper);
    if (out != nullptr) *out = o.str();
    return code;
  }
  FakeHttpServer server;
  RecordingSleeper sleeper;
};

TEST_F(QueriesTest, EachCommandSendsItsGetRequest) {
  // Each pair maps a command line to the exact request target. Extra arguments are ignored, and a
  // slash in a home id goes into the path as is. A space becomes %20, and an empty id leaves an
  // empty path segment.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"homes"}, "/v1.0/end-user/homes/all"},
      {{"homes", "extra", "args"}, "/v1.0/end-user/homes/all"},
      {{"rooms", "42"}, "/v1.0/end-user/homes/42/rooms"},
      {{"rooms", "a/b"}, "/v1.0/end-user/homes/a/b/rooms"},
      {{"rooms", "a b"}, "/v1.0/end-user/homes/a%20b/rooms"},
      {{"rooms", ""}, "/v1.0/end-user/homes//rooms"},
      {{"devices"}, "/v1.0/end-user/devices/all"},
      {{"devices", "--home", "5"}, "/v1.0/end-user/homes/5/devices"},
      {{"devices", "--room", "7"}, "/v1.0/end-user/homes/room/7/devices"},
      {{"devices", "--room", ""}, "/v1.0/end-user/homes/room//devices"},
      {{"device_detail", "dev1", "x"}, "/v1.0/end-user/devices/dev1/detail"},
      {{"model", "dev1"}, "/v1.0/end-user/devices/dev1/model"},
  };
  for (const auto& [args, target] : cases) {
    // One reply is queued per case, so each command may use only its own reply; the size check
    // after the loop confirms that every command sent exactly one request.
    server.enqueue(Reply::success(R"({"id":1})"));
    std::string out;
    EXPECT_EQ(run_command_line(args, &out), 0) << target;
    // The compact reply body comes back as two-space indented JSON ending in a newline.
    EXPECT_EQ(out, "{\n  \"id\": 1\n}\n");
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().target, target);
    EXPECT_TRUE(requests.back().body.empty());
  }
  EXPECT_EQ(server.requests().size(), cases.size());
}

}  // namespace
}  // namespace zelo::cli

#pragma once
// Shared by the command tests: a command runner wired to a FakeHttpServer, and the
// whole program run for a parameter check that must fail before any request.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_args.hpp"
#include "support/child_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/recording_sleeper.hpp"
#include "zelo/openapi/api_client.hpp"

namespace zelo::cli::testing {

using namespace zelo::testing;  // the shared helpers
using openapi::testing::RecordingSleeper;

inline constexpr const char* kTestApiKey = "zl-EUtestkey";

// One fake OpenAPI server and the run's client pointed at it. The client's retry
// back-off and the command's own waits are recorded apart.
struct CommandWire {
  FakeHttpServer server;
  RecordingSleeper retry_waits;
  RecordingSleeper waits;
  ApiClient api = connect(server, retry_waits);

  Result<json::Value> run(CommandRunner runner, std::vector<std::string> positional) {
    CommandArgs args{std::move(positional), {}};
    const Environment no_variables = [](const char*) { return std::optional<std::string>(); };
    CommandContext ctx{api, waits, no_variables};
    return to_value(runner(args, ctx));
  }

  // The only request the server saw.
  RecordedRequest only_request() const {
    auto requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.front();
  }

 private:
  static ApiClient connect(const FakeHttpServer& server, Sleeper& sleeper) {
    std::string base_url = server.base_url();
    Environment env = [base_url](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "ZELO_API_KEY") return kTestApiKey;
      if (std::string_view(name) == "ZELO_BASE_URL") return base_url;
      return std::nullopt;
    };
    return ApiClient::create(env, sleeper).value();
  }
};

// A command line whose parameter check fails: the report's message and exit code.
struct RejectedCommand {
  std::vector<std::string> args;  // command word first
  std::string message;
  int exit_code;
};

inline void PrintTo(const RejectedCommand& c, std::ostream* os) {
  for (const auto& a : c.args) *os << a << ' ';
}

// Runs the program and expects the three-line report for `c` and no request at all.
inline void expect_rejected_before_sending(const RejectedCommand& c) {
  FakeHttpServer server;
  ProgramResult r = run_program(c.args, {{"ZELO_API_KEY", kTestApiKey}, {"ZELO_BASE_URL", server.base_url()}});
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: " + c.message + "\nCommand: " + c.args.front() + "\n")) << r.err;
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace zelo::cli::testing

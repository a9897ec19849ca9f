#pragma once
// A running zelo-sim for end-to-end tests: started on a free port, its three startup
// lines read, reachable through its admin endpoints, stopped when destroyed.
//
//   SimServer sim;
//   auto r = run_program({"homes"}, sim.env());
//   sim.admin("POST", "/_sim/http-fault", R"({"status":503,"count":1})");
//   ASSERT_TRUE(sim.wait_for_status("ws_connections", 2, 10s));

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.hpp"
#include "zelo/json/json.hpp"

namespace zelo::e2e {

class SimServer {
 public:
  // Periodic message-service events are off unless `args` asks for them, so that
  // a subscriber sees only what the test causes.
  explicit SimServer(std::vector<std::string> args = {"--port", "0", "--tick-ms", "0"});
  ~SimServer();  // kills the simulator if it still runs
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // ZELO_BASE_URL, ZELO_MQ_URL and ZELO_API_KEY as the simulator announced them.
  const std::map<std::string, std::string>& env() const { return env_; }
  const std::string& base_url() const { return env_.at("ZELO_BASE_URL"); }
  const std::string& api_key() const { return env_.at("ZELO_API_KEY"); }
  // Time from the start of the process to its three lines.
  std::chrono::milliseconds startup_time() const { return startup_time_; }

  // Sends a request to an admin endpoint and returns its JSON answer; fails the
  // current test (and returns null) when there is no 200 answer with a JSON body.
  json::Value admin(std::string_view method, std::string_view path, std::string_view body = "");
  // The OpenAPI requests recorded so far with this method and path, oldest first.
  std::vector<json::Value> requests_to(std::string_view method, std::string_view path);
  // Polls GET /_sim/status until its integer member `name` reaches `at_least`.
  bool wait_for_status(std::string_view name, std::uint64_t at_least, std::chrono::milliseconds timeout);

  struct Stopped {
    int exit_code = -1;       // 128 + signal number when killed by one; -1 when it did not end in time
    std::string out;          // standard output after the startup lines
    std::string err;          // all of standard error
    std::chrono::milliseconds elapsed{0};  // from the signal to the end of the process
  };
  // Sends `signal` and waits (at most `timeout`) for the simulator to end.
  Stopped stop(int signal, std::chrono::milliseconds timeout);

 private:
  std::unique_ptr<testing::RunningProgram> process_;
  std::size_t startup_length_ = 0;  // of the standard output
  std::map<std::string, std::string> env_;
  std::chrono::milliseconds startup_time_{0};
};

// Splits program output into lines (without their line feeds).
std::vector<std::string> lines_of(const std::string& text);

}  // namespace zelo::e2e

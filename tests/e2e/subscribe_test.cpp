// subscribe of the built zelo-api against zelo-sim's message service.

#include <gtest/gtest.h>

#include "sim_server.hpp"
#include "support/child_process.hpp"

namespace zelo::e2e {
namespace {

using testing::ProgramResult;
using testing::RunningProgram;
using testing::program_path;
using testing::run_program;
using namespace std::chrono_literals;

// Runs the program's control command against the simulator; the subscriber is then expected to
// print the resulting property change.
void control(SimServer& sim, const std::string& properties) {
  const ProgramResult r = run_program({"control", "light-01", properties}, sim.env(), std::nullopt, 20s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(SubscribeTest, PrintsControlEventsAcrossAReconnectionUntilInterrupted) {
  SimServer sim;
  RunningProgram subscribe(program_path(), {"subscribe"}, sim.env());
  // Waits for the subscriber's first connection so that no event is published before it listens.
  ASSERT_TRUE(sim.wait_for_status("ws_connections", 1, 10s)) << subscribe.err();

  control(sim, R"({"switch_led":false})");
  ASSERT_TRUE(subscribe.wait_for_output(R"("code":"switch_led")", 10s)) << subscribe.out() << subscribe.err();

  // A normal close is not the end: the client comes back after its one-second pause.
  sim.admin("POST", "/_sim/ws-close", R"({"code":1000})");
  // A count of two shows that the subscriber has reconnected after the close.
  ASSERT_TRUE(sim.wait_for_status("ws_connections", 2, 10s));
  control(sim, R"({"bright_value":800})");
  ASSERT_TRUE(subscribe.wait_for_output(R"("code":"bright_value")", 10s)) << subscribe.out() << subscribe.err();

  // SIGINT is the normal way to end subscribe; it should then print a disconnected line and "null"
  // and exit 0.
  subscribe.interrupt();
  const ProgramResult r = subscribe.finish(10s);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = lines_of(r.out);
  // Two property changes, the disconnected line and "null".
  ASSERT_EQ(lines.size(), 4u) << r.out;
  const std::vector<std::string> changes = {R"("switch_led","value":false)", R"("bright_value","value":800)"};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Only a prefix is compared because the "time" value differs from run to run.
    EXPECT_TRUE(lines[i].starts_with(R"({"event_type":"property_change","device_id":"light-01","properties":[{"code":)" +
                                     changes[i] + R"(,"time":)"))
        << lines[i];
  }
  EXPECT_EQ(lines[2], R"({"event_type":"disconnected","reason":"user_interrupt"})");
  EXPECT_EQ(lines[3], "null");
}

}  // namespace
}  // namespace zelo::e2e

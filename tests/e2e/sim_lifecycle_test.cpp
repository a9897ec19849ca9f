// zelo-sim itself: quick to start, clean to stop, with a client connected.

#include <gtest/gtest.h>

#include <signal.h>

#include "sim_server.hpp"
#include "support/child_process.hpp"
#include "zelo/common/sanitizers.hpp"

namespace zelo::e2e {
namespace {

using testing::RunningProgram;
using testing::program_path;
using namespace std::chrono_literals;

// The sanitizer runtime alone takes a good part of a second to start a process on a busy
// machine; the promise of a start within a second is about the ordinary build.
#if ZELO_SANITIZED
constexpr auto kStartupLimit = 3s;
#else
constexpr auto kStartupLimit = 1s;
#endif

TEST(SimLifecycleTest, StartsWithinASecondAndStopsCleanlyOnSigtermAndSigint) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    SimServer sim;
    EXPECT_LT(sim.startup_time(), kStartupLimit);
    const std::string port = sim.base_url().substr(sim.base_url().rfind(':') + 1);
    EXPECT_EQ(sim.env().at("ZELO_MQ_URL"), "ws://127.0.0.1:" + port + "/");
    EXPECT_TRUE(sim.api_key().starts_with("zl-")) << sim.api_key();

    // An open WebSocket connection must not hold the simulator up.
    RunningProgram subscribe(program_path(), {"subscribe"}, sim.env());
    ASSERT_TRUE(sim.wait_for_status("ws_clients", 1, 10s)) << subscribe.err();
    const SimServer::Stopped stopped = sim.stop(signal, 5s);
    EXPECT_EQ(stopped.exit_code, 0);
    EXPECT_EQ(stopped.out, "");
    EXPECT_EQ(stopped.err, "");
    EXPECT_LT(stopped.elapsed, 2s);
  }
}

}  // namespace
}  // namespace zelo::e2e

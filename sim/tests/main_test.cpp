// The built zelo-sim on a free port, spoken to over HTTP and WebSocket.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "fixture.hpp"
#include "support/child_process.hpp"
#include "support/http_request.hpp"
#include "zelo/json/json.hpp"

namespace zelo::sim {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;
using zelo::testing::http_request;

// The program under test, standard error sharing the standard output pipe.
class SimProcess : public zelo::testing::RunningProgram {
 public:
  // By default the program gets port 0 and tick-ms 0, so the OS picks the port and no timed ticks
  // mix into the broadcasts.
  explicit SimProcess(std::string binary = zelo::testing::sim_path(),
                      std::vector<std::string> args = {"--port", "0", "--tick-ms", "0"})
      : RunningProgram(binary, std::move(args), {}, zelo::testing::ChildStreams{std::nullopt, std::nullopt, true}) {}

  // The output once `lines` line feeds have arrived, or what came within `limit`.
  std::string read_lines(long lines, std::chrono::milliseconds limit) {
    // Returns whatever output has arrived even when the limit passes first, so callers can assert
    // on the text and show it.
    wait_until([&] { return std::ranges::count(out(), '\n') >= lines; }, limit);
    return out();
  }

  // Sends signal `number` and returns the exit status (128 + 9 when killed after `limit`).
  int stop(int number, std::chrono::milliseconds limit) {
    // finish waits up to limit for the exit and reports the status.
    signal(number);
    return finish(limit).exit_code;
  }
};

// Returns the text after "name=" up to the next line feed, or empty when the name is absent. For
// example, "ZELO_API_KEY=zl-eu1\n" gives "zl-eu1". On a last line with no line feed, the length
// wraps around and substr takes the rest of the text.
std::string value_after(const std::string& text, const std::string& name) {
  const std::size_t at = text.find(name + "=");
  if (at == std::string::npos) return {};
  return text.substr(at + name.size() + 1, text.find('\n', at) - at - name.size() - 1);
}

TEST(ProgramTest, ServesTheOpenApiAndTheMessageServiceUntilSigterm) {
  SimProcess sim;
  // On start the program prints three lines: the base URL, the message-service URL on the same
  // port ending in "/", and the key. The port is read back from the base URL.
  const std::string lines = sim.read_lines(3, 10s);
  const std::string base_url = value_after(lines, "ZELO_BASE_URL");
  const std::string key = value_after(lines, "ZELO_API_KEY");
  ASSERT_TRUE(base_url.starts_with("http://127.0.0.1:")) << lines;
  const std::string port_text = base_url.substr(std::string_view("http://127.0.0.1:").size());
  const auto port = static_cast<unsigned short>(std::stoi(port_text));
  EXPECT_EQ(lines, "ZELO_BASE_URL=http://127.0.0.1:" + port_text + "\nZELO_MQ_URL=ws://127.0.0.1:" + port_text +
                       "/\nZELO_API_KEY=" + key + "\n");
  EXPECT_TRUE(key.starts_with("zl-")) << key;

  boost::asio::io_context ioc;
  const auto homes = http_request(port, "GET", "/v1.0/end-user/homes/all", "Bearer " + key);
  EXPECT_EQ(homes.status, 200);
  EXPECT_TRUE(homes.body.starts_with(R"({"success":true,"result":[)")) << homes.body;

  // A wrong key is refused at the handshake with 401.
  {
    websocket::stream<beast::tcp_stream> ws(ioc);
    beast::get_lowest_layer(ws).expires_after(5s);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.set(beast::http::field::authorization, "zl-euWrong1"); }));
    websocket::response_type refusal;
    beast::error_code ec;
    ws.handshake(refusal, "127.0.0.1", "/", ec);
    EXPECT_TRUE(ec);
    EXPECT_EQ(refusal.result(), beast::http::status::unauthorized);
  }

  websocket::stream<beast::tcp_stream> ws(ioc);
  beast::get_lowest_layer(ws).expires_after(5s);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
  ws.set_option(websocket::stream_base::decorator(
      [&key](websocket::request_type& request) { request.set(beast::http::field::authorization, key); }));
  ws.handshake("127.0.0.1", "/");

  // The server counts the client once the handshake is through; wait for it (bounded).
  for (int i = 0; i < 100; ++i) {
    const auto status = http_request(port, "GET", "/_sim/status", "");
    if (status.body.find(R"("ws_clients":1)") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }

  // control pushes its event; the admin switch then closes with the chosen code.
  const auto control = http_request(port, "POST", "/v1.0/end-user/devices/light-01/shadow/properties/issue",
                            "Bearer " + key, R"({"properties":"{\"switch_led\":false}"})");
  EXPECT_TRUE(control.body.starts_with(R"({"success":true)")) << control.body;
  beast::flat_buffer buffer;
  ws.read(buffer);
  const auto event = json::parse(beast::buffers_to_string(buffer.data()));
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ((*event)["eventType"], "devicePropertyChange");
  EXPECT_EQ((*event)["data"]["devId"], "light-01");
  EXPECT_EQ((*event)["data"]["status"][0]["value"], false);

  // The close switch makes the server close the socket with code 1000. The next read then ends
  // with the closed error and that code.
  http_request(port, "POST", "/_sim/ws-close", "", R"({"code":1000})");
  buffer.clear();
  beast::error_code ec;
  ws.read(buffer, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(ws.reason().code, 1000);

  // SIGTERM must lead to a clean exit with status 0.
  EXPECT_EQ(sim.stop(SIGTERM, 5s), 0);
}

// A copy of the program in a fresh prefix, as a package or a prefix install lays it out.
class RelocatedSim : public ::testing::Test {
 protected:
  // The prefix name carries the process id, and any leftover from an earlier run is removed first.
  // Only the binary is copied, so each test decides whether share/zelo-sim holds a fixture.
  void SetUp() override {
    prefix_ = std::filesystem::path(::testing::TempDir()) / ("zelo-sim-prefix-" + std::to_string(getpid()));
    std::filesystem::remove_all(prefix_);
    std::filesystem::create_directories(prefix_ / "bin");
    std::filesystem::copy_file(zelo::testing::sim_path(), binary());
  }
  void TearDown() override { std::filesystem::remove_all(prefix_); }

  std::string binary() const { return (prefix_ / "bin" / "zelo-sim").string(); }

  // The installed fixture gets a key of its own, so the key the program prints shows which fixture
  // it loaded.
  void install_fixture_with_key(const std::string& key) {
    auto fixture = load_fixture(ZELO_SIM_SOURCE_FIXTURE);
    ASSERT_TRUE(fixture.has_value()) << fixture.error();
    (*fixture)["api_key"] = key;
    std::filesystem::create_directories(prefix_ / "share" / "zelo-sim");
    std::ofstream(prefix_ / "share" / "zelo-sim" / "fixture.json") << json::to_compact(*fixture);
  }

  std::filesystem::path prefix_;
};

// The printed key matches the installed one, so the program found <prefix>/share/zelo-sim from its
// own location.
TEST_F(RelocatedSim, FindsTheFixtureOfItsOwnPrefix) {
  install_fixture_with_key("zl-euRel0cated7");
  SimProcess sim(binary());
  const std::string lines = sim.read_lines(3, 10s);
  EXPECT_EQ(value_after(lines, "ZELO_API_KEY"), "zl-euRel0cated7") << lines;
  EXPECT_EQ(sim.stop(SIGTERM, 5s), 0);
}

// With no fixture to find, the first output line names the path it tried and --fixture, and the
// program exits with 1.
TEST_F(RelocatedSim, WithoutAFixtureItSaysWhereItLooked) {
  SimProcess sim(binary());
  const std::string text = sim.read_lines(1, 10s);
  EXPECT_NE(text.find((prefix_ / "share" / "zelo-sim" / "fixture.json").string()), std::string::npos) << text;
  EXPECT_NE(text.find("--fixture"), std::string::npos) << text;
  EXPECT_EQ(sim.finish(5s).exit_code, 1);
}

// The help text must mention --fixture PATH but not the source directory, which is two levels
// above the source fixture file.
TEST(ProgramTest, HelpNamesNoPathOfTheBuildMachine) {
  SimProcess sim(zelo::testing::sim_path(), {"--help"});
  const std::string help = sim.read_lines(8, 10s);
  EXPECT_NE(help.find("--fixture PATH"), std::string::npos) << help;
  const std::string source_dir = std::filesystem::path(ZELO_SIM_SOURCE_FIXTURE).parent_path().parent_path().string();
  EXPECT_EQ(help.find(source_dir), std::string::npos) << help;
  EXPECT_EQ(sim.finish(5s).exit_code, 0);
}

TEST(ProgramTest, DelayAndHangHoldTheAnswerBack) {
  SimProcess sim;
  const std::string lines = sim.read_lines(3, 10s);
  const std::string base_url = value_after(lines, "ZELO_BASE_URL");
  ASSERT_TRUE(base_url.starts_with("http://127.0.0.1:")) << lines;
  const auto port = static_cast<unsigned short>(std::stoi(base_url.substr(std::string_view("http://127.0.0.1:").size())));
  const std::string key = "Bearer " + value_after(lines, "ZELO_API_KEY");
  boost::asio::io_context ioc;

  // A 200 ms delay must hold the answer back at least that long, measured on the steady clock.
  http_request(port, "POST", "/_sim/delay", "", R"({"ms":200})");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(http_request(port, "GET", "/v1.0/end-user/homes/all", key).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);

  // A hung request gets no answer while the simulator keeps serving others.
  http_request(port, "POST", "/_sim/delay", "", R"({"hang":true})");
  tcp::socket hung(ioc);
  hung.connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
  boost::asio::write(hung, boost::asio::buffer("GET /v1.0/end-user/homes/all HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                               "Authorization: " + key + "\r\n\r\n"));
  EXPECT_EQ(http_request(port, "GET", "/v1.0/end-user/homes/all", key).status, 200);
  // poll waits up to 300 ms, and 0 ready descriptors means no data and no end of stream, since a
  // closed connection would also report POLLIN.
  pollfd answer{hung.native_handle(), POLLIN, 0};
  EXPECT_EQ(poll(&answer, 1, 300), 0);  // nothing to read: no answer, and not closed

  EXPECT_EQ(sim.stop(SIGTERM, 5s), 0);
}

}  // namespace
}  // namespace zelo::sim

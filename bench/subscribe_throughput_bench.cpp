// Whole-process throughput of `zelo-api subscribe`: a local message service floods
// typical property events, the program writes its lines to /dev/null, and the run
// is timed from start to exit with the child's peak memory. For comparison, jq -c
// turns the same messages (as lines in a file) into the same output lines, in the
// same run; each run times both, and the medians of the runs are the figures.
// Usage: subscribe_throughput_bench [--runs N] [--no-peer] [MESSAGES] [ZELO_API_PATH]
//   (default 3 runs of 1000000 messages; the program next to this build's bench
//   directory)

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>

#include "timed_run.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The same typical property message as the decoding benchmark's.
std::string typical_message(std::size_t i) {
  std::string id = std::to_string(1000 + i % 64);
  std::string time = std::to_string(1700000000000 + i);
  return R"({"eventType":"devicePropertyChange","data":{"devId":"bf3e7a91c4d2e8f6a0)" + id +
         R"(","status":[{"code":"switch_led","value":true,"time":)" + time +
         R"(},{"code":"bright_value","value":)" + std::to_string(i % 1000) + R"(,"time":)" + time + R"(}]}})";
}

constexpr const char* kServerError = R"({"success":false,"errorMsg":"end of benchmark"})";

// An unmasked server-to-client text frame.
void append_text_frame(std::string& out, std::string_view payload) {
  out.push_back(static_cast<char>(0x81));
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(payload.size()));
  } else {
    out.push_back(126);
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
  }
  out.append(payload);
}

// Accepts one WebSocket client, sends `count` messages and then a server error
// message (which ends the client), and waits until the client hangs up.
class FloodServer {
 public:
  // The frames are made before the program starts, so the service sends at full speed.
  explicit FloodServer(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) append_text_frame(frames_, typical_message(i));
    append_text_frame(frames_, kServerError);
    thread_ = std::thread([this] { serve(); });
  }
  ~FloodServer() { finish(); }

  // Waits for the server to end, unblocking one still waiting for its client (the
  // program failed early).
  void finish() {
    if (!thread_.joinable()) return;
    if (!accepted_) {
      boost::system::error_code ec;
      tcp::socket knock(io_);
      knock.connect({asio::ip::make_address("127.0.0.1"), port()}, ec);
      knock.close(ec);
    }
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  double seconds_sending() const { return seconds_sending_; }

 private:
  void serve() {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    accepted_ = true;
    if (ec) return;
    boost::beast::websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(ec);
    if (ec) return;
    auto start = Clock::now();
    asio::write(ws.next_layer(), asio::buffer(frames_), ec);
    seconds_sending_ = std::chrono::duration<double>(Clock::now() - start).count();
    char sink[4096];
    while (!ec) ws.next_layer().read_some(asio::buffer(sink), ec);
  }

  std::string frames_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread_;
  double seconds_sending_ = 0;
  std::atomic<bool> accepted_ = false;
};

struct Run : bench::TimedRun {
  double server_seconds = 0;  // how long the service took to send everything
};

// Runs `argv` with standard input from `in_path` and standard output to `out_path`.
Run run(std::vector<std::string> argv, const std::vector<std::string>& extra_env, const char* in_path,
        const char* out_path) {
  return {bench::run_timed(std::move(argv), bench::with_path(extra_env), out_path, bench::Peak::ByTimeTool, in_path)};
}

Run run_subscribe(const std::string& program, std::size_t count, const char* out_path) {
  FloodServer server(count);
  std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/";
  Run result;
  result = run({program, "subscribe"}, {"ZELO_API_KEY=zl-EUbenchkey", "ZELO_MQ_URL=" + url}, "/dev/null", out_path);
  server.finish();
  result.server_seconds = server.seconds_sending();
  return result;
}

// Produces the program's property_change line from the message.
const char* kJqFilter =
    "{event_type:\"property_change\",device_id:.data.devId,properties:[.data.status[]|{code,value,time}]}";

Run run_jq(const std::string& input, const char* out_path) { return run({"jq", "-c", kJqFilter}, {}, input.c_str(), out_path); }

void write_messages(const std::string& path, std::size_t count) {
  std::ofstream file(path, std::ios::binary);
  for (std::size_t i = 0; i < count; ++i) file << typical_message(i) << '\n';
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void report(const char* name, const Run& r, std::size_t count) {
  std::printf("  %-20s %8.3f s wall %8.3f s cpu %10.0f lines/s %10.0f lines/s of cpu  %6.2f sleeps/line  "
              "peak RSS %6.1f MiB%s\n",
              name, r.wall, r.cpu, static_cast<double>(count) / r.wall, static_cast<double>(count) / r.cpu,
              static_cast<double>(r.waits) / static_cast<double>(count), static_cast<double>(r.peak_kib) / 1024.0,
              r.ok() ? "" : "  (FAILED)");
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  bool peer = true;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--no-peer") {
      peer = false;
    } else {
      positional.emplace_back(arg);
    }
  }
  std::size_t count = !positional.empty() ? std::strtoull(positional[0].c_str(), nullptr, 10) : 1000000;
  std::string program = positional.size() > 1 ? positional[1]
                                              : (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
                                                 "cli" / "zelo-api")
                                                    .string();
  std::string dir = std::filesystem::temp_directory_path() / ("subscribe-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string messages = dir + "/messages.jsonl";

  bool same = true;
  if (peer) {
    // Same lines from both, on a sample.
    constexpr std::size_t kSample = 10000;
    write_messages(messages, kSample);
    Run ours = run_subscribe(program, kSample, (dir + "/ours.txt").c_str());
    Run theirs = run_jq(messages, (dir + "/jq.txt").c_str());
    same = ours.ok() && theirs.ok() &&
           read_file(dir + "/ours.txt") == read_file(dir + "/jq.txt") + "null\n";
    std::printf("sample of %zu messages: output lines %s\n", kSample, same ? "identical" : "DIFFER");
    write_messages(messages, count);
  }

  std::printf("%zu messages of about %zu bytes, %d runs\n", count, typical_message(count / 2).size(), runs);
  std::vector<double> our_rates, peer_rates, ratios, our_peaks;
  bool ok = same;
  for (int i = 1; i <= runs; ++i) {
    std::printf("run %d\n", i);
    Run subscribe = run_subscribe(program, count, "/dev/null");
    report("zelo-api subscribe", subscribe, count);
    std::printf("  %-20s %8.3f s to send every message\n", "(local service)", subscribe.server_seconds);
    ok = ok && subscribe.ok();
    our_rates.push_back(static_cast<double>(count) / subscribe.wall);
    our_peaks.push_back(static_cast<double>(subscribe.peak_kib) / 1024.0);
    if (!peer) continue;
    Run jq = run_jq(messages, "/dev/null");
    report("jq -c", jq, count);
    ok = ok && jq.ok();
    peer_rates.push_back(static_cast<double>(count) / jq.wall);
    ratios.push_back(jq.wall / subscribe.wall);
    std::printf("  ratio %.2fx\n", ratios.back());
  }
  std::printf("median: zelo-api subscribe %.0f lines/s, peak RSS %.1f MiB", median(our_rates), median(our_peaks));
  if (peer) std::printf("; jq -c %.0f lines/s; ratio %.2fx", median(peer_rates), median(ratios));
  std::printf("\n");

  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}

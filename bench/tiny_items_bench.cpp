// Peak memory and time of `zelo-api` on JSON made of tiny items, where a value
// costs the most against its text: a reply whose result is an array of ITEMS
// items (`""`, `[]`, `{}`, `0`; by default 2^22 + 1, just past a power of two)
// pretty-printed to /dev/null, and one raw event of just under 64 MiB made of `[]`
// through `subscribe --events raw` from a loopback message service. jq on the same
// reply body from a file is shown for reference. Goal for each: peak RSS at most
// 24x the text + 32 MiB, and at most 1 s per 2 MB of text.
// Usage: tiny_items_bench [ITEMS] [ZELO_API_PATH]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>

#include "query_result_bench.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr double kMiB = 1024.0 * 1024.0;

// Unmasked server frames: the message cut into frames of at most 16 MiB.
void append_frames(std::string& out, std::string_view message) {
  constexpr std::size_t kFrame = std::size_t{16} << 20;
  for (std::size_t at = 0; at < message.size() || at == 0; at += kFrame) {
    const std::string_view part = message.substr(at, kFrame);
    const bool first = at == 0;
    const bool last = at + part.size() >= message.size();
    out.push_back(static_cast<char>((last ? 0x80 : 0x00) | (first ? 0x01 : 0x00)));
    if (part.size() < 126) {
      out.push_back(static_cast<char>(part.size()));
    } else {
      out.push_back(127);
      for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(part.size() >> shift));
    }
    out.append(part);
    if (last) break;
  }
}

// Accepts one WebSocket client, sends the prepared frames, and waits until the
// client hangs up (a server error message at the end makes it go).
class EventServer {
 public:
  explicit EventServer(std::string frames) : frames_(std::move(frames)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~EventServer() { finish(); }
  void finish() {
    if (!thread_.joinable()) return;
    if (!accepted_) {
      boost::system::error_code ec;
      tcp::socket knock(io_);
      knock.connect({asio::ip::make_address("127.0.0.1"), port()}, ec);
    }
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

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
    asio::write(ws.next_layer(), asio::buffer(frames_), ec);
    char sink[4096];
    while (!ec) ws.next_layer().read_some(asio::buffer(sink), ec);
  }

  std::string frames_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread_;
  std::atomic<bool> accepted_ = false;
};

std::string array_of(std::string_view item, std::size_t count) {
  std::string text;
  text.reserve(count * (item.size() + 1) + 2);
  text += '[';
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += ',';
    text += item;
  }
  text += ']';
  return text;
}

struct Figures {
  double text_bytes;
  bench::TimedRun run;
};

void report(const std::string& name, const Figures& f, const bench::TimedRun* peer) {
  const double peak = f.run.peak_mib() * kMiB;
  const double peak_ratio = peak / f.text_bytes;
  const double peak_goal = 24.0 * f.text_bytes + 32.0 * kMiB;
  const double per_2mb = f.run.wall / (f.text_bytes / 2e6);
  const bool met = f.run.ok() && peak <= peak_goal && per_2mb <= 1.0;
  std::printf("  %-28s text %6.1f MiB  %7.3f s  peak %7.1f MiB = %5.1fx text (goal <= %6.1f MiB)  %.3f s per 2 MB%s: %s\n",
              name.c_str(), f.text_bytes / kMiB, f.run.wall, f.run.peak_mib(), peak_ratio, peak_goal / kMiB, per_2mb,
              f.run.ok() ? "" : " (FAILED)", met ? "met" : "NOT met");
  if (peer != nullptr) {
    std::printf("  %-28s %22.3f s  peak %7.1f MiB = %5.1fx text\n", "  jq .result (reference)", peer->wall,
                peer->peak_mib(), peer->peak_mib() * kMiB / f.text_bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t items = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (std::size_t{1} << 22) + 1;
  const std::string program = bench::program_path(argc, argv, 2);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tiny-items-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  bool all_met = true;

  std::printf("replies: arrays of %zu items, pretty-printed to /dev/null\n", items);
  for (const std::string_view item : {"\"\"", "[]", "{}", "0"}) {
    const std::string body = bench::envelope(array_of(item, items));
    const std::string body_path = dir / "body.json";
    std::ofstream(body_path, std::ios::binary) << body;
    bench::BodyServer server(body);
    const bench::TimedRun ours = bench::run_timed(
        {program, "homes"}, bench::with_path({"ZELO_API_KEY=zl-EUbenchkey", "ZELO_BASE_URL=" + server.base_url()}),
        "/dev/null");
    const bench::TimedRun jq = bench::run_timed({"jq", ".result", body_path}, bench::with_path({}), "/dev/null");
    const Figures f{static_cast<double>(body.size()), ours};
    report("[" + std::string(item) + ", ...]", f, jq.ok() ? &jq : nullptr);
    all_met = all_met && ours.ok() && ours.peak_mib() * kMiB <= 24.0 * f.text_bytes + 32.0 * kMiB &&
              ours.wall <= f.text_bytes / 2e6;
  }

  // One raw event of `[]` items filling the message limit.
  constexpr std::size_t kMessageLimit = std::size_t{64} << 20;
  const std::string head = R"({"eventType":"bulk","data":{"devId":"d1","items":)";
  const std::size_t raw_items = (kMessageLimit - head.size() - 4) / 3;
  const std::string message = head + array_of("[]", raw_items) + "}}";
  std::string frames;
  append_frames(frames, message);
  append_frames(frames, R"({"success":false,"errorMsg":"end of benchmark"})");
  std::printf("event: one raw message of %zu [] items through subscribe --events raw to /dev/null\n", raw_items);
  {
    EventServer server(std::move(frames));
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/";
    bench::TimedRun run = bench::run_timed(
        {program, "subscribe", "--events", "raw"},
        bench::with_path({"ZELO_API_KEY=zl-EUbenchkey", "ZELO_MQ_URL=" + url}), "/dev/null");
    server.finish();
    // The service's error message ends the run with a report (exit 1): the run is
    // good when it got that far.
    if (run.status != -1 && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) run.status = 0;
    const Figures f{static_cast<double>(message.size()), run};
    report("raw event of [] items", f, nullptr);
    all_met = all_met && run.ok() && run.peak_mib() * kMiB <= 24.0 * f.text_bytes + 32.0 * kMiB &&
              run.wall <= f.text_bytes / 2e6;
  }
  std::filesystem::remove_all(dir);
  std::printf("all goals %s\n", all_met ? "met" : "NOT met");
  return 0;
}

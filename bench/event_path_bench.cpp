// The subscriber's per-message work on one thread, each step timed alone: reading a
// typical property message into a reused document, decoding the event from it, and
// writing its output line. Under callgrind the inclusive counts of Document::read,
// parse_event and EventLineWriter::append divided by MESSAGES give each step's
// instructions per message.
// Usage: event_path_bench [MESSAGES]

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "subscribe/event_line.hpp"
#include "typical_messages.hpp"
#include "zelo/json/document.hpp"
#include "zelo/mq/decode.hpp"

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void report(const char* what, std::size_t n, double seconds) {
  std::printf("%-24s %.0f ns per message (%zu in %.3f s CPU)\n", what, seconds / static_cast<double>(n) * 1e9, n,
              seconds);
}

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300000;
  require(count > 0, "at least one message");
  const auto messages = bench::typical_messages(std::min<std::size_t>(count, 4096));
  const zelo::mq::DeviceFilter no_filter;
  zelo::json::Document document;
  std::size_t sink = 0;

  double start = cpu_seconds();
  for (std::size_t i = 0; i < count; ++i) require(document.read(messages[i % messages.size()]).has_value(), "read");
  report("document read:", count, cpu_seconds() - start);

  // Decoding needs its message read: the read alone was timed above and is taken off.
  std::vector<zelo::mq::MqEvent> events;
  events.reserve(messages.size());
  start = cpu_seconds();
  for (std::size_t i = 0; i < count; ++i) {
    require(document.read(messages[i % messages.size()]).has_value(), "read");
    const zelo::json::Node root = document.root();
    require(!zelo::mq::is_server_error(root), "no server error");
    std::optional<zelo::mq::MqEvent> event = zelo::mq::parse_event(root, no_filter);
    require(event.has_value(), "event");
    if (events.size() < messages.size()) events.push_back(std::move(*event));
  }
  report("read, check and decode:", count, cpu_seconds() - start);

  zelo::cli::EventLineWriter writer;
  std::string out;
  start = cpu_seconds();
  for (std::size_t i = 0; i < count; ++i) {
    out.clear();
    writer.append(out, events[i % events.size()]);
    sink += out.size();
  }
  report("event line:", count, cpu_seconds() - start);
  std::printf("line: %s(checksum %zu)\n", out.c_str(), sink);
  return 0;
}

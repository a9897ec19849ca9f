// Decode-and-deliver throughput of the message-queue client for typical property
// messages on one thread, and the heap memory held per queued event.
// Usage: mq_decode_bench [MESSAGES]

#include <malloc.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "typical_messages.hpp"
#include "zelo/json/json.hpp"
#include "zelo/mq/decode.hpp"
#include "zelo/mq/event_channel.hpp"

namespace {

// Live heap bytes, counted by the replaced operator new/delete below while
// `g_counting` is set (the program is single-threaded).
bool g_counting = false;
long long g_live_bytes = 0;

// What the connection task does with one text message.
bool decode_and_deliver(const std::string& text, const zelo::mq::DeviceFilter& filter, zelo::mq::EventSender& sender) {
  auto message = zelo::json::parse(text);
  if (!message || zelo::mq::is_server_error(*message)) return false;
  auto event = zelo::mq::parse_event(std::move(*message), filter);
  return event && sender.push(std::move(*event));
}

// CPU time of this thread: the figure for "one core" even when other processes
// share the machine. Wall time is printed beside it.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Stopwatch {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = cpu_seconds();

  void report(const char* what, std::size_t n) const {
    double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    double cpu_s = cpu_seconds() - cpu;
    std::printf("%-20s %zu in %.3f s CPU = %.0f /s per core (wall %.3f s = %.0f /s)\n", what, n, cpu_s,
                static_cast<double>(n) / cpu_s, wall_s, static_cast<double>(n) / wall_s);
  }
};

}  // namespace

// The replacements pair malloc with free, which the compiler cannot see across them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (g_counting) g_live_bytes += static_cast<long long>(malloc_usable_size(p));
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  if (g_counting) g_live_bytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
  std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300000;
  const auto messages = bench::typical_messages(count);
  const zelo::mq::DeviceFilter no_filter;
  std::printf("typical message: %zu bytes, e.g. %s\n", messages[0].size(), messages[0].c_str());

  // 1. Decode and deliver, consumer on the same thread draining every 1024 events.
  {
    auto [sender, receiver] = zelo::mq::make_event_channel();
    std::size_t delivered = 0;
    Stopwatch watch;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (decode_and_deliver(messages[i], no_filter, sender)) ++delivered;
      if ((i & 1023) == 1023) {
        while (receiver.recv_for(std::chrono::seconds(0)).status == zelo::mq::RecvStatus::Event) {
        }
      }
    }
    while (receiver.recv_for(std::chrono::seconds(0)).status == zelo::mq::RecvStatus::Event) {
    }
    watch.report("decode and deliver:", delivered);
  }

  // 2. The JSON reader alone, the largest part of the cost.
  {
    std::size_t parsed = 0;
    Stopwatch watch;
    for (const auto& text : messages) parsed += zelo::json::parse(text).has_value() ? 1 : 0;
    watch.report("JSON parse only:", parsed);
  }

  // 3. Heap held per queued (not yet consumed) event.
  {
    constexpr std::size_t kQueued = 100000;
    auto [sender, receiver] = zelo::mq::make_event_channel();
    g_counting = true;
    for (std::size_t i = 0; i < kQueued; ++i) decode_and_deliver(messages[i % messages.size()], no_filter, sender);
    g_counting = false;
    long long held = g_live_bytes;
    std::printf("memory per queued event: %.0f bytes (sizeof(MqEvent) = %zu, %zu events queued)\n",
                static_cast<double>(held) / kQueued, sizeof(zelo::mq::MqEvent), kQueued);
  }
  return 0;
}

// `zelo-api devices` whose reply carries 100,000 device objects (about 18 MB),
// served from loopback and pretty-printed to /dev/null, against `jq .result` on
// the same body from a file. Goal: at most 0.1x jq's time and at most jq's peak
// memory (medians of the runs).
// Usage: devices_result_bench [DEVICES] [RUNS] [ZELO_API_PATH]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "query_result_bench.hpp"

namespace {

std::string device(std::size_t i) {
  const std::string n = std::to_string(i);
  return R"({"id":"bf3e7a91c4d2e8f6a0)" + n + R"(","name":"Lamp )" + n + R"(","category":"dj","online":)" +
         (i % 3 != 0 ? "true" : "false") + R"(,"active_time":)" + std::to_string(1700000000 + i) +
         R"(,"status":[{"code":"switch_led","value":true},{"code":"bright_value","value":)" +
         std::to_string(i % 1000) + "}]}";
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t devices = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string program = bench::program_path(argc, argv, 3);

  std::string result = "[";
  for (std::size_t i = 0; i < devices; ++i) {
    if (i != 0) result += ',';
    result += device(i);
  }
  result += ']';
  const std::string body = bench::envelope(result);

  std::printf("devices: %zu device objects, body %.1f MB, median of %d runs\n", devices,
              static_cast<double>(body.size()) / 1e6, runs);
  const bench::Comparison c = bench::compare_with_jq(program, {"devices"}, body, runs);
  std::printf("  output: %s\n", c.same_output ? "identical to jq's" : "DIFFERS from jq's");
  bench::report("zelo-api", c.ours);
  bench::report("jq", c.jq);
  const double time_ratio = c.ours.wall / c.jq.wall;
  const double memory_ratio = c.ours.peak_mib() / c.jq.peak_mib();
  const bool met = c.ours.ok() && time_ratio <= 0.1 && memory_ratio <= 1.0;
  std::printf("  ratio to jq: %.2fx time (goal <= 0.1x), %.2fx peak memory (goal <= 1x): %s\n", time_ratio,
              memory_ratio, met ? "met" : "NOT met");
  return c.same_output && c.ours.ok() ? 0 : 1;
}

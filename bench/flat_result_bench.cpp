// `zelo-api devices` whose reply carries a long flat result of tiny items: empty
// objects, empty arrays and small numbers, each about 2.1 MB of text, against
// `jq .result` on the same body from a file. Goal for every shape: at most 1 s
// and a peak memory of at most 24x the text + 32 MiB (medians of the runs).
// Usage: flat_result_bench [ITEMS] [RUNS] [ZELO_API_PATH]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "query_result_bench.hpp"

namespace {

struct Shape {
  const char* name;
  std::string (*item)(std::size_t);
  std::size_t scale;  // items per 700,000 so that each body is about the same size
};

std::string result_of(const Shape& shape, std::size_t items) {
  std::string result = "[";
  for (std::size_t i = 0; i < items; ++i) {
    if (i != 0) result += ',';
    result += shape.item(i);
  }
  result += ']';
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t items = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 700000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string program = bench::program_path(argc, argv, 3);

  const Shape shapes[] = {
      {"empty objects", [](std::size_t) { return std::string("{}"); }, 2},
      {"empty arrays", [](std::size_t) { return std::string("[]"); }, 2},
      {"numbers", [](std::size_t i) { return std::to_string(i % 10); }, 3},
  };
  bool all_met = true;
  bool all_same = true;
  for (const Shape& shape : shapes) {
    const std::string body = bench::envelope(result_of(shape, items * shape.scale / 2));
    const double text_mib = static_cast<double>(body.size()) / (1024.0 * 1024.0);
    std::printf("%s: %zu items, body %.2f MB, median of %d runs\n", shape.name, items * shape.scale / 2,
                static_cast<double>(body.size()) / 1e6, runs);
    const bench::Comparison c = bench::compare_with_jq(program, {"devices"}, body, runs);
    std::printf("  output: %s\n", c.same_output ? "identical to jq's" : "DIFFERS from jq's");
    bench::report("zelo-api", c.ours);
    bench::report("jq", c.jq);
    const double limit_mib = 24 * text_mib + 32;
    const bool met = c.ours.ok() && c.ours.wall <= 1.0 && c.ours.peak_mib() <= limit_mib;
    std::printf("  %.1fx the text in memory; goal <= 1 s and <= %.1f MiB: %s (%.2fx jq's time)\n",
                c.ours.peak_mib() / text_mib, limit_mib, met ? "met" : "NOT met", c.ours.wall / c.jq.wall);
    all_met = all_met && met;
    all_same = all_same && c.same_output;
  }
  std::printf("all shapes: %s\n", all_met ? "met" : "NOT met");
  return all_same ? 0 : 1;
}

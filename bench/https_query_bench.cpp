// Whole-command cost of one small query over HTTPS: `zelo-api homes` against a local
// HTTPS server, beside `curl -s` fetching the same URL with the same CA and headers.
// Runs alternate between the two; each round prints the median wall time (start to
// exit), CPU time (user + system) and peak RSS of each, and the ratios. On a busy
// machine the wall times mostly measure waiting for a core; the CPU times stay put.
// Usage: https_query_bench [RUNS_PER_ROUND] [ROUNDS] [ZELO_API_PATH]
//   (default 15 runs, 3 rounds; the program next to this build's bench directory)
// With BENCH_CA_BUNDLE=/path/to/system/bundle.crt the trusted file is that bundle with
// the test certificate appended, so both also pay for loading a full set of roots.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_http_server.hpp"
#include "support/test_certificate.hpp"
#include "timed_run.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace testing = zelo::testing;

constexpr const char* kApiKey = "zl-EUbench0123456789abcdef";
constexpr const char* kHomesPath = "/v1.0/end-user/homes/all";
constexpr const char* kHomes = R"([{"home_id":5053559,"name":"Home","geo_name":"Berlin","lat":52.52,"lon":13.40}])";
constexpr const char* kHomesPretty =
    "[\n  {\n    \"home_id\": 5053559,\n    \"name\": \"Home\",\n    \"geo_name\": \"Berlin\",\n    \"lat\": 52.52,\n"
    "    \"lon\": 13.4\n  }\n]\n";

// Times one run directly, so that the time tool's start-up is not counted.
bench::TimedRun timed(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& out_path) {
  return bench::run_timed(argv, env, out_path, bench::Peak::FromWait, "/dev/null", "/dev/null");
}

// The child's peak RSS in KiB, or -1.
long peak_kib(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const bench::TimedRun r = bench::run_timed(argv, env, "/dev/null", bench::Peak::ByTimeTool, "/dev/null", "/dev/null");
  return r.ok() ? r.peak_kib : -1;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct Command {
  Command(const char* command_name, std::vector<std::string> command_argv)
      : name(command_name), argv(std::move(command_argv)) {}
  const char* name;
  std::vector<std::string> argv;
  std::vector<double> walls;
  std::vector<double> cpus;
  std::vector<double> peaks;  // KiB
  bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string program = argc > 3 ? argv[3]
                                       : (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
                                          "cli" / "zelo-api")
                                             .string();
  if (::access(bench::kTimeTool, X_OK) != 0) {
    std::fprintf(stderr, "%s is needed for peak memory\n", bench::kTimeTool);
    return 1;
  }

  std::string cert_error;
  auto cert = testing::make_test_certificate(&cert_error);
  if (!cert) {
    std::fprintf(stderr, "cannot make a test certificate: %s\n", cert_error.c_str());
    return 1;
  }
  std::string ca_file = cert->identity.certificate_file;
  if (const char* bundle = std::getenv("BENCH_CA_BUNDLE")) {
    ca_file = cert->directory + "/bundle.pem";
    std::ofstream(ca_file, std::ios::binary) << read_file(bundle) << read_file(cert->identity.certificate_file);
  }

  testing::FakeHttpServer server(cert->identity);
  server.set_handler([](const testing::RecordedRequest& request) {
    return request.path == kHomesPath ? testing::Reply::success(kHomes) : testing::Reply(404);
  });
  const std::string url = server.base_url() + kHomesPath;

  // Both see the same small environment: no proxies, the same trusted file.
  std::vector<std::string> env{"ZELO_API_KEY=" + std::string(kApiKey), "ZELO_BASE_URL=" + server.base_url(),
                               "SSL_CERT_FILE=" + ca_file};
  for (const char* name : {"PATH", "HOME"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }

  Command ours("zelo-api homes", {program, "homes"});
  Command curl("curl -s", {"curl", "-s", "--cacert", ca_file, "-H", "authorization: Bearer " + std::string(kApiKey),
                           "-H", "user-agent: zelo-api/1.0.0", url});

  // Both must succeed and print what the server sent before any figure counts.
  const std::string out_path = cert->directory + "/out";
  bool same = timed(ours.argv, env, out_path).ok() && read_file(out_path) == kHomesPretty;
  same = same && timed(curl.argv, env, out_path).ok() &&
         read_file(out_path) == std::string(R"({"success":true,"result":)") + kHomes + "}";
  if (!same) {
    std::fprintf(stderr, "a command failed or printed something unexpected\n");
    return 1;
  }

  std::printf("%d rounds of %d runs each, alternating; CA file of %zu bytes\n", rounds, runs,
              static_cast<std::size_t>(std::filesystem::file_size(ca_file)));
  std::vector<double> time_ratios;
  std::vector<double> cpu_ratios;
  std::vector<double> peak_excess;
  for (int round = 0; round < rounds; ++round) {
    for (Command* c : {&ours, &curl}) {
      c->walls.clear();
      c->cpus.clear();
      c->peaks.clear();
    }
    for (int i = 0; i < runs; ++i) {
      Command* order[2] = {&ours, &curl};
      if (i % 2 == 1) std::swap(order[0], order[1]);
      for (Command* c : order) {
        const bench::TimedRun r = timed(c->argv, env, "/dev/null");
        c->failed = c->failed || !r.ok();
        c->walls.push_back(r.wall);
        c->cpus.push_back(r.cpu);
      }
      for (Command* c : order) {
        long kib = peak_kib(c->argv, env);
        c->failed = c->failed || kib < 0;
        c->peaks.push_back(static_cast<double>(kib));
      }
    }
    const double our_wall = median(ours.walls);
    const double curl_wall = median(curl.walls);
    const double our_cpu = median(ours.cpus);
    const double curl_cpu = median(curl.cpus);
    const double our_peak = median(ours.peaks);
    const double curl_peak = median(curl.peaks);
    std::printf(
        "round %d: %s %6.1f ms (cpu %5.1f) %6.2f MiB | %s %6.1f ms (cpu %5.1f) %6.2f MiB | time %.3fx (cpu %.3fx)  "
        "memory %+.2f MiB\n",
        round + 1, ours.name, our_wall * 1e3, our_cpu * 1e3, our_peak / 1024, curl.name, curl_wall * 1e3,
        curl_cpu * 1e3, curl_peak / 1024, our_wall / curl_wall, our_cpu / curl_cpu, (our_peak - curl_peak) / 1024);
    time_ratios.push_back(our_wall / curl_wall);
    cpu_ratios.push_back(our_cpu / curl_cpu);
    peak_excess.push_back((our_peak - curl_peak) / 1024);
  }
  std::printf("median of rounds: time %.3fx curl's (cpu %.3fx), peak memory %+.2f MiB beside curl's\n",
              median(time_ratios), median(cpu_ratios), median(peak_excess));
  if (ours.failed || curl.failed) {
    std::fprintf(stderr, "some runs failed\n");
    return 1;
  }
  return 0;
}

// Whole-command cost of one small query over HTTPS: `zelo-api homes` against a local
// HTTPS server, beside `curl -s` fetching the same URL with the same headers, in three
// cases:
//   one certificate: both trust a file holding only the test CA's chain;
//   real-size trust: the system's roots (BENCH_CA_BUNDLE, by default the system
//     bundle) plus the test CA, as a hashed directory for zelo-api (SSL_CERT_DIR) and
//     as one bundle for curl (--cacert), each program's default form;
//   start-up: `zelo-api --help` beside `curl --version`.
// Runs alternate between the two; each round prints the median wall time (start to
// exit), CPU time (user + system) and peak RSS of each, and the ratios. On a busy
// machine the wall times mostly measure waiting for a core; the CPU times stay put.
// Usage: https_query_bench [RUNS_PER_ROUND] [ROUNDS] [ZELO_API_PATH]
//   (default 15 runs, 3 rounds; the program next to this build's bench directory)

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
  Command(const char* command_name, std::vector<std::string> command_argv, std::vector<std::string> command_env)
      : name(command_name), argv(std::move(command_argv)), env(std::move(command_env)) {}
  const char* name;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::vector<double> walls;
  std::vector<double> cpus;
  std::vector<double> peaks;  // KiB
  bool failed = false;
};

// The certificates of a PEM bundle, one file each, in `directory` with the hash links
// OpenSSL looks them up by. False when openssl failed.
bool make_hashed_directory(const std::string& bundle, const std::string& directory) {
  std::filesystem::create_directories(directory);
  const std::string text = read_file(bundle);
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::size_t count = 0;
  for (std::size_t at = text.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = text.find("-----BEGIN CERTIFICATE-----", at)) {
    const std::size_t end = text.find(kEnd, at);
    if (end == std::string::npos) break;
    std::ofstream(directory + "/root-" + std::to_string(++count) + ".pem", std::ios::binary)
        << text.substr(at, end + kEnd.size() - at) << "\n";
    at = end;
  }
  const std::string command = "openssl rehash '" + directory + "' >/dev/null 2>&1";
  return count > 0 && std::system(command.c_str()) == 0;
}

// Alternating runs of `ours` and `peer`, `rounds` times; prints each round's medians
// and returns false when a run failed.
bool compare(Command& ours, Command& peer, int runs, int rounds) {
  std::vector<double> time_ratios;
  std::vector<double> cpu_ratios;
  std::vector<double> peak_excess;
  for (int round = 0; round < rounds; ++round) {
    for (Command* c : {&ours, &peer}) {
      c->walls.clear();
      c->cpus.clear();
      c->peaks.clear();
    }
    for (int i = 0; i < runs; ++i) {
      Command* order[2] = {&ours, &peer};
      if (i % 2 == 1) std::swap(order[0], order[1]);
      for (Command* c : order) {
        const bench::TimedRun r = timed(c->argv, c->env, "/dev/null");
        c->failed = c->failed || !r.ok();
        c->walls.push_back(r.wall);
        c->cpus.push_back(r.cpu);
      }
      for (Command* c : order) {
        long kib = peak_kib(c->argv, c->env);
        c->failed = c->failed || kib < 0;
        c->peaks.push_back(static_cast<double>(kib));
      }
    }
    const double our_wall = median(ours.walls);
    const double peer_wall = median(peer.walls);
    const double our_cpu = median(ours.cpus);
    const double peer_cpu = median(peer.cpus);
    const double our_peak = median(ours.peaks);
    const double peer_peak = median(peer.peaks);
    std::printf(
        "round %d: %s %6.1f ms (cpu %5.1f) %6.2f MiB | %s %6.1f ms (cpu %5.1f) %6.2f MiB | time %.3fx (cpu %.3fx)  "
        "memory %+.2f MiB\n",
        round + 1, ours.name, our_wall * 1e3, our_cpu * 1e3, our_peak / 1024, peer.name, peer_wall * 1e3,
        peer_cpu * 1e3, peer_peak / 1024, our_wall / peer_wall, our_cpu / peer_cpu, (our_peak - peer_peak) / 1024);
    time_ratios.push_back(our_wall / peer_wall);
    cpu_ratios.push_back(our_cpu / peer_cpu);
    peak_excess.push_back((our_peak - peer_peak) / 1024);
  }
  std::printf("median of rounds: time %.3fx %s's (cpu %.3fx), peak memory %+.2f MiB beside it\n",
              median(time_ratios), peer.argv[0].c_str(), median(cpu_ratios), median(peak_excess));
  std::fflush(stdout);
  if (ours.failed || peer.failed) {
    std::fprintf(stderr, "some runs failed\n");
    return false;
  }
  return true;
}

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
  const std::string cert_file = cert->identity.certificate_file;
  const char* system_bundle = std::getenv("BENCH_CA_BUNDLE");
  if (system_bundle == nullptr) system_bundle = "/etc/ssl/certs/ca-certificates.crt";
  const std::string bundle = cert->directory + "/bundle.pem";
  const std::string hashed = cert->directory + "/hashed";
  std::ofstream(bundle, std::ios::binary) << read_file(system_bundle) << read_file(cert->ca_file());
  if (!make_hashed_directory(bundle, hashed)) {
    std::fprintf(stderr, "cannot make a hashed directory of %s\n", system_bundle);
    return 1;
  }

  testing::FakeHttpServer server(cert->identity);
  server.set_handler([](const testing::RecordedRequest& request) {
    return request.path == kHomesPath ? testing::Reply::success(kHomes) : testing::Reply(404);
  });
  const std::string url = server.base_url() + kHomesPath;

  // Both see the same small environment (no proxies) but for the trust they are given.
  std::vector<std::string> env{"ZELO_API_KEY=" + std::string(kApiKey), "ZELO_BASE_URL=" + server.base_url()};
  for (const char* name : {"PATH", "HOME"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  auto plus = [&](std::string variable) {
    std::vector<std::string> more = env;
    more.push_back(std::move(variable));
    return more;
  };
  auto curl_trusting = [&](const std::string& file) {
    return Command("curl -s", {"curl", "-s", "--cacert", file, "-H", "authorization: Bearer " + std::string(kApiKey),
                               "-H", "user-agent: zelo-api/1.0.0", url},
                   env);
  };

  Command ours_one("zelo-api homes", {program, "homes"}, plus("SSL_CERT_FILE=" + cert_file));
  Command curl_one = curl_trusting(cert_file);
  Command ours_real("zelo-api homes", {program, "homes"}, plus("SSL_CERT_DIR=" + hashed));
  Command curl_real = curl_trusting(bundle);
  Command ours_help("zelo-api --help", {program, "--help"}, env);
  Command curl_version("curl --version", {"curl", "--version"}, env);

  // Each must succeed and print what the server sent before any figure counts.
  const std::string out_path = cert->directory + "/out";
  const std::string curl_out = std::string(R"({"success":true,"result":)") + kHomes + "}";
  for (auto [c, expected] : {std::pair{&ours_one, kHomesPretty}, {&ours_real, kHomesPretty}}) {
    if (!timed(c->argv, c->env, out_path).ok() || read_file(out_path) != expected) {
      std::fprintf(stderr, "%s failed or printed something unexpected\n", c->name);
      return 1;
    }
  }
  for (Command* c : {&curl_one, &curl_real}) {
    if (!timed(c->argv, c->env, out_path).ok() || read_file(out_path) != curl_out) {
      std::fprintf(stderr, "%s failed or printed something unexpected\n", c->name);
      return 1;
    }
  }

  std::printf("%d rounds of %d runs each, alternating\n", rounds, runs);
  std::printf("\none certificate: a CA file of %zu bytes for both\n",
              static_cast<std::size_t>(std::filesystem::file_size(cert_file)));
  bool ok = compare(ours_one, curl_one, runs, rounds);
  std::printf("\nreal-size trust: %s and the test CA; a hashed directory for zelo-api, a bundle of %zu bytes "
              "for curl\n",
              system_bundle, static_cast<std::size_t>(std::filesystem::file_size(bundle)));
  ok = compare(ours_real, curl_real, runs, rounds) && ok;
  std::printf("\nstart-up\n");
  ok = compare(ours_help, curl_version, runs, rounds) && ok;
  return ok ? 0 : 1;
}

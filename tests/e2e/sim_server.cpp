/*
 * Starts zelo-sim as a child process and waits until it has printed a complete ZELO_API_KEY line.
 * It then keeps each KEY=VALUE line of that output as the environment for the programs under test.
 * Admin calls go over HTTP to the port in ZELO_BASE_URL and report problems as non-fatal test
 * failures that return null, so the other helpers only have to check the JSON type. stop() signals
 * the process, collects the rest of its output and drops the process, after which the destructor
 * has nothing left to kill.
 */
#include "sim_server.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "support/http_request.hpp"

namespace zelo::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

}  // namespace

SimServer::SimServer(std::vector<std::string> args) {
  const auto start = Clock::now();
  // The environment map is empty, so the simulator sees only what RunningProgram passes on by
  // itself.
  process_ = std::make_unique<testing::RunningProgram>(testing::sim_path(), std::move(args),
                                                       std::map<std::string, std::string>{});
  const std::string& out = process_->out();
  // Ready only once the key line ends in a line feed, so a partly written value is never parsed.
  auto announced = [&out] {
    const std::size_t key = out.find("ZELO_API_KEY=");
    return key != std::string::npos && out.find('\n', key) != std::string::npos;
  };
  const bool ready = process_->wait_until(announced, 10s);
  // Measured whether or not the simulator got ready in time.
  startup_time_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  if (!ready) {
    throw std::runtime_error("zelo-sim did not announce itself; output: " + out + " error output: " + process_->err());
  }
  // Every line containing '=' is stored, split at its first '='; the loop below then requires the
  // three names.
  for (const std::string& line : lines_of(out)) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (const char* name : {"ZELO_BASE_URL", "ZELO_MQ_URL", "ZELO_API_KEY"}) {
    if (!env_.contains(name)) throw std::runtime_error(std::string("zelo-sim did not announce ") + name);
  }
  // Everything printed so far belongs to startup; stop() cuts this many bytes from the front of
  // the final output.
  startup_length_ = out.size();
}

// Destroying process_ kills a simulator that is still running.
SimServer::~SimServer() = default;

json::Value SimServer::admin(std::string_view method, std::string_view path, std::string_view body) {
  const auto port = static_cast<std::uint16_t>(std::stoi(base_url().substr(base_url().rfind(':') + 1)));
  const testing::HttpAnswer answer = testing::http_request(port, method, path, "", body);
  if (!answer.error.empty() || answer.status != 200) {
    // ADD_FAILURE lets the test go on; callers see the null result and give up quietly.
    ADD_FAILURE() << method << " " << path << ": " << answer.status << " " << answer.error << answer.body;
    return nullptr;
  }
  auto value = json::parse(answer.body);
  if (!value) {
    ADD_FAILURE() << method << " " << path << " answered no JSON: " << answer.body;
    return nullptr;
  }
  return std::move(*value);
}

std::vector<json::Value> SimServer::requests_to(std::string_view method, std::string_view path) {
  std::vector<json::Value> matching;
  const json::Value recorded = admin("GET", "/_sim/requests");
  // A failed admin call yields null here, so the result is then empty.
  if (!recorded.is_array()) return matching;
  for (const json::Value& request : recorded) {
    if (request.value("method", "") == method && request.value("path", "") == path) matching.push_back(request);
  }
  return matching;
}

bool SimServer::wait_for_status(std::string_view name, std::uint64_t at_least, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const json::Value status = admin("GET", "/_sim/status");
    const auto member = status.is_object() ? status.find(name) : status.end();
    if (member != status.end() && member->is_number_unsigned() && member->get<std::uint64_t>() >= at_least) return true;
    // Once the test has a failure, for example from a failed admin call, polling stops instead of
    // adding one failure per round until the deadline.
    if (Clock::now() >= deadline || ::testing::Test::HasFailure()) return false;
    std::this_thread::sleep_for(20ms);
  }
}

SimServer::Stopped SimServer::stop(int signal, std::chrono::milliseconds timeout) {
  Stopped stopped;
  // After an earlier stop() the defaults are returned, with exit_code -1.
  if (!process_) return stopped;
  const auto start = Clock::now();
  process_->signal(signal);
  const testing::ProgramResult r = process_->finish(timeout);
  stopped.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // A child that had to be killed reports -1 rather than 128 + SIGKILL.
  stopped.exit_code = r.timed_out ? -1 : r.exit_code;
  stopped.out = r.out.substr(startup_length_);
  stopped.err = r.err;
  // Drops the reaped process so the destructor does nothing.
  process_.reset();
  return stopped;
}

// "a\n\nb" gives "a", "", "b"; a final line feed adds no empty line, and empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

}  // namespace zelo::e2e

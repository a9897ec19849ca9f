#pragma once
// Runs one child process of a benchmark and measures it: wall time from start to
// exit, CPU time, voluntary sleeps and peak RSS.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

struct TimedRun {
  int status = -1;  // as wait4 gives it; -1 when the child did not start
  double wall = 0;  // seconds from start to exit
  double cpu = 0;   // user + system seconds of the child
  long peak_kib = 0;
  long waits = 0;  // voluntary context switches: the times the child went to sleep

  bool ok() const { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
  double peak_mib() const { return static_cast<double>(peak_kib) / 1024.0; }
};

// How the peak RSS is taken. The one wait4 reports for a child spawned from a large
// process includes the parent's; /usr/bin/time measures a child of its own, at the
// cost of its own start-up in the wall and CPU times.
enum class Peak { FromWait, ByTimeTool };
inline constexpr const char* kTimeTool = "/usr/bin/time";

// Runs `argv` (looked up on the PATH of this process) with exactly `env`, standard
// input from `in_path`, standard output to `out_path`, and standard error to
// `err_path` (empty: this process's own).
inline TimedRun run_timed(std::vector<std::string> argv, std::vector<std::string> env, const std::string& out_path,
                          Peak peak = Peak::ByTimeTool, const std::string& in_path = "/dev/null",
                          const std::string& err_path = "") {
  const std::string peak_file =
      std::filesystem::temp_directory_path() / ("bench-peak-" + std::to_string(::getpid()));
  const bool timed = peak == Peak::ByTimeTool && ::access(kTimeTool, X_OK) == 0;
  if (timed) argv.insert(argv.begin(), {kTimeTool, "-f", "%M", "-o", peak_file});
  std::vector<char*> envp;
  for (std::string& text : env) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!err_path.empty()) posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY, 0);
  TimedRun result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    return result;
  }
  rusage usage{};
  ::wait4(pid, &result.status, 0, &usage);
  result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](timeval tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  result.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  result.peak_kib = usage.ru_maxrss;
  result.waits = usage.ru_nvcsw;
  if (timed) {
    std::ifstream(peak_file) >> result.peak_kib;
    std::filesystem::remove(peak_file);
  }
  return result;
}

// `env` with this process's PATH added, for children found on it.
inline std::vector<std::string> with_path(std::vector<std::string> env) {
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return env;
}

}  // namespace bench

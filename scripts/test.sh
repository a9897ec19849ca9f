#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer and the release trees, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build test
jobs=$(nproc)
# Most tests wait on child processes, sockets and timers rather than compute, so twice as
# many run side by side as there are cores; more starve the few that compute (a 20 MiB
# message under the sanitizers) past their bounds.
test_jobs=$((jobs * 2))

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$test_jobs"

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$test_jobs"

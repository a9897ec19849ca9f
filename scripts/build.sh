#!/usr/bin/env bash
# Installs what is missing and builds the release tree (build/release), benchmarks included.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target all benchmarks

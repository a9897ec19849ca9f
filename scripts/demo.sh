#!/usr/bin/env bash
# Installs what is missing, builds the release tree and shows the program's usage.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target zelo-api

program=build/release/cli/zelo-api
echo "\$ $program --help"
"$program" --help
echo
echo "\$ $program devices --home 1 --room 2    # a command-line error: exit code 2, nothing sent"
set +e
"$program" devices --home 1 --room 2
echo "(exit code $?)"
set -e

#!/usr/bin/env bash
# Installs the Debian packages needed to build and test the project. Idempotent.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev libboost1.81-dev
  nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev
  openssl ca-certificates curl
  dpkg-dev file groff-base gzip zsh fish
  tinyproxy-bin
  jq lld time
  clang-19 libclang-rt-19-dev
  # zelo-mqtt: the MQTT client library, and the broker and clients its tests run
  libmosquitto-dev mosquitto mosquitto-clients
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}" >&2
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2

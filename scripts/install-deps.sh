#!/usr/bin/env bash
# Installs the Debian packages a purpose needs, only those missing. Idempotent: when
# nothing is missing it changes nothing and does not touch the package lists.
# Usage: scripts/install-deps.sh [PURPOSE...]   (default: build)
#   build    configure and compile the release tree (programs, library, manual pages,
#            the test suites and benchmarks it holds)
#   test     also build the sanitizer tree (clang) and run the tests and benchmarks
#   fuzz     the libFuzzer targets (clang)
#   package  make the Debian packages (CPack) and check them
# An entry "a|b>=1.81" takes the first alternative the release has: a, else b at
# version 1.81 or later (Debian 12 names the versioned package, later releases the
# plain one).
set -euo pipefail

build=(
  build-essential
  g++
  cmake
  ninja-build
  pkg-config
  libcurl4-openssl-dev
  libssl-dev
  "libboost1.81-dev|libboost-dev>=1.81"
  nlohmann-json3-dev
  libmosquitto-dev
  googletest
  libgtest-dev
  libgmock-dev
  gzip
)
test=(
  openssl
  ca-certificates
  curl
  jq
  time
  tinyproxy-bin
  groff-base
  zsh
  fish
  # the JSON component cross-built and run for a big-endian target
  g++-s390x-linux-gnu
  qemu-user
  # the broker and clients the MQTT bridge's tests run
  mosquitto
  mosquitto-clients
  python3-jinja2 # the discovery checks render templates with Home Assistant's engine
  # the sanitizer tree's compiler and runtimes
  clang-19
  libclang-rt-19-dev
)
fuzz=(
  clang-19
  libclang-rt-19-dev
)
package=(
  dpkg-dev
  file
  # scripts/check-package.sh: lintian on every package
  lintian
)

purposes=("$@")
[ ${#purposes[@]} -gt 0 ] || purposes=(build)
wanted=()
for purpose in "${purposes[@]}"; do
  case "$purpose" in
    build) wanted+=("${build[@]}") ;;
    test) wanted+=("${build[@]}" "${test[@]}") ;;
    fuzz) wanted+=("${fuzz[@]}") ;;
    package) wanted+=("${build[@]}" "${package[@]}") ;;
    *)
      echo "install-deps.sh: unknown purpose '$purpose' (build, test, fuzz, package)" >&2
      exit 2
      ;;
  esac
done

# The installed version of every package named, in one query.
declare -A installed=()
names=()
for entry in "${wanted[@]}"; do
  IFS='|' read -ra alternatives <<<"$entry"
  for alternative in "${alternatives[@]}"; do names+=("${alternative%%>=*}"); done
done
while read -r name state version; do
  [ "$state" = installed ] && installed[$name]=$version
done < <(dpkg-query -W -f='${Package} ${db:Status-Status} ${Version}\n' "${names[@]}" 2>/dev/null || true)

# satisfied <name[>=version]>
satisfied() {
  local name=${1%%>=*} minimum=""
  [[ "$1" == *'>='* ]] && minimum=${1#*>=}
  [ -n "${installed[$name]:-}" ] || return 1
  [ -z "$minimum" ] || dpkg --compare-versions "${installed[$name]}" ge "$minimum"
}

# available <name[>=version]>: the release has it (at that version or later), by the
# candidates read below.
declare -A candidate=()
available() {
  local name=${1%%>=*} minimum="" version
  [[ "$1" == *'>='* ]] && minimum=${1#*>=}
  version=${candidate[$name]:-}
  [ -n "$version" ] && [ "$version" != "(none)" ] || return 1
  [ -z "$minimum" ] || dpkg --compare-versions "$version" ge "$minimum"
}

missing=()
for entry in "${wanted[@]}"; do
  IFS='|' read -ra alternatives <<<"$entry"
  found=""
  for alternative in "${alternatives[@]}"; do
    if satisfied "$alternative"; then
      found=yes
      break
    fi
  done
  [ -n "$found" ] || missing+=("$entry")
done
[ ${#missing[@]} -gt 0 ] || exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
apt() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get "$@" >&2; }
apt update -q

# The candidate version of every alternative of what is missing, in one query.
asked=()
for entry in "${missing[@]}"; do
  IFS='|' read -ra alternatives <<<"$entry"
  for alternative in "${alternatives[@]}"; do asked+=("${alternative%%>=*}"); done
done
while read -r name version; do
  candidate[$name]=$version
done < <(apt-cache policy "${asked[@]}" 2>/dev/null | awk '/^[^ ]/ { sub(/:$/, ""); name = $0 } /^ *Candidate:/ { print name, $2 }')

install=()
for entry in "${missing[@]}"; do
  IFS='|' read -ra alternatives <<<"$entry"
  chosen=""
  for alternative in "${alternatives[@]}"; do
    if available "$alternative"; then
      chosen=${alternative%%>=*}
      break
    fi
  done
  if [ -z "$chosen" ]; then
    echo "install-deps.sh: this release has none of: ${entry//|/, }" >&2
    exit 1
  fi
  [[ " ${install[*]} " == *" $chosen "* ]] || install+=("$chosen")
done
echo "Installing: ${install[*]}" >&2
apt install -y -q --no-install-recommends "${install[@]}"

#!/usr/bin/env bash
# Installs what is missing, builds the release tree, and tours zelo-api against zelo-sim,
# a local stand-in for the platform: no account and no network needed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target zelo-api zelo-sim zelo-mqtt

export PATH="$PWD/build/release/cli:$PATH"
sim=build/release/sim/zelo-sim
work=$(mktemp -d)
sim_pid=""
subscribe_pid=""
broker_pid=""
bridge_pid=""

stop() {  # stop <pid>: SIGINT, then SIGKILL if it is still there after 5 s
  local pid=$1
  kill -INT "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local status=$?
  [ -n "$subscribe_pid" ] && stop "$subscribe_pid"
  [ -n "$bridge_pid" ] && stop "$bridge_pid"
  [ -n "$broker_pid" ] && stop "$broker_pid"
  [ -n "$sim_pid" ] && stop "$sim_pid"
  rm -rf "$work"
  [ "$status" -eq 0 ] || echo "demo failed (exit code $status)" >&2
}
trap cleanup EXIT

fail() {
  echo "demo: $*" >&2
  exit 1
}

say() {
  echo
  echo "# $*"
}

# Shows a command as it would be typed, then runs it.
show() {
  local line="\$" arg
  for arg in "$@"; do
    if [[ "$arg" =~ ^[A-Za-z0-9_.,:/=-]+$ ]]; then line+=" $arg"; else line+=" '$arg'"; fi
  done
  echo "$line"
}

run() {
  show "$@"
  "$@"
}

# An admin request to the simulator, over bash's own TCP support.
sim_admin() {  # sim_admin <path>: prints the answer's body
  local answer
  answer=$({
    printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$1" >&3
    timeout 5 cat <&3
  } 3<>"/dev/tcp/127.0.0.1/$sim_port" 2>/dev/null) || true
  echo "${answer##*$'\r\n\r\n'}"
}

# Waits up to 10 s for a command to succeed.
wait_for() {
  for _ in $(seq 100); do
    "$@" && return 0
    kill -0 "$sim_pid" 2>/dev/null || fail "zelo-sim stopped: $(cat "$work/sim.err")"
    sleep 0.1
  done
  return 1
}

# 1. The simulator, on a free port. Its three lines are the environment of the tour.
say "Start the simulator; it prints where it listens and the account's key."
echo "\$ $sim --port 0 &"
"$sim" --port 0 >"$work/sim.env" 2>"$work/sim.err" &
sim_pid=$!
announced() { [ "$(wc -l <"$work/sim.env")" -ge 3 ]; }
wait_for announced || fail "zelo-sim did not start"
cat "$work/sim.env"
while IFS='=' read -r name value; do
  case "$name" in
    ZELO_BASE_URL | ZELO_MQ_URL | ZELO_API_KEY) export "$name=$value" ;;
  esac
done <"$work/sim.env"
sim_port=${ZELO_BASE_URL##*:}

# 2. Reading the account.
say "Read the account."
run zelo-api homes
run zelo-api devices

# 3. A subscriber in the background sees the change that control makes.
say "Listen to property changes in the background, then switch the desk lamp off."
echo '$ zelo-api subscribe --events property > events &'
zelo-api subscribe --events property >"$work/events" 2>&1 &
subscribe_pid=$!
connected() { [[ "$(sim_admin /_sim/status)" == *'"ws_clients":1'* ]]; }
wait_for connected || fail "subscribe did not connect"
run zelo-api control light-01 '{"switch_led":false}'
wait_for grep -q property_change "$work/events" || fail "no event reached subscribe"
echo "(subscribe printed)"
cat "$work/events"

say "The lamp's details show the change."
run zelo-api device_detail light-01

# 4. A snapshot: the simulator answers "NOT_READY" twice, so this takes about 6 s.
say "Take a snapshot with the door camera; the media is ready after a few seconds."
run zelo-api ipc_pic_fetch camera-01 1

# 5. Ctrl-C ends subscribe with its interrupt line; then the simulator stops.
say "Interrupt subscribe, as Ctrl-C does. Its whole output:"
kill -INT "$subscribe_pid"
wait "$subscribe_pid" || fail "subscribe ended with exit code $?"
subscribe_pid=""
cat "$work/events"

# 6. The MQTT bridge, when mosquitto is installed: a /set and the state coming back.
mosquitto=$(command -v mosquitto || ls /usr/sbin/mosquitto 2>/dev/null || true)
if [ -n "$mosquitto" ] && command -v mosquitto_sub >/dev/null && command -v mosquitto_pub >/dev/null; then
  say "Bridge the account to a local mosquitto with zelo-mqtt."
  broker_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$broker_port" >"$work/mosquitto.conf"
  "$mosquitto" -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
  broker_pid=$!
  broker_up() { (exec 3<>"/dev/tcp/127.0.0.1/$broker_port") 2>/dev/null; }
  wait_for broker_up || fail "mosquitto did not start"
  echo "\$ zelo-mqtt --broker mqtt://127.0.0.1:$broker_port &"
  build/release/mqtt/zelo-mqtt --broker "mqtt://127.0.0.1:$broker_port" 2>"$work/bridge.log" &
  bridge_pid=$!
  state() { timeout 2 mosquitto_sub -p "$broker_port" -t zelo/light-01 -C 1 2>/dev/null; }
  wait_for state >/dev/null || fail "the bridge published no state: $(cat "$work/bridge.log")"
  say "The lamp's state, retained in the broker:"
  run mosquitto_sub -p "$broker_port" -t zelo/light-01 -C 1
  say "Switch it on by publishing to its set topic; the platform's event comes back as state."
  mosquitto_sub -p "$broker_port" -t zelo/light-01 -C 2 >"$work/states" &
  watch_pid=$!
  sleep 0.3
  run mosquitto_pub -p "$broker_port" -t zelo/light-01/set -m '{"switch_led":true,"bright_value":800}'
  for _ in $(seq 50); do kill -0 "$watch_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$watch_pid" 2>/dev/null || true
  tail -n 1 "$work/states"
  grep -q '"bright_value":800' "$work/states" || fail "the new state did not come back"
  say "Home Assistant finds the lamp under homeassistant/, e.g.:"
  run mosquitto_sub -p "$broker_port" -t homeassistant/light/zelo/light-01_light/config -C 1
  say "Stop the bridge; it publishes itself offline."
  stop "$bridge_pid"
  bridge_pid=""
  run mosquitto_sub -p "$broker_port" -t zelo/bridge/state -C 1
  stop "$broker_pid"
  broker_pid=""
else
  say "mosquitto is not installed: skipping the MQTT bridge (apt-get install mosquitto mosquitto-clients)."
fi

say "Stop the simulator."
kill -TERM "$sim_pid"
wait "$sim_pid" || fail "zelo-sim ended with exit code $?"
sim_pid=""
echo "Done. To run commands by hand, see \"Pointing the program at the simulator\" in README.md."

#!/usr/bin/env bash
# zelo-mqtt against zelo-sim and a local mosquitto, two figures:
#  1. start-up: an account of DEVICES devices (default 10000), from the bridge's start until
#     a subscriber has every device's state (configs go out before states), and the bridge's
#     peak memory;
#  2. events: EVENTS property changes (default 1000000) flooded by the simulator, until the
#     last one has reached a subscriber through the bridge, and the same through the
#     pipeline a user would write instead (zelo-api subscribe | mosquitto_pub -l), in the
#     same run; with the bridge's peak memory.
# (mosquitto_sub writes through stdbuf: a file would get its lines only at exit.)
# Usage: bench/mqtt_bridge_bench.sh [DEVICES] [EVENTS]   (after building zelo-mqtt, zelo-sim, zelo-api)
set -euo pipefail
cd "$(dirname "$0")/.."
devices=${1:-10000}
events=${2:-1000000}
build=${BUILD:-build/release}
mqtt=$build/mqtt/zelo-mqtt
sim=$build/sim/zelo-sim
api=$build/cli/zelo-api
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
work=$(mktemp -d)
[ -n "${KEEP:-}" ] && echo "work: $work" >&2
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc; }
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_until() {  # wait_until SECONDS command...: polls every 50 ms
  local limit=$1; shift
  for _ in $(seq $((limit * 20))); do "$@" && return 0; sleep 0.05; done
  return 1
}

start_broker() {
  broker_port=$(free_port)
  printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nmax_queued_messages 0\nmax_queued_bytes 0\n' \
    "$broker_port" >"$work/mosquitto.conf"
  "$mosquitto" -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
  pids+=($!)
  wait_until 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$broker_port" 2>/dev/null
}

start_sim() {
  "$sim" --port 0 --tick-ms 0 --devices "$devices" >"$work/sim.env" 2>"$work/sim.err" &
  pids+=($!)
  sim_ready() { [ "$(wc -l <"$work/sim.env")" -ge 3 ]; }
  wait_until 30 sim_ready
  set -a; . "$work/sim.env"; set +a
}

flood() {  # flood N: N property changes in requests of at most 100000
  local left=$1 n
  while [ "$left" -gt 0 ]; do
    n=$((left > 100000 ? 100000 : left))
    curl -s -o /dev/null -X POST "$ZELO_BASE_URL/_sim/flood" -d "{\"count\":$n}"
    left=$((left - n))
  done
}

start_broker
start_sim

# 1. Start-up with DEVICES devices.
mosquitto_sub -p "$broker_port" -t 'zelo/+' -C "$devices" >/dev/null &
sub=$!
sleep 0.3
t0=$(now)
"$mqtt" --broker "mqtt://127.0.0.1:$broker_port" --refresh 86400 \
  --log-level warning 2>"$work/bridge.err" &
bridge=$!
pids+=($bridge)
wait "$sub"
t1=$(now)
startup=$(elapsed "$t0" "$t1")

# 2. EVENTS events through the bridge. The flood counts i from 0 over the devices in
# turn, so the last event sets its device's value to EVENTS-1 at index (EVENTS-1) % DEVICES.
wait_until 10 bash -c "curl -s $ZELO_BASE_URL/_sim/status | grep -q '\"ws_clients\":1'"
last_id=$(curl -s "$ZELO_BASE_URL/v1.0/end-user/devices/all" -H "authorization: Bearer $ZELO_API_KEY" |
  /usr/bin/python3 -c "import json,sys; d=json.load(sys.stdin)['result']; print(d[($events-1)%len(d)]['id'])")
final=":$((events - 1))[,}]"
stdbuf -oL mosquitto_sub -p "$broker_port" -t "zelo/$last_id" >"$work/bridge.seen" &
sub=$!
pids+=($sub)
sleep 0.3
t0=$(now)
flood "$events"
wait_until 120 grep -q "$final" "$work/bridge.seen" || echo "bridge: last event not seen" >&2
t1=$(now)
kill "$sub"
bridge_events=$(elapsed "$t0" "$t1")
# The peak resident size so far, from the kernel, before the bridge is stopped.
peak_kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$bridge/status")
kill -TERM "$bridge"; wait "$bridge" 2>/dev/null || true

# The same events through the pipeline, on one topic.
stdbuf -oL mosquitto_sub -p "$broker_port" -t zelo/events >"$work/pipeline.seen" &
sub=$!
pids+=($sub)
"$api" subscribe --events property 2>/dev/null > >(mosquitto_pub -p "$broker_port" -l -t zelo/events) &
pipe=$!
pids+=($pipe)
# The bridge's was the first message-service connection; the pipeline's is the second.
wait_until 10 bash -c "curl -s $ZELO_BASE_URL/_sim/status | grep -q '\"ws_connections\":2'"
sleep 0.3
t0=$(now)
flood "$events"
wait_until 120 grep -q "\"value\":$((events - 1))}" "$work/pipeline.seen" || echo "pipeline: last event not seen" >&2
t1=$(now)
kill "$sub"
pipeline_events=$(elapsed "$t0" "$t1")
kill -INT "$pipe" 2>/dev/null || true

printf 'start-up, %s devices: every state published in %.2f s\n' "$devices" "$startup"
printf '%s events: bridge %.2f s (%.0f/s), pipeline %.2f s (%.0f/s)\n' "$events" "$bridge_events" \
  "$(echo "$events / $bridge_events" | bc -l)" "$pipeline_events" "$(echo "$events / $pipeline_events" | bc -l)"
printf 'bridge peak memory over both: %.1f MiB\n' "$(echo "$peak_kib / 1024" | bc -l)"

#!/usr/bin/env bash
# A rehearsal at auditorium scale: lumaro-devstack (stand-in bus and show runner) on two cores,
# lumaro-swarm playing the show with 100, 300 and 1,000 players at 10 inputs per second each,
# and the figures beside the targets.
#
#   bench/swarm/swarm_bench.sh [BUILD_DIR] [SECONDS]     (default build/default, 20 s per size)
#   SIZES="100 300 1000" RATE=10 SERVER_CPUS=0,1 SWARM_CPUS=2-5 bench/swarm/swarm_bench.sh
#
# The devstack runs under `taskset -c $SERVER_CPUS`; the swarm, which stands for the audience's
# phones, under `taskset -c $SWARM_CPUS` (set it to the same cores to load them with both).
set -euo pipefail
BUILD=${1:-build/default}
SECONDS_PER_SIZE=${2:-20}
SIZES=${SIZES:-100 300 1000}
RATE=${RATE:-10}
SERVER_CPUS=${SERVER_CPUS:-0,1}
CORES=$(nproc)
if [ -z "${SWARM_CPUS:-}" ]; then
  if [ "$CORES" -ge 4 ]; then SWARM_CPUS=2-$((CORES - 1)); else SWARM_CPUS=0-$((CORES - 1)); fi
fi
DEVSTACK=$BUILD/devstack/lumaro-devstack
SWARM=$BUILD/tools/lumaro-swarm
for tool in "$DEVSTACK" "$SWARM"; do
  [ -x "$tool" ] || { echo "missing $tool (build first)"; exit 1; }
done
WORK=$(mktemp -d)
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
TICKS=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

printf 'devstack on cores %s, swarm on cores %s, %s inputs/s per player, %s s per size\n\n' \
  "$SERVER_CPUS" "$SWARM_CPUS" "$RATE" "$SECONDS_PER_SIZE"
ROWS=()
for n in $SIZES; do
  taskset -c "$SERVER_CPUS" "$DEVSTACK" --settings-out "$WORK/settings.json" --join-code BENCH1 \
    --lobby-seconds 1 > "$WORK/devstack.out" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 1 200); do grep -q "settings written" "$WORK/devstack.out" && break; sleep 0.05; done
  grep -q "settings written" "$WORK/devstack.out" || { cat "$WORK/devstack.out"; exit 1; }
  before=$(cpu_ticks "$SERVER_PID")
  start=$(date +%s.%N)
  taskset -c "$SWARM_CPUS" "$SWARM" --settings "$WORK/settings.json" --join BENCH1 --players "$n" \
    --rate "$RATE" --duration "$SECONDS_PER_SIZE" --json > "$WORK/swarm.json" 2> "$WORK/swarm.err" || true
  after=$(cpu_ticks "$SERVER_PID")
  end=$(date +%s.%N)
  kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true; SERVER_PID=""
  result=$(tail -1 "$WORK/swarm.json")
  ROWS+=("$(python3 - "$n" "$((after - before))" "$TICKS" "$start" "$end" "$result" <<'PY'
import json, sys
n, ticks, hz, start, end = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
cpu = 100.0 * ticks / hz / (end - start)
r = json.loads(sys.argv[6])
lat = r.get("latencyMs") or {}
f = lambda k: "%.2f" % lat[k] if k in lat else "n/a"
lost = (r.get("lostToRoom") or 0) + r.get("lostToPlayers", 0)
print("%6s %7s %8.0f %7s %7s %7s %6s %9.0f %9.0f %9.0f" % (
    n, r["joined"], r["inputsPerSecond"], f("median"), f("p99"), f("max"), lost,
    r["memoryPerPlayerKB"], cpu, r["cpuPercent"]))
PY
)")
done
printf '%6s %7s %8s %7s %7s %7s %6s %9s %9s %9s\n' players joined "inputs/s" "med ms" "p99 ms" "max ms" lost \
  "KB/player" "bus+show" "swarm"
printf '%6s %7s %8s %7s %7s %7s %6s %9s %9s %9s\n' "" "" "" "" "" "" "" "" "CPU %" "CPU %"
for row in "${ROWS[@]}"; do echo "$row"; done
printf '%6s %7s %8s %7s %7s %7s %6s %9s\n' target all "" "" "<= 20" "" 0 "<= 256"
echo "(CPU % is of one core; inputs/s counts only while every player was in; inputs stop between games)"

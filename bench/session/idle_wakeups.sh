#!/usr/bin/env bash
# The headless player as a whole process against a devstack serving the room without a show:
# the time between its ConnectingToRMB and ConnectedToRMB lines, then its main thread's wake-ups
# (context switches) and CPU per second while it sits connected and nothing happens.
#
#   bench/session/idle_wakeups.sh [--window] [BUILD_DIR] [IDLE_SECONDS]   (default build/default, 10 s)
#
# --window measures the window app instead (its web view showing the room's web client); it needs a
# display: `xvfb-run -a dbus-run-session -- bench/session/idle_wakeups.sh --window`.
set -euo pipefail
MODE=headless
if [[ ${1:-} == --window ]]; then
  MODE=window
  shift
fi
BUILD=${1:-build/default}
IDLE=${2:-10}
DEVSTACK=${DEVSTACK:-$BUILD/devstack/lumaro-devstack}
LUMARO=${LUMARO:-$BUILD/app/lumaro}
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  [[ -n ${KEEP:-} ]] || rm -rf "$WORK"
}
trap cleanup EXIT
"$DEVSTACK" --settings-out "$WORK/settings.json" --join-code IDLE42 --no-show > "$WORK/devstack.out" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 200); do grep -q "settings written" "$WORK/devstack.out" && break; sleep 0.05; done
if [[ $MODE == window ]]; then
  APP=("${WINDOW:-$BUILD/app/lumaro-window}")
else
  APP=("$LUMARO" --headless)
fi
"${APP[@]}" --env local --settings "$WORK/settings.json" --data-dir "$WORK/data" --join IDLE42 \
  > "$WORK/player.out" 2>&1 &
PLAYER=$!
PIDS+=($PLAYER)
for _ in $(seq 1 400); do grep -q "ConnectedToRMB" "$WORK/player.out" && break; sleep 0.05; done
grep -q "ConnectedToRMB" "$WORK/player.out" || { cat "$WORK/player.out"; exit 1; }
sleep 2  # the join's last answers go by
switches() { awk '/ctxt_switches/ {s += $2} END {print s}' "/proc/$PLAYER/task/$PLAYER/status"; }
ticks() { awk '{print $14 + $15}' "/proc/$PLAYER/task/$PLAYER/stat"; }
s0=$(switches); t0=$(ticks)
sleep "$IDLE"
s1=$(switches); t1=$(ticks)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$PLAYER/status")
python3 - "$WORK/player.out" "$s0" "$s1" "$t0" "$t1" "$(getconf CLK_TCK)" "$IDLE" "$rss" "$MODE" <<'PY'
import re, sys
out, s0, s1, t0, t1, hz, idle, rss, mode = sys.argv[1:]
times = {}
for line in open(out):
    m = re.match(r"\[\s*([\d.]+)s\] status\s+\d+ (\w+)", line)
    if m and m.group(2) not in times:
        times[m.group(2)] = float(m.group(1))
hs = (times["ConnectedToRMB"] - times["ConnectingToRMB"]) * 1e3
idle = float(idle)
print("%s player, connected, no show running" % mode)
print("%-50s %8.1f ms   (target < 2 ms; the lines have 1 ms steps)" % ("handshake: ConnectingToRMB -> ConnectedToRMB", hs))
print("%-50s %8.1f /s   (target ~0)" % ("main-thread wake-ups while idle", (int(s1) - int(s0)) / idle))
print("%-50s %8.2f %% of a core" % ("main-thread CPU while idle", 100.0 * (int(t1) - int(t0)) / int(hz) / idle))
print("%-50s %8.1f MB" % ("resident memory", int(rss) / 1024))
PY

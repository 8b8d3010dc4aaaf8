#!/usr/bin/env bash
# SIGTERM and SIGINT stop the headless app cleanly every time, whatever threads its libraries
# started: exit code 0 and the stop entry in the run's log. Each signal lands at a random moment
# once the handlers are installed (during start-up, or while the loop waits).
# Usage: stop_signals.sh LUMARO [RUNS]
set -euo pipefail
LUMARO=$1
RUNS=${2:-100}
DATA=$(mktemp -d)
trap 'rm -rf "$DATA"' EXIT

# Whether the process has a handler for the signal (its bit in SigCgt of /proc/PID/status).
catches() {
  local mask
  mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2>/dev/null) || return 1
  [ -n "$mask" ] && (( (16#$mask >> ($2 - 1)) & 1 ))
}

clean=0
for i in $(seq 1 "$RUNS"); do
  if (( i % 2 )); then sig=TERM; num=15; else sig=INT; num=2; fi
  "$LUMARO" --headless --data-dir "$DATA/$i" --run-for 60 >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 2000); do
    catches "$pid" "$num" && break
    sleep 0.005
  done
  sleep "0.0$((RANDOM % 10))"
  kill -s "$sig" "$pid"
  code=0
  wait "$pid" || code=$?
  log=$(ls "$DATA/$i"/Logs/*.log 2>/dev/null | head -1 || true)
  if [ "$code" -eq 0 ] && [ -n "$log" ] && grep -q "App: stop requested by SIG$sig" "$log"; then
    clean=$((clean + 1))
  else
    echo "run $i (SIG$sig): exit $code, log ${log:-missing}"
  fi
  rm -rf "$DATA/$i"
done
echo "clean stops: $clean of $RUNS"
[ "$clean" -eq "$RUNS" ]

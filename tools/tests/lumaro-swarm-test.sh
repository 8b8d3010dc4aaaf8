#!/usr/bin/env bash
# A small rehearsal: lumaro-swarm plays the devstack's show with a few players; every player gets
# in, the room receives every input, nobody misses a broadcast; SIGINT ends a run early with the
# table.
set -euo pipefail
SWARM=$1
DEVSTACK=$2
WORK=$(mktemp -d)
SERVER_PID=""
cleanup() {
    if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$WORK"/*.out "$WORK"/*.err >&2 2>/dev/null || true; exit 1; }

"$DEVSTACK" --settings-out "$WORK/settings.json" --join-code SWARMT --lobby-seconds 0 > "$WORK/devstack.out" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 200); do grep -q "settings written" "$WORK/devstack.out" && break; sleep 0.05; done
grep -q "settings written" "$WORK/devstack.out" || fail "the devstack did not start"

"$SWARM" --settings "$WORK/settings.json" --join SWARMT --players 12 --rate 20 --duration 4 --json \
    > "$WORK/swarm.out" 2> "$WORK/swarm.err" || fail "the swarm failed"
python3 - "$(tail -1 "$WORK/swarm.out")" <<'PY' || fail "unexpected figures"
import json, sys
r = json.loads(sys.argv[1])
assert r["joined"] == 12, r
assert r["inputsSent"] > 0, r
assert r["roomInputs"] == r["inputsSent"], r
assert r["lostToRoom"] == 0 and r["lostToPlayers"] == 0, r
assert r["controllerMessages"] > 0, r
assert "p99" in r["latencyMs"], r
PY

# Without a duration it plays until the show ends; SIGINT stops it with the table.
"$SWARM" --settings "$WORK/settings.json" --join SWARMT --players 3 > "$WORK/interrupted.out" 2>&1 &
SWARM_PID=$!
for _ in $(seq 1 100); do grep -q "joined 3/3" "$WORK/interrupted.out" && break; sleep 0.05; done
kill -INT "$SWARM_PID"
wait "$SWARM_PID" || fail "the interrupted swarm failed"
grep -q "players joined *3 of 3" "$WORK/interrupted.out" || fail "no table after SIGINT"
echo ok

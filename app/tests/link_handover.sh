#!/usr/bin/env bash
# A join link given to a second start reaches the running window, which joins the room; the second
# start ends at once. Run under a virtual display and a private session bus.
set -euo pipefail
LUMARO=$1
DEVSTACK=$2
WORK=$(mktemp -d)
export XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache XDG_CONFIG_HOME=$WORK/config XDG_CONFIG_DIRS=$WORK/none
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "link_handover: $*"; for f in "$WORK"/*.log; do echo "== $f"; tail -n 30 "$f"; done; exit 1; }

"$DEVSTACK" --settings-out "$WORK/local.json" --join-code LINK42 --lobby-seconds 60 >"$WORK/devstack.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$WORK/local.json" ] && break; sleep 0.1; done
[ -s "$WORK/local.json" ] || fail "the devstack did not start"

"$LUMARO" --env local --settings "$WORK/local.json" >"$WORK/first.log" 2>&1 &
first=$!
pids+=($first)
owned=false
for _ in $(seq 150); do
  if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner com.lumaro.lumaro 2>/dev/null | grep -q true; then
    owned=true
    break
  fi
  sleep 0.1
done
$owned || fail "the first window did not take the application's name"

"$LUMARO" --env local --settings "$WORK/local.json" 'lumaro://join?joincode=LINK42' >"$WORK/second.log" 2>&1 ||
  fail "the second start failed"
grep -q "handed over to the running window" "$WORK/second.log" || fail "the second start did not hand over"
for _ in $(seq 300); do grep -q "status  9 ConnectedToRMB" "$WORK/first.log" && break; sleep 0.1; done
grep -q "status  9 ConnectedToRMB" "$WORK/first.log" || fail "the running window did not join"
# The log reaches its file when the app stops.
kill -TERM "$first"
wait "$first" || fail "the window did not stop cleanly"
grep -q "DeepLinkHandler: OnDynamicLinkReceived - lumaro://join?joincode=LINK42" "$XDG_DATA_HOME"/lumaro/Logs/*.log ||
  fail "the link did not arrive as given"
echo "ok: the link reached the running window, which joined"

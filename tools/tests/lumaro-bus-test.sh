#!/usr/bin/env bash
# Drives lumaro-bus against the stand-in bus server: connect, see the connected line, send to the
# room, see the frame arrive at the server.
set -euo pipefail
TOOL=$1
SERVER=$2
WORK=$(mktemp -d)
SERVER_PID=""
cleanup() {
    if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; echo "--- server:" >&2; cat "$WORK/server.out" >&2 || true; exit 1; }

# Waits up to 5 s for a line matching the pattern in a file.
wait_for() {
    local file=$1 pattern=$2
    for _ in $(seq 1 500); do
        if grep -qF -- "$pattern" "$file" 2>/dev/null; then return 0; fi
        sleep 0.01
    done
    return 1
}

"$SERVER" > "$WORK/server.out" &
SERVER_PID=$!
wait_for "$WORK/server.out" "port " || fail "the server did not start"
PORT=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$WORK/server.out")

"$TOOL" --help | grep -q "send-room TEXT" || fail "--help does not document the commands"

mkfifo "$WORK/in"
"$TOOL" connect "127.0.0.1:$PORT" --peer player --info hello < "$WORK/in" > "$WORK/tool.out" &
TOOL_PID=$!
exec 3> "$WORK/in"

wait_for "$WORK/tool.out" '{"event":"connected","peerId":1}' || fail "no connected line: $(cat "$WORK/tool.out")"
# The handshake carried the connection info: 00 01, then "hello" as a string.
wait_for "$WORK/server.out" '"hex":"00 01 05 00 00 00 68 65 6C 6C 6F"' || fail "no handshake at the server"

echo "send-room hello room" >&3
wait_for "$WORK/tool.out" '{"event":"command","command":"send-room","ok":true}' || fail "send-room was not accepted: $(cat "$WORK/tool.out")"
# Forward to the room (01 00 00 00 00 00 00), then Data (02) and the text.
wait_for "$WORK/server.out" '"hex":"01 00 00 00 00 00 00 02 68 65 6C 6C 6F 20 72 6F 6F 6D"' || fail "the frame did not reach the server"

echo "bogus" >&3
wait_for "$WORK/tool.out" '"ok":false' || fail "an unknown command was not refused"

echo "quit" >&3
exec 3>&-
wait "$TOOL_PID" || fail "lumaro-bus did not exit cleanly"
grep -q '{"event":"state","state":"Connected"}' "$WORK/tool.out" || fail "no state line"
echo "lumaro-bus test passed"

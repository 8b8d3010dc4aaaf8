#!/usr/bin/env bash
# An installed tree works wherever it is put: installed into one prefix and moved to another,
# the stand-ins serve their own demo show and settings template, and the app finds its packaged
# settings and joins the room, from a folder outside the source and build trees.
set -euo pipefail
BUILD=$1
WORK=$(mktemp -d)
trap 'kill $DEVSTACK 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$WORK"' EXIT
DEVSTACK=
cmake --install "$BUILD" --prefix "$WORK/first" >/dev/null
mv "$WORK/first" "$WORK/moved"
PREFIX=$WORK/moved
cd "$WORK"
export XDG_CONFIG_HOME=$WORK/config XDG_CONFIG_DIRS=$WORK/none
fail() { echo "prefix-test: $*"; exit 1; }

"$PREFIX/bin/lumaro-devstack" --settings-out "$WORK/local.json" --join-code PREFIX1 --lobby-seconds 60 \
  >devstack.log 2>&1 &
DEVSTACK=$!
for _ in $(seq 100); do [ -s "$WORK/local.json" ] && break; sleep 0.1; done
[ -s "$WORK/local.json" ] || { cat devstack.log; fail "the installed devstack did not start"; }
grep -q "demo show from $PREFIX/share/lumaro/demo\$" devstack.log || { cat devstack.log; fail "demo show not from the prefix"; }

# The packaged settings, without --settings.
"$PREFIX/bin/lumaro" --headless --data-dir "$WORK/plain" --run-for 0 || fail "packaged settings not usable"
grep -q "App: resources $PREFIX/share/lumaro/resources, settings $PREFIX/share/lumaro/resources/settings.json" \
  "$WORK"/plain/Logs/*.log || { cat "$WORK"/plain/Logs/*.log; fail "resources not from the prefix"; }

# The join, with the templates and pictures the installed devstack serves.
"$PREFIX/bin/lumaro" --headless --data-dir "$WORK/data" --env local --settings "$WORK/local.json" \
  --join PREFIX1 --run-for 10 >play.log 2>&1 &
APP=$!
for _ in $(seq 100); do grep -q "joined room .* (Demo Auditorium)" play.log && break; sleep 0.1; done
kill -TERM $APP 2>/dev/null || true
wait $APP || true
grep -q "joined room .* (Demo Auditorium)" play.log || { cat play.log; fail "the installed app did not join"; }
echo ok

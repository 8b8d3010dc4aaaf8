#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job: the stand-in services with the demo show, and
# the app joining that show. With a display the app opens its window and plays in the real web
# view (close the window to stop); without one it plays in the web view under a virtual display for
# a minute and saves PNG snapshots of the game; HEADLESS=1 plays headless to the show's end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target lumaro lumaro-devstack

WORK=$(mktemp -d)
DATA_DIR=${DATA_DIR:-$WORK/data}
JOIN_CODE=${JOIN_CODE:-DEMO42}
build/default/devstack/lumaro-devstack --settings-out "$WORK/settings.json" --join-code "$JOIN_CODE" \
  --lobby-seconds 2 >"$WORK/devstack.log" 2>&1 &
DEVSTACK=$!
trap 'kill $DEVSTACK 2>/dev/null || true; wait $DEVSTACK 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -s "$WORK/settings.json" ] && break
  sleep 0.1
done
[ -s "$WORK/settings.json" ] || { cat "$WORK/devstack.log"; echo "run: the stand-in services did not start"; exit 1; }
sed -n '1,4p' "$WORK/devstack.log"

APP=(build/default/app/lumaro --data-dir "$DATA_DIR" --env local --settings "$WORK/settings.json" --join "$JOIN_CODE")
if [ -n "${HEADLESS:-}" ]; then
  "${APP[@]}" --headless "$@"
elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "${APP[@]}" "$@"
else
  echo "run: no display; playing under a virtual display, snapshots in $WORK/snapshots"
  xvfb-run -a dbus-run-session -- "${APP[@]}" --snapshot-dir "$WORK/snapshots" --run-for "${RUN_FOR:-60}" "$@" \
    2> >(grep -v -e dbus-daemon -e SpiRegistry >&2)
  ls "$WORK/snapshots"/*.png
fi
echo "run: the app's log is in $DATA_DIR/Logs"

#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job: the stand-in services with the demo show,
# and the app joining that show headless and playing it to the end.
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

build/default/app/lumaro --headless --data-dir "$DATA_DIR" --env local --settings "$WORK/settings.json" \
  --join "$JOIN_CODE" "$@"
echo "run: the app's log is in $DATA_DIR/Logs"

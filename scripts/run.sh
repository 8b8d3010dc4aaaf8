#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job: the headless app.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target lumaro
DATA_DIR=${DATA_DIR:-$HOME/.local/share/lumaro-demo}
exec build/default/app/lumaro --headless --data-dir "$DATA_DIR" --run-for "${RUN_FOR:-5}" "$@"

#!/usr/bin/env bash
# kill -9 during joins with large packages, then a count of package folders left half unpacked
# where the app would use them. Run by hand:
#
#   bench/assets/kill_during_joins.sh build/default/app/lumaro build/default/devstack/lumaro-devstack \
#       build/default/devstack/demo-content 200
#
# The demo packages get large incompressible files (8 MB in each template, 24 MB of pictures in
# the web assets), so a kill often lands in the middle of an unpack. Every fourth run starts from
# an empty data folder (a first install, when everything is unpacked); the runs between keep it,
# as a phone keeps its cache, and find what the killed run left. After each kill every package
# folder the next start would use is checked against its zip: a template folder that exists must
# be whole, and web assets marked as unpacked must be whole. A last run without a kill must leave
# everything whole.
set -euo pipefail
LUMARO=$(realpath "$1")
DEVSTACK=$(realpath "$2")
CONTENT=$(realpath "$3")
RUNS=${4:-200}
WORK=$(mktemp -d)
cleanup() {
  [ -n "${STACK_PID:-}" ] && kill "$STACK_PID" 2>/dev/null && wait "$STACK_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

cp -r "$CONTENT" "$WORK/content"
for package in buzzer quiz; do
  mkdir -p "$WORK/add/$package/media"
  head -c $((8 << 20)) /dev/urandom >"$WORK/add/$package/media/clip.bin"
  (cd "$WORK/add/$package" && zip -q -0 -r "$WORK/content/packages/$package.zip" media)
done
mkdir -p "$WORK/add/assets/WebClient/common/img"
for n in 1 2 3; do head -c $((8 << 20)) /dev/urandom >"$WORK/add/assets/WebClient/common/img/large-$n.bin"; done
(cd "$WORK/add/assets" && zip -q -0 -r "$WORK/content/packages/webclientassets.zip" WebClient)

"$DEVSTACK" --content-dir "$WORK/content" --settings-out "$WORK/settings.json" --join-code KILL99 \
  --no-show >"$WORK/devstack.log" 2>&1 &
STACK_PID=$!
for _ in $(seq 1 200); do grep -q "running" "$WORK/devstack.log" 2>/dev/null && break; sleep 0.05; done

DATA="$WORK/data"
# Package folders the next start would use and that do not match their zip, one line each.
check() {
  python3 - "$WORK/content/packages" "$DATA" <<'PY'
import sys, zipfile, os, zlib
packages, data = sys.argv[1], sys.argv[2]
broken = []
def whole(zip_path, root, prefix=""):
    with zipfile.ZipFile(zip_path) as z:
        for info in z.infolist():
            if info.is_dir() or "DS_Store" in info.filename:
                continue
            path = os.path.join(root, info.filename[len(prefix):])
            try:
                with open(path, "rb") as f:
                    if zlib.crc32(f.read()) & 0xFFFFFFFF != info.CRC:
                        return False
            except OSError:
                return False
    return True
for name in ("buzzer", "quiz"):
    folder = os.path.join(data, "WebClient", "games", name)
    if os.path.isdir(folder) and not whole(os.path.join(packages, name + ".zip"), folder):
        broken.append("template " + name)
if os.path.exists(os.path.join(data, ".webassets-unpacked")) and \
        not whole(os.path.join(packages, "webclientassets.zip"), data):
    broken.append("web assets")
print("\n".join(broken))
PY
}

kills=0 halfInUse=0 interrupted=0
for i in $(seq 1 "$RUNS"); do
  (( i % 4 == 1 )) && rm -rf "$DATA"
  "$LUMARO" --headless --env local --settings "$WORK/settings.json" --data-dir "$DATA" --join KILL99 \
    >/dev/null 2>&1 &
  pid=$!
  sleep "$((RANDOM % 2)).$((RANDOM % 10))"
  kill -9 "$pid" 2>/dev/null && kills=$((kills + 1)) || true
  wait "$pid" 2>/dev/null || true
  # The kill landed in an unpack when it left a partial folder or file behind.
  if [ -n "$(find "$DATA" -name '.*.partial' -o -name '.*.unzipping' 2>/dev/null | head -1)" ]; then
    interrupted=$((interrupted + 1))
  fi
  found=$(check)
  if [ -n "$found" ]; then
    halfInUse=$((halfInUse + 1))
    echo "after kill $i: $found"
  fi
done

# A run left alone joins (status 9) and must leave every package whole.
"$LUMARO" --headless --env local --settings "$WORK/settings.json" --data-dir "$DATA" --join KILL99 \
  >"$WORK/last.out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do grep -q "status  9" "$WORK/last.out" && break; sleep 0.1; done
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
final=$(check)
missing=""
for name in buzzer quiz; do [ -d "$DATA/WebClient/games/$name" ] || missing="$missing template $name"; done
[ -f "$DATA/.webassets-unpacked" ] || missing="$missing web-assets-mark"

echo "kills: $kills of $RUNS runs"
echo "kills that landed in an unpack (partial folders or files left behind): $interrupted"
echo "runs after which a half-unpacked folder was in use: $halfInUse"
echo "after a last full join: ${final:-everything whole}${missing:+; missing:$missing}"
[ "$halfInUse" -eq 0 ] && [ -z "$final" ] && [ -z "$missing" ]

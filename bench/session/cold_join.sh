#!/usr/bin/env bash
# A cold headless join as a whole process beside fetching the same files with curl --parallel,
# checking them with md5sum and unpacking the packages with unzip, measured in one run.
#
#   bench/session/cold_join.sh [BUILD_DIR] [RUNS]          (default build/default, 11 runs)
#   bench/session/cold_join.sh --commands [BUILD_DIR]      (print both commands, keep the devstack
#                                                          up until Ctrl+C, for an outside timer)
#
# The join: `lumaro --headless --env local --join CODE` in a fresh data directory (a guest token,
# every package and picture downloaded) against a devstack serving the room without a show, from
# the start of the process until it prints ConnectedToRMB, then stopped with SIGTERM and waited
# for (the player leaves cleanly). The reference fetches the files the join stored in its web
# asset store, from the same stand-in storage, all at once. Runs alternate (join, reference, ...),
# so a machine drifting in speed moves both. Pin it for steadier figures: `taskset -c 2,3 ...`.
set -euo pipefail
COMMANDS_ONLY=0
if [[ ${1:-} == --commands ]]; then
  COMMANDS_ONLY=1
  shift
fi
BUILD=$(realpath "${1:-build/default}")
RUNS=${2:-11}
DEVSTACK=${DEVSTACK:-$BUILD/devstack/lumaro-devstack}
LUMARO=${LUMARO:-$BUILD/app/lumaro}
CODE=COLDJN
WORK=$(mktemp -d)
DEVSTACK_PID=
cleanup() {
  if [[ -n $DEVSTACK_PID ]]; then
    kill "$DEVSTACK_PID" 2>/dev/null || true
    wait "$DEVSTACK_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$DEVSTACK" --settings-out "$WORK/settings.json" --join-code "$CODE" --no-show >"$WORK/devstack.out" 2>&1 &
DEVSTACK_PID=$!
for _ in $(seq 1 200); do grep -q "settings written" "$WORK/devstack.out" && break; sleep 0.05; done
grep -q "settings written" "$WORK/devstack.out" || { cat "$WORK/devstack.out"; exit 1; }
BASE=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["environments"]["local"]["base_url"])' \
  "$WORK/settings.json")

# The join, as one command: its own fresh data directory each time. The same /bin/sh as the
# reference's runs it, so the two differ in what they run, not in their shells' start-ups. The
# player's first line is its process id (the shell that prints it becomes the player); its output
# is read to the end, so the pipeline ends once the player has exited.
mkdir -p "$WORK/runs"
cat >"$WORK/join.sh" <<EOF
#!/bin/sh
data=\$(mktemp -d -p "$WORK/runs")
sh -c 'echo \$\$; exec "\$0" "\$@" 2>&1' "$LUMARO" --headless --env local --settings "$WORK/settings.json" \\
  --data-dir "\$data" --join "$CODE" | {
  read -r pid
  grep -q -m1 ConnectedToRMB || exit 1
  kill -TERM "\$pid"
  while read -r _; do :; done  # what the player writes until it has left
}
EOF
chmod +x "$WORK/join.sh"

# One join tells which files the player fetches: everything in its web asset store.
"$WORK/join.sh" || { echo "cold_join: the join did not reach ConnectedToRMB" >&2; exit 1; }
STORE=$(ls -d "$WORK"/runs/*/WebAssetStore)
CURL_ARGS=()
MD5_FILES=()
UNZIPS=()
n=0
while IFS= read -r file; do
  rel=${file#"$STORE"/}
  n=$((n + 1))
  CURL_ARGS+=(-o "f$n" "$BASE/storage/$rel")
  MD5_FILES+=("f$n")
  # Packages are zips; pictures are not.
  if [[ $(head -c 4 "$file" | od -An -tx1 | tr -d ' ') == 504b0304 ]]; then
    UNZIPS+=("unzip -qo f$n -d u$n")
  fi
done < <(find "$STORE" -type f | sort)
[[ $n -gt 0 ]] || { echo "cold_join: the join stored no files" >&2; exit 1; }
{
  echo '#!/bin/sh'
  echo 'set -e'
  echo "cd \"\$(mktemp -d -p \"$WORK/runs\")\""
  echo "curl -sSf --no-progress-meter --parallel --parallel-immediate --parallel-max 16 ${CURL_ARGS[*]}"
  echo "md5sum ${MD5_FILES[*]} >/dev/null"
  for u in "${UNZIPS[@]}"; do echo "$u"; done
} >"$WORK/reference.sh"
chmod +x "$WORK/reference.sh"

echo "cold headless join against curl --parallel + md5sum + unzip of the same $n files (${#UNZIPS[@]} packages)"
if [[ $COMMANDS_ONLY == 1 ]]; then
  echo "join:      $WORK/join.sh"
  echo "reference: $WORK/reference.sh"
  echo "(the devstack stays up until Ctrl+C)"
  wait "$DEVSTACK_PID"
  exit 0
fi

now() { date +%s%N; }
JOIN=()
REF=()
"$WORK/reference.sh"  # warm-up of the reference's programs
for _ in $(seq 1 "$RUNS"); do
  t0=$(now)
  "$WORK/join.sh" || { echo "cold_join: a join did not reach ConnectedToRMB" >&2; exit 1; }
  t1=$(now)
  "$WORK/reference.sh"
  t2=$(now)
  JOIN+=($(((t1 - t0) / 1000)))
  REF+=($(((t2 - t1) / 1000)))
  rm -rf "$WORK"/runs/*
done
python3 - "${JOIN[*]}" "${REF[*]}" <<'PY'
import statistics, sys
join = [int(x) / 1000 for x in sys.argv[1].split()]
ref = [int(x) / 1000 for x in sys.argv[2].split()]
ratios = [j / r for j, r in zip(join, ref)]
print("%-46s median %7.1f ms  (min %.1f, max %.1f)" % ("cold join, start -> ConnectedToRMB -> exit",
      statistics.median(join), min(join), max(join)))
print("%-46s median %7.1f ms  (min %.1f, max %.1f)" % ("reference: curl --parallel + md5sum + unzip",
      statistics.median(ref), min(ref), max(ref)))
print("%-46s median %7.2fx     (target <= 1.5x)" % ("ratio, run by run", statistics.median(ratios)))
PY

#!/usr/bin/env bash
# Two short headless runs leave two numbered log files, each starting with the header.
set -euo pipefail
LUMARO=$1
DATA=$(mktemp -d)
trap 'rm -rf "$DATA"' EXIT
"$LUMARO" --headless --data-dir "$DATA" --run-for 1
"$LUMARO" --headless --data-dir "$DATA" --run-for 1
DATE=$(date -u +%m-%d-%Y)
for n in 1 2; do
  f="$DATA/Logs/$n--$DATE.log"
  [ -f "$f" ] || { echo "missing $f"; ls -la "$DATA/Logs"; exit 1; }
  head -c 13 "$f" | grep -q '^App Version: ' || { echo "$f does not start with the header"; head -3 "$f"; exit 1; }
  grep -q 'App: run time over, stopping.' "$f" || { echo "$f lacks the stop entry"; exit 1; }
done
# The environment choice is kept between runs.
"$LUMARO" --headless --data-dir "$DATA" --env staging --run-for 0
"$LUMARO" --headless --data-dir "$DATA" --run-for 0
grep -q 'App: environment staging' "$DATA/Logs/4--$DATE.log" || { echo "environment not kept"; cat "$DATA/Logs/4--$DATE.log"; exit 1; }
# A bad environment name is refused with a clear message.
if "$LUMARO" --headless --data-dir "$DATA" --env nowhere --run-for 0 2>"$DATA/err"; then
  echo "unknown environment accepted"; exit 1
fi
grep -q 'unknown environment' "$DATA/err"
# A link the desktop hands over must be a join link with a code.
for link in 'lumaro://offer?joincode=X' 'lumaro://join?code=X' 'https://example.com/join?joincode=X'; do
  if "$LUMARO" --headless --data-dir "$DATA" --run-for 0 "$link" 2>"$DATA/err"; then
    echo "not a join link, accepted: $link"; exit 1
  fi
  grep -q 'not a join link' "$DATA/err"
done
# The data directory and its files hold personal data: only the user may read them, whatever the
# umask, and an older, wider data directory is narrowed.
umask 022
PRIVATE="$DATA/private-run"
"$LUMARO" --headless --data-dir "$PRIVATE" --run-for 0
mkdir -m 755 "$DATA/older"
"$LUMARO" --headless --data-dir "$DATA/older" --run-for 0
for dir in "$PRIVATE" "$PRIVATE/Logs" "$DATA/older"; do
  [ "$(stat -c %a "$dir")" = 700 ] || { echo "$dir is $(stat -c %a "$dir"), not 700"; exit 1; }
done
for f in "$PRIVATE"/Logs/*.log "$PRIVATE/preferences.sqlite"; do
  [ "$(stat -c %a "$f")" = 600 ] || { echo "$f is $(stat -c %a "$f"), not 600"; exit 1; }
done
echo ok

#!/usr/bin/env bash
# Starts lumaro-devstack from a shell, asks its routes with curl, and stops it with SIGTERM.
#   devstack_curl.sh PATH/TO/lumaro-devstack
set -euo pipefail
devstack=$1
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- devstack output:" >&2
  cat "$work/out.log" >&2 || true
  exit 1
}

guest_password=3f0c2a1e-9b8d-4c7e-a6f5-0d1e2f3a4b5c
"$devstack" --settings-out "$work/settings.json" --join-code SHELL1 --guest-password "$guest_password" \
  >"$work/out.log" 2>&1 &
pid=$!

base=
for _ in $(seq 1 200); do
  base=$(sed -n 's/^lumaro-devstack: HTTP services at \(http[^ ]*\)$/\1/p' "$work/out.log")
  [ -n "$base" ] && grep -q 'running; stop with Ctrl-C' "$work/out.log" && break
  kill -0 "$pid" 2>/dev/null || fail "lumaro-devstack ended at start"
  sleep 0.05
done
[ -n "$base" ] || fail "no address printed"
grep -q 'lumaro://join?joincode=SHELL1' "$work/out.log" || fail "no join link printed"
[ "$(stat -c %a "$work/settings.json")" = 600 ] || fail "settings file not private"
grep -q "\"base_url\": \"$base\"" "$work/settings.json" || fail "settings file does not name $base"

auth=/auth/realms/Users/protocol/openid-connect
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }

token=$(curl -s -u "lumaro-guest:$guest_password" -d grant_type=client_credentials -d device_id=shell-device \
  -d nickname=Shell "$base$auth/token" | sed -n 's/.*"access_token":"\([^"]*\)".*/\1/p')
[ -n "$token" ] || fail "no guest token"
[ "$(code -u lumaro-guest:wrong -d grant_type=client_credentials -d device_id=x "$base$auth/token")" = 401 ] ||
  fail "a wrong guest password was taken"

join() { code -X PUT -H 'Content-Type: application/json' -d '{"id":"shell-device","nickname":"Shell","avatarId":1}' "$@"; }
[ "$(join -H "Authorization: Bearer $token" "$base/dispatch/app/join/SHELL1")" = 200 ] || fail "join refused"
[ "$(join -H "Authorization: Bearer $token" "$base/dispatch/app/join/NOPE99")" = 404 ] || fail "unknown code taken"
[ "$(join "$base/dispatch/app/join/SHELL1")" = 401 ] || fail "join without a token taken"

manifest=$(curl -s -H "Authorization: Bearer $token" "$base/packages/games/html")
grep -q '"Name":"webclient"' <<<"$manifest" || fail "template manifest without webclient: $manifest"
package=$(grep -o '"Url":"[^"]*"' <<<"$manifest" | head -1 | sed 's/"Url":"\(.*\)"/\1/')
curl -s -o "$work/package.zip" "$package" || fail "package download"
[ -s "$work/package.zip" ] || fail "empty package"

grep -q '"joinCode":"SHELL1"' <<<"$(curl -s "$base/control")" || fail "control API"
# A form post (what any web page may send) changes nothing; JSON does.
[ "$(code -X POST -d '{"path": "/dispatch", "status": 503, "count": 1}' "$base/control/faults")" = 415 ] ||
  fail "a form post was taken"
[ "$(code -X POST -H 'Content-Type: application/json' -d '{"path": "/dispatch", "status": 503, "count": 1}' \
  "$base/control/faults")" = 200 ] || fail "fault not taken"
[ "$(join -H "Authorization: Bearer $token" "$base/dispatch/app/join/SHELL1")" = 503 ] || fail "fault not applied"
[ "$(join -H "Authorization: Bearer $token" "$base/dispatch/app/join/SHELL1")" = 200 ] || fail "fault not used up"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "exit status $status after SIGTERM"
grep -q 'lumaro-devstack: stopping' "$work/out.log" || fail "no clean stop"
echo "devstack answered curl and stopped cleanly"

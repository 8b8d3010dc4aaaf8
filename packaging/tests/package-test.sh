#!/usr/bin/env bash
# The Debian package from a finished build: built with CPack, checked with lintian, its desktop
# file and metainfo validated. With LUMARO_INSTALL_TEST=1 as root (CI) it is also installed with
# apt-get, and a fresh ordinary user plays the demo show with the installed lumaro and
# lumaro-devstack from its home folder; nothing may be written outside that user's XDG folders.
#
#   packaging/tests/package-test.sh build/ci
set -euo pipefail
BUILD=$(cd "${1:?usage: package-test.sh BUILD_DIR}" && pwd)
APP_ID=com.lumaro.lumaro
JOIN_CODE=PKG42

say() { echo "package-test: $*"; }

cd "$BUILD"
rm -f lumaro_*.deb
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
DEB=$(echo lumaro_*.deb)
say "built $DEB"
dpkg-deb --field "$DEB" Version Depends | sed 's/^/  /'
lintian --fail-on error "$DEB"
contents=$(dpkg-deb --contents "$DEB")
for page in lumaro lumaro-devstack lumaro-bus lumaro-swarm; do
  grep -q "/usr/share/man/man1/$page.1.gz" <<<"$contents" || { say "no manual page for $page"; exit 1; }
done
desktop-file-validate "packaging/$APP_ID.desktop"
validate_metainfo() { appstreamcli validate --no-net "$1" >/dev/null || appstreamcli validate --no-net --explain "$1"; }
validate_metainfo "packaging/$APP_ID.metainfo.xml"

if [ "${LUMARO_INSTALL_TEST:-0}" != 1 ] || [ "$(id -u)" -ne 0 ]; then
  say "installing and the ordinary-user run need root and LUMARO_INSTALL_TEST=1 (set by .ci/run); skipped"
  exit 0
fi

# One install and test at a time on a shared machine.
exec 9>/tmp/lumaro-package-test.lock
flock 9
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 \
  "./$DEB" >apt.log 2>&1 || { cat apt.log; exit 1; }
say "installed: $(dpkg-query -W -f='${Package} ${Version}' lumaro)"
desktop-file-validate "/usr/share/applications/$APP_ID.desktop"
validate_metainfo "/usr/share/metainfo/$APP_ID.metainfo.xml"
help=$(lumaro --help)
grep -q -- '--join' <<<"$help" || { say "the installed lumaro --help lacks --join"; exit 1; }

USER_NAME=lumaro-pkgtest-$$
useradd --create-home --user-group --shell /bin/bash "$USER_NAME"
USER_ID=$(id -u "$USER_NAME")
HOME_DIR=$(getent passwd "$USER_NAME" | cut -d: -f6)
# The runtime folder a login session would have.
RUNTIME_DIR=/run/user/$USER_ID
install -d -m 0700 -o "$USER_NAME" -g "$USER_NAME" "$RUNTIME_DIR"
remove_user() {
  # Helpers the desktop session started (accessibility bus) may outlive it briefly.
  pkill -KILL -u "$USER_NAME" 2>/dev/null || true
  for _ in $(seq 50); do pgrep -u "$USER_NAME" >/dev/null || break; sleep 0.1; done
  userdel --remove "$USER_NAME" 2>/dev/null || say "could not remove the user $USER_NAME"
  rm -rf "$RUNTIME_DIR"
}
trap remove_user EXIT
START=$(mktemp)  # files made from now on are newer than this one

# As the user, from its home: the stand-ins write the app's settings into the user's
# configuration folder, where the app finds them without --settings. Then the headless app plays
# the demo show to its end, and a join link opened through the desktop (xdg-open, the desktop
# file's x-scheme-handler/lumaro) starts the window app on that join, under a virtual display.
runuser -u "$USER_NAME" -- env -i HOME="$HOME_DIR" USER="$USER_NAME" PATH=/usr/bin:/bin LANG=C.UTF-8 \
  XDG_RUNTIME_DIR="$RUNTIME_DIR" JOIN_CODE="$JOIN_CODE" APP_ID="$APP_ID" DISPLAY_NUMBER=$(($$ % 400 + 500)) \
  bash -euo pipefail -c '
  cd "$HOME"
  mkdir -p run "$HOME/.config/lumaro"
  lumaro-devstack --settings-out "$HOME/.config/lumaro/settings.json" --join-code "$JOIN_CODE" \
    --lobby-seconds 1 --show-speed 5 >run/devstack.log 2>&1 &
  devstack=$!
  trap "kill $devstack 2>/dev/null || true; wait $devstack 2>/dev/null || true" EXIT
  for _ in $(seq 100); do [ -s "$HOME/.config/lumaro/settings.json" ] && break; sleep 0.1; done
  [ -s "$HOME/.config/lumaro/settings.json" ] || { cat run/devstack.log; exit 1; }
  lumaro --headless --env local --join "$JOIN_CODE" >run/play.log 2>&1 || { cat run/play.log; exit 1; }
  grep -q "the show.s playlist ended" run/play.log || { cat run/play.log; exit 1; }
  tail -n 3 run/play.log

  [ "$(xdg-mime query default x-scheme-handler/lumaro)" = "$APP_ID.desktop" ] ||
    { echo "lumaro:// links are not handled by $APP_ID.desktop"; exit 1; }
  setsid xvfb-run -n "$DISPLAY_NUMBER" -s "-screen 0 1280x1024x24" dbus-run-session -- \
    xdg-open "lumaro://join?joincode=$JOIN_CODE" >run/open.log 2>&1 &
  session=$!
  for _ in $(seq 300); do grep -q "status  9 ConnectedToRMB" run/open.log && break; sleep 0.1; done
  # The window app stops cleanly on SIGTERM; xdg-open, the session bus and the display follow.
  app=$(pgrep -s "$session" -x lumaro-window || true)
  [ -z "$app" ] || kill -TERM $app
  # Never hang CI: whatever is left of the session goes after a grace period. (A finished job
  # stays a zombie until waited for, so ask the job table, not kill -0.)
  for _ in $(seq 150); do jobs -rp | grep -qx "$session" || break; sleep 0.1; done
  if jobs -rp | grep -qx "$session"; then
    kill -TERM -- -$session 2>/dev/null || true
    sleep 2
    kill -KILL -- -$session 2>/dev/null || true
  fi
  wait $session || true
  # A display stopped before its own clean-up leaves its lock files behind (they are not the app files).
  rm -f "/tmp/.X$DISPLAY_NUMBER-lock" "/tmp/.X11-unix/X$DISPLAY_NUMBER"
  grep -q "status  9 ConnectedToRMB" run/open.log || { cat run/open.log; echo "xdg-open did not join"; exit 1; }
  echo "xdg-open lumaro://join?joincode=$JOIN_CODE: the window app joined the room"
'

# Everything the user wrote lies in its XDG folders (or the run folder of this test). find fails
# on files other programs remove while it walks; what it printed still counts.
outside=$(find / /tmp /var/tmp /dev/shm /run -xdev \
  \( -path /proc -o -path /sys -o -path "$HOME_DIR" -o -path "$RUNTIME_DIR" \) -prune \
  -o -user "$USER_NAME" -print 2>/dev/null | sort -u || true)
inside=$(find "$HOME_DIR" -newer "$START" -type f | sed "s|^$HOME_DIR/||" |
  grep -v -e '^\.local/share/' -e '^\.cache/' -e '^\.config/' -e '^run/' || true)
rm -f "$START"
if [ -n "$outside$inside" ]; then
  say "written outside the XDG folders:"
  printf '%s\n' $outside $inside
  exit 1
fi
say "the installed programs ran as $USER_NAME, writing only in its XDG folders"

#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: packages already present are skipped; works as root or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang clang-format libclang-rt-14-dev python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libcli11-dev
  libcurl4-openssl-dev libmicrohttpd-dev libsqlite3-dev libzip-dev zip
  libssl-dev libpcre2-dev libsecret-1-dev libglib2.0-dev
  libqrencode-dev zlib1g-dev ngircd
  libzxing-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libgtk-4-dev libwebkitgtk-6.0-dev libadwaita-1-dev adwaita-icon-theme xvfb xauth dbus-daemon fonts-dejavu-core
  at-spi2-core libatspi2.0-dev libxtst-dev
  curl unzip ca-certificates procps
  wrk nginx-light
  help2man librsvg2-bin file lintian desktop-file-utils appstream xdg-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Tallomir needs. Idempotent: when all
# packages are present it does nothing (and never runs apt-get update).
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ make pkg-config ca-certificates
  # libraries
  nlohmann-json3-dev libtomlplusplus-dev libcurl4-openssl-dev libssl-dev
  libboost-dev libboost-system-dev libboost-thread-dev
  libsqlite3-dev libcli11-dev libfmt-dev libsecret-1-dev libglib2.0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3 locales
  chromium xvfb xauth libxtst-dev dbus dbus-x11 gnome-keyring gcr
)

# Node 20 may already come from elsewhere; only install Debian's when there is none.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if (( ${#missing[@]} == 0 )); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"

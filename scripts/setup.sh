#!/usr/bin/env bash
# Installs everything Quillon needs to build, test and run on Debian 12, as root.
# Safe to run again: packages already present are left alone.
# Usage: scripts/setup.sh [--dry-run]   (--dry-run: only print what would be installed)
set -euo pipefail
dry_run=false
[ "${1:-}" = "--dry-run" ] && dry_run=true

packages=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates openssl
  libboost-dev libboost-system-dev libssl-dev libcurl4-openssl-dev
  libsimdjson-dev nlohmann-json3-dev libtomlplusplus-dev libcli11-dev libfmt-dev
  tzdata libhowardhinnant-date-dev
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-user-session libglib2.0-bin
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libncurses-dev tmux
  clang libclang-rt-14-dev clang-tidy clang-format
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The TWS conformance test runs a public client under Node. A machine may have Node from elsewhere
# (with npm bundled); only what is missing as a command comes from Debian.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if $dry_run; then
  echo "${missing[*]}"
  exit 0
fi

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]}; run this script as root" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test (ctest) inside a private D-Bus
# session with an unlocked gnome-keyring Secret Service, so credential tests use the real store.
# Usage: scripts/test.sh [extra ctest arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLON_BUILD_DIR:-$root/build/test}

bash "$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build "$build" -j"$(nproc)"

# A throw-away home keeps the test keyring (and any config files) away from the user's own.
test_home=$(mktemp -d)
trap 'rm -rf "$test_home"' EXIT
export HOME="$test_home" XDG_DATA_HOME="$test_home/.local/share" XDG_RUNTIME_DIR="$test_home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export KEYRING_PASSWORD="quillon-test-keyring"

dbus-run-session -- sh -c '
  printf "%s" "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null &&
  gdbus wait --session --timeout 10 org.freedesktop.secrets &&
  ctest --test-dir "$0" --output-on-failure -j2 "$@"' "$build" "$@"

#!/usr/bin/env bash
# Installs what is missing, then for each test configuration configures, builds what it runs and
# runs its tests (ctest) inside a private D-Bus session with an unlocked gnome-keyring Secret
# Service, so credential tests use the real store.
# A configuration is a preset of CMakePresets.json, which says what it builds and which tests it
# runs with which sanitizer options. By default the ones CI runs:
#   asan  every test (conformance and script tests included) under AddressSanitizer + UBSan
#   tsan  the core, ibkr, dxtrade, sim, cli and tui (screen) tests under ThreadSanitizer
#   format clang-format over every C++ file, and no source file over 800 lines (scripts/format.sh)
#   tidy  clang-tidy over every C++ source (scripts/tidy.sh)
#   fuzz  every fuzz target for a few seconds (scripts/fuzz.sh --smoke; its own clang build)
# Others: debug, release (every test, no sanitizer).
# Usage: [QUILLON_TEST_CONFIGS="format asan tidy tsan fuzz"] scripts/test.sh [extra ctest arguments]
#   e.g. QUILLON_TEST_CONFIGS=debug scripts/test.sh -R Dxtrade
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
configs=${QUILLON_TEST_CONFIGS:-format asan tidy tsan fuzz}

bash "$root/scripts/setup.sh"
cd "$root"

# Configures, builds and tests one preset; the extra arguments go to ctest. (Called in a condition,
# where set -e does not apply, hence the explicit returns.)
run_preset() {
  local preset=$1
  shift
  cmake --preset "$preset" || return
  cmake --build --preset "$preset" || return

  # A throw-away home keeps the test keyring (and any config files) away from the user's own.
  local test_home
  test_home=$(mktemp -d) || return
  (
    trap 'rm -rf "$test_home"' EXIT
    export HOME="$test_home" XDG_DATA_HOME="$test_home/.local/share" XDG_RUNTIME_DIR="$test_home/run"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR" || exit 1
    export KEYRING_PASSWORD="quillon-test-keyring"
    dbus-run-session -- sh -c '
      printf "%s" "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null &&
      gdbus wait --session --timeout 10 org.freedesktop.secrets &&
      ctest "$@"' ctest --preset "$preset" "$@"
  )
}

# Every configuration runs even after one failed, so one CI run shows all findings.
failed=()
for config in $configs; do
  echo "== test.sh: $config"
  start=$SECONDS
  result=ok
  case "$config" in
    # Each fuzz target for a short while, in its own clang build (build/fuzz).
    fuzz) bash "$root/scripts/fuzz.sh" --smoke || result=FAILED ;;
    # Seconds: the formatting of every C++ file and the length of every source.
    format) bash "$root/scripts/format.sh" || result=FAILED ;;
    # Configures its own build (build/tidy) for the compile commands; compiles nothing.
    tidy) bash "$root/scripts/tidy.sh" || result=FAILED ;;
    *) run_preset "$config" "$@" || result=FAILED ;;
  esac
  echo "== test.sh: $config: $result after $((SECONDS - start)) s"
  [ "$result" = ok ] || failed+=("$config")
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "== test.sh: failed: ${failed[*]}" >&2
  exit 1
fi

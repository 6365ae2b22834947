#!/usr/bin/env bash
# Shows quillon-cli working without a brokerage account: installs what is missing, builds quillon-cli
# and the broker simulator (Release), serves the example scenarios (examples/tws.toml and
# examples/dxtrade.toml) on 127.0.0.1, and runs the accounts, status, positions and orders reports
# against both brokers. Runs inside a private D-Bus session with its own unlocked keyring and a
# throw-away HOME, so the user's own keyring and configuration are never touched; the simulator is
# stopped on exit, whatever happens.
# Usage (fresh Debian 12, as root): bash scripts/demo.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLON_DEMO_BUILD_DIR:-$root/build/demo}

bash "$root/scripts/setup.sh"

# The build's own output goes to a log; the user sees one line per compiled file and, when a step
# fails, what the tools said.
build_log=$(mktemp)
run_step() {
  if ! "$@" >"$build_log" 2>&1; then
    echo "demo: this step failed: $*" >&2
    grep -E -A8 'error|Error|FAILED' "$build_log" >&2 || tail -n 40 "$build_log" >&2
    rm -f "$build_log"
    exit 1
  fi
}
echo "== Configuring the Release build in ${build#"$root"/}"
run_step cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_BENCH=OFF
echo "== Building quillon-cli and quillon-sim (a first build takes about 2 to 3 minutes on 2 cores)"
set +e
# One line per compiled unit: a batch of a target's sources (unity build) or a file of its own.
cmake --build "$build" --target quillon-cli quillon-sim -j"$(nproc)" 2>&1 | tee "$build_log" |
  sed -un -e 's|^\[\([0-9]*/[0-9]*\)\] Building CXX object .*/CMakeFiles/\([^/]*\)\.dir/Unity/unity_\([0-9]*\)_cxx\.cxx\.o$|   [\1] \2, batch \3|p' \
    -e 's|^\[\([0-9]*/[0-9]*\)\] Building CXX object .*/src/\(.*\)\.o$|   [\1] \2|p'
built=${PIPESTATUS[0]}
set -e
if [ "$built" -ne 0 ]; then
  echo "demo: the build failed:" >&2
  grep -E -A8 'error|FAILED' "$build_log" >&2 || tail -n 40 "$build_log" >&2
  rm -f "$build_log"
  exit 1
fi
rm -f "$build_log"

work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/sim/quillon-sim" --scenario "$root/examples/tws.toml" --scenario "$root/examples/dxtrade.toml" \
  --port-file "$work/ports" --log "$work/requests.jsonl" >/dev/null &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/ports" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "demo: quillon-sim did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/ports" ] || { echo "demo: quillon-sim wrote no port file" >&2; exit 1; }
tws_port=$(sed -n 's/^tws=//p' "$work/ports")
dxtrade_url=$(sed -n 's/^dxtrade_url=//p' "$work/ports")
echo "== quillon-sim serves TWS on 127.0.0.1:$tws_port and DXtrade on $dxtrade_url"

cat >"$work/ibkr.toml" <<TOML
[broker]
broker_type = "ibkr"
gateway_address = "127.0.0.1:$tws_port"

[account]
id = "DU1234567"
TOML
# The DXtrade login is written into the file like a new user would; the first run moves it into the
# (private) keyring and rewrites the file without it.
cat >"$work/dxtrade.toml" <<TOML
[broker]
broker_type = "dxtrade"
base_url = "$dxtrade_url"
username = "demo-user"
password = "demo-pass"
TOML

# A throw-away home and a private keyring, as in scripts/test.sh.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_RUNTIME_DIR="$work/home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export KEYRING_PASSWORD="quillon-demo-keyring" QUILLON_CLI="$build/cli/quillon-cli" DEMO_DIR="$work"

dbus-run-session -- sh -c '
  set -e
  printf "%s" "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  gdbus wait --session --timeout 10 org.freedesktop.secrets
  for broker in ibkr dxtrade; do
    for report in accounts status positions orders; do
      echo
      echo "\$ quillon-cli -c $broker.toml $report"
      "$QUILLON_CLI" -c "$DEMO_DIR/$broker.toml" "$report" 2>&1
    done
  done
  echo
  if grep -q password "$DEMO_DIR/dxtrade.toml"; then
    echo "demo: the DXtrade login was not moved into the keyring" >&2; exit 1
  fi
  echo "== The DXtrade login moved from dxtrade.toml into the keyring on the first run."
' 2> >(grep -v "Failed to set fd limit" >&2)
echo "== quillon-sim received $(wc -l <"$work/requests.jsonl") requests; stopping it."

#!/usr/bin/env bash
# Wall time of one quillon-cli run against quillon-sim, per case: the DXtrade example scenario, the
# same with quotes that never tick (a terminal quiet after its snapshot), a configured account the
# terminal is not on (one account switch), and TWS. Each case runs RUNS times (default 10); prints
# the median and the slowest run. Builds quillon-cli and quillon-sim (Release) like the demo, and runs
# in a private D-Bus session with its own keyring and a throw-away HOME.
# Usage: bash bench/connect_wall.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLON_DEMO_BUILD_DIR:-$root/build/demo}
runs=${1:-10}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target quillon-cli quillon-sim -j"$(nproc)" >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a simulator; its port file is $work/$1.ports.
serve() {
  local name=$1; shift
  "$build/sim/quillon-sim" "$@" --port-file "$work/$name.ports" >/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/$name.ports" ] && return; sleep 0.1; done
  echo "connect_wall: quillon-sim did not start" >&2; exit 1
}
sed 's/^quote_interval_ms = .*/quote_interval_ms = 0/' "$root/examples/dxtrade.toml" >"$work/quiet.toml"
serve ticking --scenario "$root/examples/tws.toml" --scenario "$root/examples/dxtrade.toml"
serve quiet --scenario "$work/quiet.toml"

url() { sed -n 's/^dxtrade_url=//p' "$work/$1.ports"; }
printf '[broker]\nbroker_type = "dxtrade"\nbase_url = "%s"\n' "$(url ticking)" >"$work/dxtrade.toml"
printf '[broker]\nbroker_type = "dxtrade"\nbase_url = "%s"\n' "$(url quiet)" >"$work/quiet-dx.toml"
# The switch case alternates between the example's two accounts, so every run switches.
printf '[broker]\nbroker_type = "dxtrade"\nbase_url = "%s"\n[account]\nid = "ACC-LIVE-2"\nallow_live = true\n' \
  "$(url ticking)" >"$work/switch-live.toml"
printf '[broker]\nbroker_type = "dxtrade"\nbase_url = "%s"\n[account]\nid = "ACC-PAPER-1"\n' \
  "$(url ticking)" >"$work/switch-paper.toml"
# base_url is not used by a TWS run, but the configuration file requires it.
printf '[broker]\nbroker_type = "ibkr"\nbase_url = "http://127.0.0.1"\ngateway_address = "127.0.0.1:%s"\n' \
  "$(sed -n 's/^tws=//p' "$work/ticking.ports")" >"$work/ibkr.toml"

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_RUNTIME_DIR="$work/home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export KEYRING_PASSWORD="quillon-bench-keyring" QUILLON_CLI="$build/cli/quillon-cli" WORK="$work" RUNS="$runs"

dbus-run-session -- bash -c '
  set -eo pipefail
  printf "%s" "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  gdbus wait --session --timeout 10 org.freedesktop.secrets
  printf demo-user | secret-tool store --label=quillon service quillon username username
  printf demo-pass | secret-tool store --label=quillon service quillon username password
  # One timed run in milliseconds; a failing run stops the measurement.
  run_ms() {
    local start end
    start=$(date +%s%N)
    "$QUILLON_CLI" -c "$1" status >/dev/null 2>"$WORK/err" || { cat "$WORK/err" >&2; exit 1; }
    end=$(date +%s%N)
    echo $(( (end - start) / 1000000 ))
  }
  report() {
    local name=$1; shift
    sort -n | awk -v name="$name" "{ a[NR] = \$1 } END { printf \"%-36s median %5d ms   slowest %5d ms   (%d runs)\\n\", name, a[int((NR + 1) / 2)], a[NR], NR }"
  }
  for _ in $(seq "$RUNS"); do run_ms "$WORK/dxtrade.toml"; done | report "DXtrade, example scenario"
  for _ in $(seq "$RUNS"); do run_ms "$WORK/quiet-dx.toml"; done | report "DXtrade, quiet after the snapshot"
  for _ in $(seq "$RUNS"); do run_ms "$WORK/switch-live.toml"; run_ms "$WORK/switch-paper.toml"; done |
    report "DXtrade, with an account switch"
  for _ in $(seq "$RUNS"); do run_ms "$WORK/ibkr.toml"; done | report "TWS, example scenario"
' 2> >(grep -v "Failed to set fd limit" >&2)

#!/usr/bin/env bash
# Start-up cost of quillon-cli: `--version`, and `status` against quillon-sim's TWS port (a run that
# needs neither the keyring nor the DXtrade module). Per case, RUNS runs (default 20): the median
# wall time (from the shell's clock, in ms), user+sys CPU time and peak RSS (/usr/bin/time -f
# '%e %U %S %M'), beside /bin/true measured the same way (the floor of any process timed so: the
# shell's clock also counts starting /usr/bin/time); then the shared libraries the executable loads
# (ldd) and the dynamic linker's relocation counts for one --version run (LD_DEBUG=statistics); with
# perf, the mean CPU time and elapsed time per case; with valgrind, the instructions each case
# executes (callgrind; repeatable on a loaded machine). Uses an existing build: configure
# and build it first, e.g.
#   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_BUILD_TESTS=OFF
#   cmake --build build/rel --target quillon-cli quillon-sim -j2
# Usage: bash bench/startup.sh [BUILD_DIR (default build/rel)] [RUNS]
# QUILLON_SIM names another quillon-sim (e.g. of an earlier build, to compare two quillon-cli builds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/rel}" && pwd)
runs=${2:-20}
cli=$build/cli/quillon-cli
sim=${QUILLON_SIM:-$build/sim/quillon-sim}

work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && { kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" --scenario "$root/examples/tws.toml" --port-file "$work/ports" >/dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
[ -s "$work/ports" ] || { echo "startup: quillon-sim did not start" >&2; exit 1; }
printf '[broker]\nbroker_type = "ibkr"\ngateway_address = "127.0.0.1:%s"\n' \
  "$(sed -n 's/^tws=//p' "$work/ports")" >"$work/ibkr.toml"
# A throw-away HOME: nothing of the user's configuration is read.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# One case: RUNS runs of the given command, medians printed on one line.
measure() {
  local name=$1; shift
  : >"$work/rows"
  for _ in $(seq "$runs"); do
    local start=$EPOCHREALTIME
    /usr/bin/time -o "$work/time" -f '%e %U %S %M' "$@" >/dev/null 2>"$work/err" ||
      { cat "$work/err" >&2; exit 1; }
    local end=$EPOCHREALTIME
    read -r _ user sys rss <"$work/time"
    echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", (e - s) * 1000 }') \
$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.0f", (u + s) * 1000 }') $rss" >>"$work/rows"
  done
  printf '%-22s wall %7s ms   user+sys %4s ms   peak RSS %6s KiB   (medians of %d runs)\n' "$name" \
    "$(cut -d' ' -f1 "$work/rows" | median)" "$(cut -d' ' -f2 "$work/rows" | median)" \
    "$(cut -d' ' -f3 "$work/rows" | median)" "$runs"
  # /usr/bin/time counts CPU time in 10 ms steps; perf's task-clock (a software counter) in finer ones.
  if command -v perf >/dev/null; then
    perf stat -r "$runs" -e task-clock "$@" 2>&1 >/dev/null |
      awk -v name="$name" '/task-clock/ { t = $1 } /time elapsed/ { e = $1 * 1000 }
        END { printf "%-22s CPU (task-clock) %6s ms   elapsed %6.2f ms   (means, perf stat)\n", name, t, e }'
  fi
}

measure "/bin/true (floor)" /bin/true
measure "--version" "$cli" --version
measure "status (TWS)" "$cli" -c "$work/ibkr.toml" status
echo "shared libraries (ldd): $(ldd "$cli" | wc -l)"
LD_DEBUG=statistics "$cli" --version 2>&1 >/dev/null | grep -E 'relocations|total startup time' | sed 's/^ *[0-9]*: *//'
# Instructions executed (valgrind's count, the same whatever else the machine is doing), when installed.
if command -v valgrind >/dev/null; then
  for args in "--version" "-c $work/ibkr.toml status"; do
    # shellcheck disable=SC2086 # the arguments are split on purpose
    ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$cli" $args 2>&1 >/dev/null |
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    printf 'instructions (callgrind) for %-12s %s\n' "${args##* }:" "$ir"
  done
fi

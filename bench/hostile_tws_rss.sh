#!/usr/bin/env bash
# Peak memory and wall time of one quillon-cli run against a hostile simulated TWS, per case: the
# example scenario (for comparison), a positions answer that floods rows without end, one that
# breaks off after a row, and one that trickles a row every 9 s (inside the 10 s gap, so only the
# 30 s bound of the whole answer ends it). Prints the exit status, the wall time, the maximum
# resident set size (GNU time's "Maximum resident set size") and the last line on standard error.
# Builds quillon-cli and quillon-sim (Release) like the demo; QUILLON_DEMO_BUILD_DIR picks another
# build directory (e.g. a Debug one that has both).
# Usage: bash bench/hostile_tws_rss.sh [CASE...]   (cases: example flood cut trickle; default all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLON_DEMO_BUILD_DIR:-$root/build/demo}
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(example flood cut trickle)

if [ -z "${QUILLON_DEMO_BUILD_DIR:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target quillon-cli quillon-sim -j"$(nproc)" >/dev/null
fi

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

printf '%-8s %-6s %-9s %-12s %s\n' case status wall max_rss last_stderr_line
for c in "${cases[@]}"; do
  case $c in
    example) fault=() ;;
    flood) fault=(--fault flood-positions) ;;
    cut) fault=(--fault cut-positions) ;;
    trickle) fault=(--fault trickle-positions=9000) ;;
    *) echo "hostile_tws_rss: unknown case $c" >&2; exit 2 ;;
  esac
  rm -f "$work/ports"
  "$build/sim/quillon-sim" --scenario "$root/examples/tws.toml" "${fault[@]}" --port-file "$work/ports" >/dev/null &
  sim_pid=$!
  for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
  port=$(sed -n 's/^tws=//p' "$work/ports")
  printf '[broker]\nbroker_type = "ibkr"\ngateway_address = "127.0.0.1:%s"\n' "$port" >"$work/ibkr.toml"
  status=0
  /usr/bin/time -v -o "$work/time" "$build/cli/quillon-cli" -c "$work/ibkr.toml" positions \
    >/dev/null 2>"$work/err" || status=$?
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  printf '%-8s %-6s %-9s %-12s %s\n' "$c" "$status" "$wall" "${rss} kB" "$(tail -n 1 "$work/err")"
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
done

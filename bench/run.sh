#!/usr/bin/env bash
# The side-by-side benchmarks in one command (bench/README.md, "Side by side"): builds the runners,
# quillon-cli and quillon-sim in Release, installs the Node peers (npm ci in bench/node), generates
# the inputs with the seeded scripts in bench/gen, runs ours and the peers on the same bytes, times
# `quillon-cli status` / `--version` and the peer's snapshot script against quillon-sim, and prints one
# table: each figure beside its anchor, the ratio, the goal and whether it is met. Exits 1 (after
# printing everything) when a pair of CHECK lines differs, i.e. the two sides did not decode the same.
#
# Usage: bash bench/run.sh
# Knobs (environment): BENCH_REPS (repetitions of each throughput run, default 5; the TWS peer, much
# slower, gets BENCH_PEER_REPS, default 3), BENCH_RUNS (process runs of the wall/RSS cases, default 15),
# BENCH_PUSH_MESSAGES (200000), BENCH_TWS_MESSAGES (1500000), BENCH_TWS_CLIENT_MESSAGES (600000, the
# stream of only the kinds our client decodes), QUILLON_BENCH_BUILD_DIR (build/bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLON_BENCH_BUILD_DIR:-$root/build/bench}
data=$build/bench-data
reps=${BENCH_REPS:-5}
peer_reps=${BENCH_PEER_REPS:-3}
runs=${BENCH_RUNS:-15}
push_messages=${BENCH_PUSH_MESSAGES:-200000}
tws_messages=${BENCH_TWS_MESSAGES:-1500000}
tws_client_messages=${BENCH_TWS_CLIENT_MESSAGES:-600000}

say() { printf '== %s\n' "$*" >&2; }
die() { printf 'run.sh: %s\n' "$*" >&2; exit 1; }

# ---- tools ----
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  die "node and npm are needed for the peers; install them with: apt-get install nodejs npm"
fi
node_major=$(node -p 'process.versions.node.split(".")[0]')
[ "$node_major" -ge 18 ] || die "node $(node --version) is too old (18 or later); install a newer nodejs"
command -v cmake >/dev/null || die "cmake not found; install it with: apt-get install cmake"
command -v ninja >/dev/null || die "ninja not found; install it with: apt-get install ninja-build"
command -v timeout >/dev/null || die "timeout (coreutils) not found"

work=$(mktemp -d)
sim_pid=
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- 1. build ----
say "building the runners, quillon-cli and quillon-sim (Release, $build)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_BUILD_BENCH=ON \
  -DQUILLON_BUILD_TESTS=OFF >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; die "cmake configure failed"; }
cmake --build "$build" --target bench_push_path bench_simdjson_parse bench_tws_reader bench_process_runs quillon-cli quillon-sim -j2 \
  >"$work/build.log" 2>&1 || { tail -50 "$work/build.log" >&2; die "build failed"; }
runner=$build/bench/run
cli=$build/cli/quillon-cli
sim=$build/sim/quillon-sim

# ---- 2. peers ----
say "installing the Node peers (npm ci in bench/node)"
(cd "$root/bench/node" && timeout 600 npm ci --no-audit --no-fund --loglevel=error >"$work/npm.log" 2>&1) ||
  { cat "$work/npm.log" >&2; die "npm ci failed in bench/node (is the npm registry reachable?)"; }

# ---- 3. inputs (regenerated when missing or older than their generator) ----
mkdir -p "$data"
push_capture=$data/push-$push_messages.txt
tws_stream=$data/tws-$tws_messages.bin
tws_client_stream=$data/tws-client-$tws_client_messages.bin
fresh() { [ -s "$1" ] && [ "$1" -nt "$2" ] && [ "$1" -nt "$root/bench/gen/prng.mjs" ]; }
if ! fresh "$push_capture" "$root/bench/gen/push_capture.mjs"; then
  say "generating the push capture ($push_messages messages)"
  timeout 600 node "$root/bench/gen/push_capture.mjs" "$push_capture.tmp" "$push_messages"
  mv "$push_capture.tmp" "$push_capture"
fi
if ! fresh "$tws_stream" "$root/bench/gen/tws_stream.mjs"; then
  say "generating the TWS stream ($tws_messages messages)"
  timeout 600 node "$root/bench/gen/tws_stream.mjs" "$tws_stream.tmp" "$tws_messages"
  mv "$tws_stream.tmp" "$tws_stream"
fi
if ! fresh "$tws_client_stream" "$root/bench/gen/tws_stream.mjs"; then
  say "generating the TWS stream of the kinds our client decodes ($tws_client_messages messages)"
  timeout 600 node "$root/bench/gen/tws_stream.mjs" "$tws_client_stream.tmp" "$tws_client_messages" 20261215 client
  mv "$tws_client_stream.tmp" "$tws_client_stream"
fi

# ---- 4. throughput runs ----
# Runs one runner, bounded in time, keeping its output as $work/NAME.out.
measure() {
  local name=$1; shift
  say "running $name"
  timeout 1800 "$@" >"$work/$name.out" 2>"$work/$name.err" || { cat "$work/$name.err" >&2; die "$name failed"; }
}
measure push_path "$runner/push_path" "$push_capture" "$reps"
measure node_push "$(command -v node)" "$root/bench/node/push_pipeline.mjs" "$push_capture" "$reps"
measure simdjson "$runner/simdjson_parse" "$push_capture" "$reps"
measure tws_reader "$runner/tws_reader" "$tws_stream" "$reps"
measure node_tws "$(command -v node)" "$root/bench/node/tws_decode.mjs" "$tws_stream" "$peer_reps"
measure tws_reader_client "$runner/tws_reader" "$tws_client_stream" "$reps"
measure node_tws_client "$(command -v node)" "$root/bench/node/tws_decode.mjs" "$tws_client_stream" "$peer_reps"

# ---- 5. whole processes against quillon-sim ----
say "starting quillon-sim (examples/tws.toml)"
"$sim" --scenario "$root/examples/tws.toml" --port-file "$work/sim.ports" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/sim.ports" ] && grep -q '^tws=' "$work/sim.ports" && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log" >&2; die "quillon-sim exited at start"; }
  sleep 0.1
done
grep -q '^tws=' "$work/sim.ports" 2>/dev/null || die "quillon-sim did not write its TWS port within 10 s"
tws_port=$(sed -n 's/^tws=//p' "$work/sim.ports")
# base_url is not used by a TWS run, but the configuration file requires it.
printf '[broker]\nbroker_type = "ibkr"\nbase_url = "http://127.0.0.1"\ngateway_address = "127.0.0.1:%s"\n' \
  "$tws_port" >"$work/ibkr.toml"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"

# RUNS runs of a command: the median wall time in ms and the median peak RSS in KiB, as
# "WALL_MS RSS_KIB FLOOR_MS" (bench/run/process_runs.cpp: spawned directly, so the figures are the
# command's own, not a shell's; FLOOR_MS is /bin/true started the same way). One run first, under
# `timeout`, keeps the command's output for the report.
process_figures() {
  local name=$1; shift
  say "timing $name ($runs runs)"
  timeout 30 "$@" >"$work/$name.report" 2>"$work/$name.err" || { cat "$work/$name.err" >&2; die "$name failed"; }
  "$runner/process_runs" "$runs" 30 "$@" >"$work/$name.runs" 2>"$work/$name.err" || { cat "$work/$name.err" >&2; die "$name failed"; }
  sed -n 's/^RESULT process runs=[0-9]* wall_ms=\([^ ]*\) rss_kib=\([^ ]*\) floor_ms=\([^ ]*\)$/\1 \2 \3/p' "$work/$name.runs"
}
status_figures=$(process_figures status "$cli" -c "$work/ibkr.toml" status)
version_figures=$(process_figures version "$cli" --version)
snapshot_figures=$(process_figures snapshot "$(command -v node)" "$root/bench/node/snapshot.mjs" "127.0.0.1:$tws_port")
kill -TERM "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=

# ---- 6. the table ----
field() { sed -n "s/^RESULT .* $2=\([^ ]*\).*/\1/p" "$work/$1.out"; }
check() { sed -n 's/^CHECK //p' "$work/$1.out"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
met() { awk -v r="$1" -v op="$2" -v g="$3" 'BEGIN { ok = op == ">=" ? r >= g : op == "<=" ? r <= g : r < g; print ok ? "yes" : "NO" }'; }

push_mb=$(field push_path mb_s); push_msg=$(field push_path msg_s)
node_push_mb=$(field node_push mb_s); node_push_msg=$(field node_push msg_s)
simd_mb=$(field simdjson mb_s)
tws_msg=$(field tws_reader msg_s); tws_mb=$(field tws_reader mb_s)
node_tws_msg=$(field node_tws msg_s); node_tws_mb=$(field node_tws mb_s)
tws_client_msg=$(field tws_reader_client msg_s); node_tws_client_msg=$(field node_tws_client msg_s)
read -r status_ms status_kib floor_ms <<<"$status_figures"
read -r version_ms version_kib <<<"$version_figures"
read -r snapshot_ms snapshot_kib <<<"$snapshot_figures"
mib() { awk -v k="$1" 'BEGIN { printf "%.2f", k / 1024 }'; }

echo
echo "Machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) RAM; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Inputs: push capture $push_messages messages ($(stat -c %s "$push_capture") bytes), TWS stream $tws_messages messages ($(stat -c %s "$tws_stream") bytes), TWS stream of the kinds our client decodes $tws_client_messages messages ($(stat -c %s "$tws_client_stream") bytes)"
echo "Throughput: medians of CPU time per pass ($reps repetitions; the TWS peer $peer_reps). Processes: medians of $runs runs, spawned directly (/bin/true takes $floor_ms ms here)."
echo
fmt='%-34s %16s  %-26s %16s  %8s  %-12s %s\n'
# shellcheck disable=SC2059
{
  printf "$fmt" "Figure" "Ours" "Anchor" "Anchor's" "Ratio" "Goal" "Met"
  printf "$fmt" "push path MB/s" "$push_mb" "Node split+JSON.parse" "$node_push_mb" "$(ratio "$push_mb" "$node_push_mb")" ">= 2" "$(met "$(ratio "$push_mb" "$node_push_mb")" ">=" 2)"
  printf "$fmt" "push path MB/s" "$push_mb" "simdjson raw DOM parse" "$simd_mb" "$(ratio "$push_mb" "$simd_mb")" ">= 0.3" "$(met "$(ratio "$push_mb" "$simd_mb")" ">=" 0.3)"
  printf "$fmt" "push path frames/s" "$push_msg" "Node split+JSON.parse" "$node_push_msg" "$(ratio "$push_msg" "$node_push_msg")" "" ""
  printf "$fmt" "TWS reader messages/s" "$tws_msg" "@stoqey/ib decoder" "$node_tws_msg" "$(ratio "$tws_msg" "$node_tws_msg")" ">= 10" "$(met "$(ratio "$tws_msg" "$node_tws_msg")" ">=" 10)"
  printf "$fmt" "TWS reader MB/s" "$tws_mb" "@stoqey/ib decoder" "$node_tws_mb" "$(ratio "$tws_mb" "$node_tws_mb")" "" ""
  printf "$fmt" "TWS reader msg/s, client kinds" "$tws_client_msg" "@stoqey/ib decoder" "$node_tws_client_msg" "$(ratio "$tws_client_msg" "$node_tws_client_msg")" "" ""
  printf "$fmt" "status wall ms" "$status_ms" "Node snapshot script" "$snapshot_ms" "$(ratio "$status_ms" "$snapshot_ms")" "<= 0.1" "$(met "$(ratio "$status_ms" "$snapshot_ms")" "<=" 0.1)"
  printf "$fmt" "status peak RSS MiB" "$(mib "$status_kib")" "Node snapshot script" "$(mib "$snapshot_kib")" "$(ratio "$status_kib" "$snapshot_kib")" "< 8 MiB" "$(met "$(mib "$status_kib")" "<" 8)"
  printf "$fmt" "--version wall ms" "$version_ms" "" "" "" "< 5 ms" "$(met "$version_ms" "<" 5)"
  printf "$fmt" "--version peak RSS MiB" "$(mib "$version_kib")" "" "" "" "< 5 MiB" "$(met "$(mib "$version_kib")" "<" 5)"
}
echo
status=0
compare() {
  local name=$1 ours=$2 peer=$3
  if [ "$(check "$ours")" = "$(check "$peer")" ] && [ -n "$(check "$ours")" ]; then
    echo "CHECK $name: equal"
    echo "  $(check "$ours")"
  else
    echo "CHECK $name: MISMATCH"
    echo "  ours: $(check "$ours")"
    echo "  peer: $(check "$peer")"
    status=1
  fi
}
compare "push path / Node pipeline" push_path node_push
compare "TWS reader / @stoqey/ib" tws_reader node_tws
compare "TWS reader / @stoqey/ib, client kinds" tws_reader_client node_tws_client
echo "simdjson parsed $(sed -n "s/^PARSED //p" "$work/simdjson.out")"
echo
echo "quillon-cli status:"; sed 's/^/  /' "$work/status.report"
echo "Node snapshot script:"; sed 's/^/  /' "$work/snapshot.report"
exit "$status"

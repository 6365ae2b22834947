#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, AddressSanitizer and UBSan in build/fuzz and runs them.
#
#   scripts/fuzz.sh --smoke        the CI run: each target for QUILLON_FUZZ_SMOKE_SECONDS (15) seconds,
#                                  as the ctest tests labelled fuzz-smoke
#   scripts/fuzz.sh [SECONDS]      each target for SECONDS (default 600), two at a time under nice,
#                                  growing the corpora in build/fuzz/corpus/<target>
#   scripts/fuzz.sh SECONDS NAME…  only the named targets (push_frames, json_records, tws_stream, tws_fills,
#                                  config_toml, cookie_csrf, sim_tws_requests, sim_dxtrade_rest)
#
# Exits non-zero when any target finds a crash, hang, leak or sanitizer report; the input that
# caused it is left in build/fuzz/findings/<target>/ (keep it in fuzz/regressions/<target>/ once fixed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
all_targets=(push_frames atmosphere_framing json_records tws_stream tws_fills config_toml cookie_csrf sim_tws_requests
  sim_dxtrade_rest)

smoke=false
seconds=600
if [ "${1:-}" = "--smoke" ]; then
  smoke=true
  shift
elif [ -n "${1:-}" ]; then
  seconds=$1
  shift
fi
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=("${all_targets[@]}")

bash "$root/scripts/setup.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DQUILLON_FUZZ=ON -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

if $smoke; then
  regex=$(IFS='|'; echo "${targets[*]}")
  exec ctest --test-dir "$build" -L fuzz-smoke -R "fuzz_smoke_($regex)\$" --output-on-failure
fi

# One long run: the corpus in the build tree starts from the seeds and keeps what the run finds.
run_one() {
  local name=$1
  local corpus="$build/corpus/$name" findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  nice -n 10 "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -close_fd_mask=3 -artifact_prefix="$findings/" "$corpus" \
    "$root/fuzz/corpus/$name" "$root/fuzz/regressions/$name" >"$build/fuzz-$name.log" 2>&1
}

failed=()
pids=()
names=()
wait_one() {
  local i=$1
  if wait "${pids[$i]}"; then
    echo "fuzz: $(summary "${names[$i]}")"
  else
    echo "fuzz: ${names[$i]} FOUND A FAULT; see $build/fuzz-${names[$i]}.log and $build/findings/${names[$i]}/" >&2
    failed+=("${names[$i]}")
  fi
}
summary() {
  local log="$build/fuzz-$1.log"
  local runs time corpus
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  time=$(sed -n 's/.*Done \([0-9]*\) runs in \([0-9]*\) second.*/\2/p' "$log" | tail -1)
  corpus=$(find "$build/corpus/$1" -type f | wc -l)
  echo "$1: ${runs:-?} executions in ${time:-?} s, corpus $corpus inputs"
}

for name in "${targets[@]}"; do
  if [ "${#pids[@]}" -ge 2 ]; then
    wait_one 0
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
  run_one "$name" &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do wait_one "$i"; done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no findings in ${targets[*]}"

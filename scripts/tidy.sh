#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy: fault checks and the naming rules) over every C++
# source the build compiles, or, given a base commit, over the sources changed since it (a
# changed header brings in the source beside it).
# Reads the compile commands of a configured build without unity batches (there each source
# file has its own command); configures build/tidy for that when QUILLON_TIDY_BUILD is not given.
# Usage: scripts/tidy.sh [BASE]   e.g. scripts/tidy.sh $(git merge-base HEAD origin/main)
#   QUILLON_TIDY_BUILD=build/mine scripts/tidy.sh   (configured with -DQUILLON_UNITY_BUILD=OFF)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${QUILLON_TIDY_BUILD:-}
if [ -z "$build" ]; then
  build=build/tidy
  # Only the version header is generated; the rest needs no build.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLON_UNITY_BUILD=OFF -DQUILLON_BUILD_BENCH=ON \
    >/dev/null && cmake --build "$build" --target quillon_commit_id >/dev/null || exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: $build/compile_commands.json is missing; configure that build first" >&2
  exit 1
fi
tidy=$(command -v clang-tidy || command -v clang-tidy-14 || true)
if [ -z "$tidy" ]; then
  echo "tidy: clang-tidy is not installed (bash scripts/setup.sh installs it)" >&2
  exit 1
fi

# clang-tidy only warns about a configuration it cannot read, and then checks nothing.
if "$tidy" --dump-config 2>&1 >/dev/null | grep -q .; then
  echo "tidy: .clang-tidy does not read:" >&2
  "$tidy" --dump-config 2>&1 >/dev/null | head -5 >&2
  exit 1
fi

# Every source of our own the build compiles (generated files and the build folder left out).
mapfile -t compiled < <(grep -o '"file": "[^"]*"' "$build/compile_commands.json" | sed 's/"file": "//; s/"$//' |
                        grep "^$root/" | grep -v "^$root/build/" | sort -u)
if [ $# -ge 1 ]; then
  range="$1..HEAD"
  mapfile -t changed < <(git diff --name-only --diff-filter=d "$range" -- '*.cpp' '*.h')
  files=()
  for f in "${changed[@]}"; do
    f=${f%.h}; f=${f%.cpp}.cpp
    printf '%s\n' "${compiled[@]}" | grep -qxF "$root/$f" && files+=("$root/$f")
  done
else
  range="the whole tree"
  files=("${compiled[@]}")
fi
mapfile -t files < <(printf '%s\n' "${files[@]}" | sort -u | sed '/^$/d')
if [ "${#files[@]}" -eq 0 ]; then
  echo "tidy: no compiled C++ sources in $range"
  exit 0
fi
echo "tidy: ${#files[@]} files of $range"
# g++-only warning flags in the compile commands are not clang's business.
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -n 4 "$tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option

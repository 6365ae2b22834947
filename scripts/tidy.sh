#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over the C++ sources that recent commits changed.
# "Recent": the commits of the last day up to HEAD (by commit date), which covers one piece of
# work landing as several commits; pass a base commit to check everything since it instead.
# Reads the compile commands of a configured build without unity batches (there each source
# file has its own command); configures build/tidy for that when QUILLON_TIDY_BUILD is not given.
# Usage: scripts/tidy.sh [BASE]   e.g. scripts/tidy.sh origin/main, scripts/tidy.sh HEAD~3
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

if [ $# -ge 1 ]; then
  range="$1..HEAD"
else
  # The oldest commit within a day of HEAD's commit date; its parent is the base.
  since=$(( $(git log -1 --format=%ct HEAD) - 86400 ))
  oldest=$(git log --format='%H %ct' HEAD | awk -v s="$since" '$2 >= s { h = $1 } $2 < s { exit } END { print h }')
  if git rev-parse -q --verify "$oldest^" >/dev/null; then
    range="$oldest^..HEAD"
  else
    # The whole history is that recent: everything counts as changed (diffed against the empty tree).
    range="$(git hash-object -t tree /dev/null)..HEAD"
  fi
fi
# Changed .cpp files that still exist and are compiled; a changed header brings in the sources
# next to it (same name), the rest of its users are checked when they change.
mapfile -t changed < <(git diff --name-only --diff-filter=d "$range" -- '*.cpp' '*.h' 2>/dev/null ||
                       git show --name-only --format= HEAD -- '*.cpp' '*.h')
files=()
for f in "${changed[@]}"; do
  f=${f%.h}; f=${f%.cpp}.cpp
  [ -f "$f" ] && grep -q "\"file\": \"$root/$f\"" "$build/compile_commands.json" && files+=("$root/$f")
done
mapfile -t files < <(printf '%s\n' "${files[@]}" | sort -u | sed '/^$/d')
if [ "${#files[@]}" -eq 0 ]; then
  echo "tidy: no compiled C++ sources changed in $range"
  exit 0
fi
echo "tidy: ${#files[@]} files changed in $range"
# g++-only warning flags in the compile commands are not clang's business.
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -n 4 "$tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option

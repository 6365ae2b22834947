#!/usr/bin/env bash
# Checks that every C++ file in git is formatted as .clang-format says and that no source file
# grows past 800 lines (a file that long is two concepts); --fix formats the files in place instead.
# Usage: scripts/format.sh [--fix]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=$(command -v clang-format || command -v clang-format-14 || true)
if [ -z "$format" ]; then
  echo "format: clang-format is not installed (bash scripts/setup.sh installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 16 "$format" -i
  exit 0
fi

failed=0
if ! printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 16 "$format" --dry-run -Werror; then
  echo "format: the files above are not formatted: bash scripts/format.sh --fix formats them" >&2
  failed=1
fi
max_lines=800
for f in "${files[@]}"; do
  lines=$(wc -l <"$f")
  if [ "$lines" -gt "$max_lines" ]; then
    echo "format: $f has $lines lines (at most $max_lines): split it along a seam of its own" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "format: ${#files[@]} files formatted, none over $max_lines lines"
exit "$failed"

#!/usr/bin/env bash
# scripts/demo.sh with a build that cannot work (a compiler that does not exist): the run must fail
# and show what the build tools said, not end silently.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
set +e
out=$(CXX=/nonexistent/c++ QUILLON_DEMO_BUILD_DIR="$build" bash "$root/scripts/demo.sh" 2>&1)
status=$?
set -e
if [ "$status" -eq 0 ]; then echo "demo.sh succeeded with no compiler" >&2; exit 1; fi
case "$out" in
  *"demo: this step failed"*"/nonexistent/c++"*) echo "ok" ;;
  *) echo "demo.sh failed without the build's error text:" >&2; echo "$out" >&2; exit 1 ;;
esac

#!/usr/bin/env bash
# scripts/setup.sh on a machine without Node: it must install nodejs and npm from Debian, which the
# TWS conformance test needs. The machine is faked by a PATH that holds only the tools setup.sh uses.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
for tool in bash dpkg-query grep id; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
missing=$(PATH="$bin" bash "$root/scripts/setup.sh" --dry-run)
case " $missing " in
  *" nodejs "*) ;;
  *) echo "setup.sh would not install nodejs without node: '$missing'" >&2; exit 1 ;;
esac
case " $missing " in
  *" npm "*) ;;
  *) echo "setup.sh would not install npm without npm: '$missing'" >&2; exit 1 ;;
esac
echo "ok: $missing"

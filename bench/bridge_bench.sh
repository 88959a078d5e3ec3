#!/usr/bin/env bash
# Replies through the window's bridge: bench/bridge_bench.sh [build-folder] [items] (see bench/bridge_bench.mjs).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
shift || true
ninja -C "$build" tamsorel bench_ui_library >/dev/null
e2e="$here/../tests/e2e"
if [ ! -d "$e2e/node_modules" ] || [ "$e2e/package-lock.json" -nt "$e2e/node_modules/.package-lock.json" ]; then
  (cd "$e2e" && npm ci --no-audit --no-fund >/dev/null)
fi
exec node "$here/bridge_bench.mjs" "$build" "$@"

#!/usr/bin/env bash
# Runs a benchmark of the real window: bench/window_bench.sh <script.mjs> [build-folder] [args ...].
# Builds the program, the library writer and the page-SQL timer (ui_bench runs it), installs the end-to-end tests' packages when needed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
script="$1"
shift
build="$(cd "${1:-$here/../build}" && pwd)"
shift || true
ninja -C "$build" tamsorel bench_ui_library bench_page_sql >/dev/null
e2e="$here/../tests/e2e"
if [ ! -d "$e2e/node_modules" ] || [ "$e2e/package-lock.json" -nt "$e2e/node_modules/.package-lock.json" ]; then
  (cd "$e2e" && npm ci --no-audit --no-fund >/dev/null)
fi
exec node "$here/$script" "$build" "$@"

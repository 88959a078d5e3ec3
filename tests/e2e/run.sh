#!/usr/bin/env bash
# Runs the end-to-end suite against a build folder: tests/e2e/run.sh [build-folder] [test files...]
# The folder's bin/tamsorel is started under Xvfb for each test group; screenshots go to
# <build-folder>/e2e-out.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
shift || true
export TAMSOREL_BUILD_DIR="$(cd "$build" && pwd)"
cd "$here"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
if [ "$#" -eq 0 ]; then
  set -- ./*.test.mjs
fi
exec node --test --test-concurrency=1 "$@"

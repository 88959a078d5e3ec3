#!/usr/bin/env bash
# Installs everything, builds, and starts Tamsorel.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "[run] starting build/bin/tamsorel"
exec build/bin/tamsorel "$@"

#!/usr/bin/env bash
# Configures and builds into the folder given as $1 (default: build), passing the other
# arguments to CMake. Prints progress as it goes.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
echo "[build] configuring $dir"
cmake -S . -B "$dir" -G Ninja "$@"
echo "[build] building $dir"
cmake --build "$dir" --parallel "$(nproc)"

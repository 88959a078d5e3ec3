#!/usr/bin/env bash
# Configures and builds into a folder, printing progress as it goes:
#   scripts/build.sh [folder] [CMake arguments...] [-- targets...]
# The folder defaults to build; without targets, CMake's default set is built (the program, the
# migration tool, the PDF renderer stand-in and the tests; the benchmarks have a target of their
# own, "benchmarks"). The build is optimised with line tables only (-O2 -g1), which a crash's
# backtrace needs and which costs far less to compile and link than full debug information;
# arguments given here come after these and win. ccache is used when it is installed (a fresh
# machine has none, and nothing here needs it). CMAKE_BUILD_PARALLEL_LEVEL sets the number of
# jobs (default: the processors this process may run on).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
config=()
targets=()
while [ "$#" -gt 0 ]; do
  if [ "$1" = "--" ]; then
    shift
    targets=("$@")
    break
  fi
  config+=("$1")
  shift
done

defaults=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
if command -v ccache >/dev/null; then
  defaults+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

echo "[build] configuring $dir"
cmake -S . -B "$dir" -G Ninja "${defaults[@]}" "${config[@]}"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
if [ ${#targets[@]} -eq 0 ]; then
  echo "[build] building $dir"
  cmake --build "$dir" --parallel "$jobs"
else
  echo "[build] building $dir: ${targets[*]}"
  cmake --build "$dir" --parallel "$jobs" --target "${targets[@]}"
fi

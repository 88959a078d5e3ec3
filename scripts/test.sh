#!/usr/bin/env bash
# Installs everything, builds, and runs every test: the core and shell tests (CTest), the
# interface's unit tests (Vitest), the end-to-end tests against the real program under Xvfb,
# and the core tests again in an address- and undefined-behaviour-sanitizer build.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0

# Each step's duration is printed when the next one starts, and the whole run's at the end.
minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
step_name=""
step_started=$SECONDS
end_step() {
  [ -n "$step_name" ] && echo "---- $step_name: $(minutes $((SECONDS - step_started)))"
  step_name=""
}
step() {
  end_step
  step_name="$*"
  step_started=$SECONDS
  echo; echo "==== $* ===="
}

step "installing system packages"
scripts/install-deps.sh || exit 1

# The program and the tests, with scripts/build.sh's flags (optimised, with line tables).
step "building"
scripts/build.sh build || exit 1

# The sanitizer build of the core runs in the background while the tests below run; its
# output is shown when its tests start. It yields the processor to the tests (nice), so on a
# machine of few cores the tests run as fast as alone and the build takes the time they leave.
asan_log=$(mktemp)
(
  started=$SECONDS
  nice -n 10 scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTAMSOREL_SANITIZE=ON \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DTAMSOREL_BUILD_SHELL=OFF -DTAMSOREL_BUILD_UI=OFF || exit 1
  echo "[test] sanitizer build took $(minutes $((SECONDS - started)))"
) >"$asan_log" 2>&1 &
asan_pid=$!
echo "[test] sanitizer build started in the background"

# The benchmarks are compiled, not run, so that one that no longer compiles fails the run.
step "building the benchmarks"
cmake --build build --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target benchmarks || status=1

step "core and shell tests (CTest)"
(cd build && ctest --output-on-failure --timeout 300 -j "$(nproc)") || status=1

step "interface unit tests (Vitest)"
if [ -f ui/package.json ]; then
  (cd ui && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm test) || status=1
fi

step "end-to-end tests"
if [ -x tests/e2e/run.sh ]; then
  tests/e2e/run.sh build || status=1
fi

# This step's time is what the sanitizer build still needed once the tests above were done.
step "sanitizer build (the rest of it)"
if ! wait "$asan_pid"; then
  cat "$asan_log"
  echo "sanitizer build failed"
  exit 1
fi
tail -n 3 "$asan_log"

step "core tests under the address and undefined-behaviour sanitizers (CTest)"
# The same tests ran above: their times there let CTest start the slowest first here, so no long
# test is left running alone at the end.
if [ -f build/Testing/Temporary/CTestCostData.txt ]; then
  mkdir -p build-asan/Testing/Temporary
  cp build/Testing/Temporary/CTestCostData.txt build-asan/Testing/Temporary/
fi
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --timeout 600 -j "$(nproc)") || status=1

end_step
echo
echo "==== done in $(minutes "$SECONDS") ===="
if [ "$status" -eq 0 ]; then echo "all tests passed"; else echo "SOME TESTS FAILED"; fi
exit "$status"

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

# No report of this run reads more than a file and a line (a crash's backtrace, a sanitizer's
# report), so both builds carry line tables instead of full debug information: it costs a good
# part of the compile and link time.
step "building"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" || exit 1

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

step "sanitizer build of the core tests (address, undefined)"
if ! wait "$asan_pid"; then
  cat "$asan_log"
  echo "sanitizer build failed"
  exit 1
fi
tail -n 3 "$asan_log"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --timeout 600 -j "$(nproc)") || status=1

end_step
echo
echo "==== done in $(minutes "$SECONDS") ===="
if [ "$status" -eq 0 ]; then echo "all tests passed"; else echo "SOME TESTS FAILED"; fi
exit "$status"

#!/usr/bin/env bash
# The interface benchmark: bench/ui_bench.sh [build-folder] [items ...] (see bench/ui_bench.mjs).
exec "$(dirname "$0")/window_bench.sh" ui_bench.mjs "$@"

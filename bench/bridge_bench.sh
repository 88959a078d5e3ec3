#!/usr/bin/env bash
# Replies through the window's bridge: bench/bridge_bench.sh [build-folder] [items] (see bench/bridge_bench.mjs).
exec "$(dirname "$0")/window_bench.sh" bridge_bench.mjs "$@"

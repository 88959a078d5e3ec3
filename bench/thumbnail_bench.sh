#!/usr/bin/env bash
# Builds and runs the thumbnail benchmark: 50 generated 12-megapixel photos and 50 PNG
# screenshots, our generator against djpeg, ImageMagick and vipsthumbnail.
#   bench/thumbnail_bench.sh [build folder] [extra arguments for bench_thumbnail_bench]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
cmake --build "$build" --target bench_thumbnail_bench
echo "+ $build/bin/bench_thumbnail_bench --photos 50 --screens 50 $*"
exec "$build/bin/bench_thumbnail_bench" --photos 50 --screens 50 "$@"

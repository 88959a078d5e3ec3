#!/usr/bin/env bash
# Builds and runs the thumbnail benchmark: 50 generated 12-megapixel photos, 50 PNG
# screenshots and 20 photos each as TIFF and WebP, our generator against djpeg, ImageMagick and
# vipsthumbnail.
#   bench/thumbnail_bench.sh [build folder] [extra arguments for bench_thumbnail_bench]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
cmake --build "$build" --target bench_thumbnail_bench
echo "+ $build/bin/bench_thumbnail_bench --photos 50 --screens 50 --tiffs 20 --webps 20 $*"
exec "$build/bin/bench_thumbnail_bench" --photos 50 --screens 50 --tiffs 20 --webps 20 "$@"
